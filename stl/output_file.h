// The destination of an export, replaced only once the new file is whole.
//
// The bytes go to a new temporary file beside the destination, which is
// renamed over it when the export commits; until then, and whenever the
// export fails, the destination stays exactly as it was. A symbolic link is
// followed, so the file it points to is replaced and the link kept. A
// destination that is not a regular file (a device, a FIFO) cannot be
// renamed over and is written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "solid/error.h"

namespace dorvik::detail {

class OutputFile {
 public:
  /// Prepares to write `path`, failing with "open PATH: reason" where
  /// opening the destination for writing would fail: a missing directory, a
  /// directory of that name, a file or directory that may not be written.
  static Result<OutputFile> Open(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Discards the temporary file unless the output was committed.
  ~OutputFile();

  /// Writes all of `size` bytes at the current end; "write PATH: reason".
  MaybeError Write(const void* data, std::size_t size);

  /// Writes all of `parts`, in order, at the current end, in as few system
  /// calls as the system allows; "write PATH: reason". Consumes `parts`.
  MaybeError Write(std::vector<iovec>& parts);

  /// Writes `size` bytes over the start of the file: "seek PATH: reason"
  /// when the file cannot be positioned, "write PATH: reason" otherwise.
  MaybeError Rewrite(const void* data, std::size_t size);

  /// Closes the file and puts it in the destination's place.
  MaybeError Commit();

 private:
  Error Fail(const char* operation, int error) const;
  void Discard();

  std::string path_;       // as the caller gave it, for messages
  std::string target_;     // the file to replace, links followed
  std::string temporary_;  // empty when writing the target directly
  int fd_ = -1;
};

/// The system's description of an errno value, in lower case.
std::string SystemError(int error);

}  // namespace dorvik::detail
