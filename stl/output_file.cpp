#include "stl/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace dorvik::detail {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the file they finally name, which
// need not exist. Returns 0 or an errno value.
int FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string link(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return ENOENT;
    if (link[0] != '/') link.insert(0, DirectoryOf(path) + "/");
    path = std::move(link);
  }
  return ELOOP;
}

// A name no other export in any process is likely to pick.
std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08llx.tmp",
                static_cast<long>(getpid()), counter++,
                static_cast<unsigned long long>(random() & 0xffffffffu));
  return DirectoryOf(target) + "/." + BaseOf(target) + suffix;
}

}  // namespace

std::string SystemError(int error) {
  char buffer[256];
  // The GNU strerror_r, safe on any thread: it returns the text, which may
  // or may not be in the buffer.
  std::string text = strerror_r(error, buffer, sizeof buffer);
  for (char& ch : text) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return text;
}

Error OutputFile::Fail(const char* operation, int error) const {
  return Error(std::string(operation) + " " + path_ + ": " +
               SystemError(error));
}

Result<OutputFile> OutputFile::Open(const std::string& path) {
  OutputFile out;
  out.path_ = path;
  out.target_ = path;
  if (path.empty()) return {OutputFile(), out.Fail("open", ENOENT)};
  if (const int error = FollowLinks(out.target_); error != 0) {
    return {OutputFile(), out.Fail("open", error)};
  }

  struct stat st;
  const bool exists = stat(out.target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    return {OutputFile(), out.Fail("open", errno)};
  }
  if (exists && S_ISDIR(st.st_mode)) {
    return {OutputFile(), out.Fail("open", EISDIR)};
  }

  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO: there is no file to replace, so write it directly.
    out.fd_ = open(out.target_.c_str(), O_RDWR | O_CLOEXEC);
    if (out.fd_ < 0) return {OutputFile(), out.Fail("open", errno)};
    return {std::move(out), std::nullopt};
  }

  if (exists) {
    // Refuse a destination that may not be written, as opening it would.
    const int probe = open(out.target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return {OutputFile(), out.Fail("open", errno)};
    close(probe);
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName(out.target_);
    const int fd =
        open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {OutputFile(), out.Fail("open", errno)};
    out.fd_ = fd;
    out.temporary_ = std::move(name);
    break;
  }
  if (out.fd_ < 0) return {OutputFile(), out.Fail("open", EEXIST)};

  // The new file takes the old one's owner, where it may, and permission
  // bits; a new destination keeps 0666 less the creation mask, as the
  // temporary got it.
  if (exists) {
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      (void)fchown(out.fd_, st.st_uid, st.st_gid);
    }
    if (fchmod(out.fd_, st.st_mode & 07777) != 0) {
      return {OutputFile(), out.Fail("open", errno)};
    }
  }
  return {std::move(out), std::nullopt};
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    fd_ = other.fd_;
    other.fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

MaybeError OutputFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write", errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

MaybeError OutputFile::Write(std::vector<iovec>& parts) {
  std::size_t first = 0;
  while (first < parts.size()) {
    const int count =
        static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
    ssize_t n = writev(fd_, parts.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write", errno);
    }
    // Skip what was written; a short write leaves part of one behind.
    while (first < parts.size() &&
           static_cast<std::size_t>(n) >= parts[first].iov_len) {
      n -= static_cast<ssize_t>(parts[first].iov_len);
      ++first;
    }
    if (n > 0) {
      parts[first].iov_base =
          static_cast<std::uint8_t*>(parts[first].iov_base) + n;
      parts[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
  parts.clear();
  return std::nullopt;
}

MaybeError OutputFile::Rewrite(const void* data, std::size_t size) {
  if (lseek(fd_, 0, SEEK_SET) != 0) return Fail("seek", errno);
  return Write(data, size);
}

MaybeError OutputFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    const int error = errno;
    Discard();
    return Fail("write", error);
  }
  if (temporary_.empty()) return std::nullopt;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    return Fail("rename", error);
  }
  temporary_.clear();
  return std::nullopt;
}

}  // namespace dorvik::detail
