/*
 * Backs a stdio stream with fopencookie, passing the object itself as the cookie, so the object
 * must not move while the stream is open.
 */
#include "progress_stream.h"

#include <unistd.h>

#include <cerrno>

namespace dorvik::program {

ProgressStream::ProgressStream(int fd, std::atomic<bool>& stop)
    : fd_(fd), stop_(stop) {
  cookie_io_functions_t io = {};
  io.write = &ProgressStream::Write;
  file_ = fopencookie(this, "w", io);
}

ProgressStream::~ProgressStream() {
  if (file_ != nullptr) std::fclose(file_);
}

ssize_t ProgressStream::Write(void* cookie, const char* data,
                              std::size_t size) {
  auto& self = *static_cast<ProgressStream*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(self.fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The first reason is kept and later ones are dropped; a write that returns 0 sets no errno,
      // so it counts as EIO.
      if (self.error_ == 0) self.error_ = n < 0 ? errno : EIO;
      self.stop_.store(true);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace dorvik::program
