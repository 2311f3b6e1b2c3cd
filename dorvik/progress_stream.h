// The stream the progress line is written to: standard output, through a
// stream that remembers why a write failed and then sets a flag that stops
// the export, so that a progress line that cannot be written (a closed
// pipe, a full disk) fails the run before the file is replaced.
#pragma once

#include <atomic>
#include <cstdio>

namespace dorvik::program {

class ProgressStream {
 public:
  /// Writes to `fd`; a failed write sets `stop`.
  ProgressStream(int fd, std::atomic<bool>& stop);
  ~ProgressStream();
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  /// The stream, for ExportOptions::progress; nullptr if none could be made.
  std::FILE* file() const { return file_; }
  /// The errno of the first write that failed, or 0.
  int error() const { return error_; }

 private:
  static ssize_t Write(void* cookie, const char* data, std::size_t size);

  int fd_;
  std::atomic<bool>& stop_;
  int error_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace dorvik::program
