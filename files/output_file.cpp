#include "files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace dorvik::files_internal {
namespace {

// The bytes of a destination's name kept in its temporaries' names: with
// the dot, a 17-byte hash tag and the longest suffix (".PID.N.HEX.tmp",
// 35 bytes) the name stays within NAME_MAX.
constexpr std::size_t kStemBytes = 200;
static_assert(1 + kStemBytes + 17 + 35 <= NAME_MAX);

// Write-back of a replacing file is started every this many bytes.
constexpr std::uint64_t kWriteBackBytes = std::uint64_t{8} << 20;

}  // namespace

// Sends a file that will be renamed over another to the disk while the
// rest of it is made, and drops the old file's cached pages as the new
// file passes them, so that renaming finds little left to write and
// removing the old file little left to drop. File systems that flush a
// file renamed over another (ext4) would otherwise write all of it then,
// with the exporting process waiting.
//
// The work is done on a thread of its own, so that the thread writing the
// file never waits for the disk. Protocol: the writer raises `wanted_`
// under `mutex_` and notifies; the thread takes the range from `done_` to
// `wanted_`, works on it with the mutex released, then sets `done_`. Stop()
// sets `stopping_`, wakes the thread and joins it; the thread leaves
// without touching the descriptors again. Both descriptors outlive it.
// Where no thread can be started the writer does the work itself.
class WriteBack {
 public:
  WriteBack(int file, int old_file) : file_(file), old_file_(old_file) {}
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  ~WriteBack() { Stop(); }

  /// Asks for the file's bytes below `end` to be sent to the disk.
  void Advance(std::uint64_t end) {
    if (end - asked_ < kWriteBackBytes) return;
    asked_ = end;
    if (!started_) {
      started_ = true;
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
      }
    }
    if (!thread_.joinable()) {
      Work(done_, end);
      done_ = end;
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = end;
    }
    wake_.notify_one();
  }

  /// Stops the thread; nothing more is started after it returns.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || wanted_ > done_; });
      if (stopping_) return;
      const std::uint64_t from = done_;
      const std::uint64_t to = wanted_;
      lock.unlock();
      Work(from, to);
      lock.lock();
      done_ = to;
    }
  }

  void Work(std::uint64_t from, std::uint64_t to) const {
    sync_file_range(file_, static_cast<off64_t>(from),
                    static_cast<off64_t>(to - from), SYNC_FILE_RANGE_WRITE);
    posix_fadvise(old_file_, static_cast<off_t>(from),
                  static_cast<off_t>(to - from), POSIX_FADV_DONTNEED);
  }

  const int file_;
  const int old_file_;
  std::uint64_t asked_ = 0;  // the writer's own
  bool started_ = false;     // the writer's own
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t wanted_ = 0;  // guarded by mutex_
  std::uint64_t done_ = 0;    // guarded by mutex_ while the thread runs
  bool stopping_ = false;     // guarded by mutex_
};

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

bool OnProc(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from `path` to the file they finally name, which
// need not exist. A link of /proc (/proc/self/fd/1, where /dev/stdout
// leads) names an open file, not a path, and is left for the kernel to
// follow: `magic` is then set. Returns 0 or an errno value.
int FollowLinks(std::string& path, bool& magic) {
  magic = false;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (OnProc(DirectoryOf(path))) {
      magic = true;
      return 0;
    }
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
std::string TemporaryName(const std::string& directory,
                          const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08llx.tmp",
                static_cast<long>(getpid()), counter++,
                static_cast<unsigned long long>(random() & 0xffffffffu));
  return directory + "/." + stem + suffix;
}

// Reads the decimal number at `text[at]`, written as TemporaryName writes
// one (no sign, no leading zero), up to the character `end`.
bool ReadNumber(const std::string& text, std::size_t& at, char end,
                unsigned long long& value) {
  const std::size_t first = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (value > ULLONG_MAX / 10) return false;
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  const std::size_t digits = at - first;
  if (digits == 0 || (digits > 1 && text[first] == '0')) return false;
  if (at >= text.size() || text[at] != end) return false;
  ++at;
  return true;
}

// The process id in `name` when it is exactly the name of a temporary of
// the destination whose stem is `stem`, or 0.
pid_t TemporaryOwner(const std::string& name, const std::string& stem) {
  const std::string prefix = "." + stem + ".";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t at = prefix.size();
  unsigned long long pid = 0;
  unsigned long long count = 0;
  if (!ReadNumber(name, at, '.', pid) || !ReadNumber(name, at, '.', count)) {
    return 0;
  }
  if (pid > INT_MAX || count > UINT_MAX) return 0;
  for (int i = 0; i < 8; ++i, ++at) {
    if (at >= name.size()) return 0;
    const char ch = name[at];
    if ((ch < '0' || ch > '9') && (ch < 'a' || ch > 'f')) {
      return 0;
    }
  }
  if (name.compare(at, std::string::npos, ".tmp") != 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporaries of the destination with `stem` in `directory`
// that were left by processes that no longer exist. A process that exists
// (kill(pid, 0) succeeds or is not permitted) may be writing its file, and
// so may a process of another pid namespace, which holds the lock on its
// file: a file is removed only when its process is gone and its lock free.
void RemoveStaleTemporaries(const std::string& directory,
                            const std::string& stem) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  std::vector<std::string> stale;
  // readdir() is safe on a stream no other thread reads.
  while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    const std::string name = entry->d_name;
    const pid_t pid = TemporaryOwner(name, stem);
    if (pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) {
    const int fd = openat(dir_fd, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dir_fd, name.c_str(), 0);
    }
    close(fd);
  }
  closedir(dir);
}

// Creates a new temporary for the destination with `stem` in `directory`,
// locked for as long as this process keeps it open. Returns the descriptor,
// or -1 with errno set.
int CreateTemporary(const std::string& directory, const std::string& stem,
                    mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName(directory, stem);
    const int fd =
        open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Creates a temporary file that has no name, for a destination beside
// which none can be made. Returns the descriptor, or -1 with errno set.
int CreateUnnamedTemporary() {
  // The environment is only read, as a program's threads may.
  const char* tmpdir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
  const std::string directory =
      tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string name;
  fd = CreateTemporary(directory, "dorvik", 0600, name);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Reads extended attribute data with `get`, growing `buffer` as needed.
template <class Get>
ssize_t ReadAttribute(std::vector<char>& buffer, Get get) {
  for (;;) {
    const ssize_t n = get(buffer.data(), buffer.size());
    if (n >= 0 || errno != ERANGE) return n;
    const ssize_t needed = get(nullptr, 0);
    if (needed < 0) return needed;
    buffer.resize(static_cast<std::size_t>(needed) + 256);
  }
}

// Gives `to` the user extended attributes and the access ACL of `from`.
// False when one could not be read or given.
bool CopyAttributes(int from, int to) {
  std::vector<char> names(4096);
  const ssize_t size = ReadAttribute(names, [&](char* data, std::size_t n) {
    return flistxattr(from, data, n);
  });
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> value(4096);
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const std::string name = names.data() + at;
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0 && name != "system.posix_acl_access") {
      continue;
    }
    const ssize_t length = ReadAttribute(value, [&](char* data, std::size_t n) {
      return fgetxattr(from, name.c_str(), data, n);
    });
    if (length < 0) return false;
    if (fsetxattr(to, name.c_str(), value.data(),
                  static_cast<std::size_t>(length), 0) != 0) {
      return false;
    }
  }
  return true;
}

// True when `path` is the root of a mount of its own (a file bind-mounted
// over another), which cannot be renamed over.
bool IsMountPoint(const std::string& path, const struct stat& file,
                  const struct stat& directory) {
  if (file.st_dev != directory.st_dev) return true;
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) {
    return false;
  }
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// True when a file renamed over another on the file system of `fd` is
// written out before the rename is committed: ext4 with a journal in
// data=ordered mode and auto_da_alloc. The options are read from
// /proc/fs/ext4/DEVICE/options, which lists every option in force;
// mountinfo leaves out the defaults, and so cannot tell a file system
// with a journal from one without, which orders nothing.
bool FileFlushedOnRename(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // ext4 names a file system in /proc by its block device's kernel name,
  // the last part of the device's link in /sys/dev/block.
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev),
                minor(st.st_dev));
  std::string device(PATH_MAX, '\0');
  const ssize_t n = readlink(link, device.data(), device.size());
  if (n <= 0) return false;
  device.resize(static_cast<std::size_t>(n));
  std::ifstream file("/proc/fs/ext4/" + BaseOf(device) + "/options");
  if (!file.is_open()) return false;
  std::stringstream options;
  options << file.rdbuf();
  return FlushedOnRename(options.str());
}

// Writes the entries of `directory` to the disk: the directory itself, or,
// where it may not be read, the whole file system of `file`. Returns 0
// when done or when the file system has nothing to sync for a directory,
// or an errno value.
int SyncDirectory(const std::string& directory, int file) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno != EACCES && errno != EPERM) return errno;
  if (fd < 0) return syncfs(file) == 0 ? 0 : errno;
  const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

std::atomic<ReplaceMethod> replace_method{ReplaceMethod::kWriteBackThenRename};

Error CannotSeek(const std::string& path) {
  return Error("open " + path +
               ": cannot write the facet count into a file that cannot seek");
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

void SetReplaceMethod(ReplaceMethod method) { replace_method.store(method); }

bool FlushedOnRename(const std::string& ext4_options) {
  bool ordered = false;
  bool auto_da_alloc = false;
  std::istringstream lines(ext4_options);
  for (std::string line; std::getline(lines, line);) {
    ordered = ordered || line == "data=ordered";
    auto_da_alloc = auto_da_alloc || line == "auto_da_alloc";
  }
  return ordered && auto_da_alloc;
}

std::string TemporaryStem(const std::string& base) {
  if (base.size() <= kStemBytes) return base;
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const char ch : base) {
    hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3u;
  }
  char tag[24];
  std::snprintf(tag, sizeof tag, "~%016llx",
                static_cast<unsigned long long>(hash));
  return base.substr(0, kStemBytes) + tag;
}

Error OutputFile::Fail(const char* operation, int error) const {
  return Error(std::string(operation) + " " + path_ + ": " +
               SystemError(error));
}

// Open() for a regular file known only by an open descriptor (a link of
// /proc), `st` its status: its name may be stale or in another mount
// namespace, so it is written in place, staged beside the file its link
// names if that is the same file.
MaybeError OutputFile::StageKnownByDescriptor(const struct ::stat& st) {
  mode_ = Mode::kInPlace;
  std::string named(PATH_MAX, '\0');
  const ssize_t n = readlink(target_.c_str(), named.data(), named.size());
  struct stat same;
  if (n > 0 && named[0] == '/') {
    named.resize(static_cast<std::size_t>(n));
    if (stat(named.c_str(), &same) == 0 && same.st_dev == st.st_dev &&
        same.st_ino == st.st_ino) {
      fd_ = CreateTemporary(DirectoryOf(named), TemporaryStem(BaseOf(named)),
                            0600, temporary_);
    }
  }
  if (fd_ < 0) {
    temporary_.clear();
    fd_ = CreateUnnamedTemporary();
  }
  if (fd_ < 0) return Fail("open", errno);
  return std::nullopt;
}

// Open() for a file named in `directory`: a temporary beside it, to be
// renamed over it; or, where the directory forbids a new file and the file
// exists (`exists`), one elsewhere to be copied in.
MaybeError OutputFile::StageBeside(const std::string& directory, bool exists) {
  const std::string stem = TemporaryStem(BaseOf(target_));
  RemoveStaleTemporaries(directory, stem);
  fd_ = CreateTemporary(directory, stem, exists ? 0600 : 0666, temporary_);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    if (error != EACCES && error != EPERM) {
      return Fail("open", error);
    }
    // The directory forbids a new file, not the writing of this one: the
    // file is made elsewhere and copied in, if there is an elsewhere.
    if (exists) {
      mode_ = Mode::kInPlace;
      fd_ = CreateUnnamedTemporary();
      if (fd_ >= 0) return std::nullopt;
    }
    return Error("open " + path_ + ": " + SystemError(error) +
                 " (the directory may not be written)");
  }
  mode_ = Mode::kRename;
  return std::nullopt;
}

// Open() for an existing file, `st` its status, to be replaced by a
// temporary in `directory`: renamed over it, or copied into it.
void OutputFile::ChooseReplacement(const struct ::stat& st,
                                   const std::string& directory) {
  // A rename keeps the file as it was only when the new one can take its
  // owner, group, permission bits and attributes, no other name leads to
  // the old one, and the rename is allowed.
  bool kept = st.st_nlink == 1;
  if (kept && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    kept = fchown(fd_, st.st_uid, st.st_gid) == 0;
  }
  kept = kept && fchmod(fd_, st.st_mode & 07777) == 0 &&
         CopyAttributes(destination_fd_, fd_);
  struct stat dir_st;
  if (kept && stat(directory.c_str(), &dir_st) == 0) {
    // In a sticky directory only the owner of the file or of the directory
    // may rename over it (or a process with CAP_FOWNER, which root has).
    if ((dir_st.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
        st.st_uid != geteuid() && dir_st.st_uid != geteuid()) {
      kept = false;
    }
    kept = kept && !IsMountPoint(target_, st, dir_st);
  }
  if (!kept) {
    mode_ = Mode::kInPlace;
  } else {
    const ReplaceMethod method = replace_method.load();
    sync_before_rename_ =
        method == ReplaceMethod::kSyncThenRename || !FileFlushedOnRename(fd_);
    if (method == ReplaceMethod::kWriteBackThenRename) {
      write_back_ = std::make_unique<WriteBack>(fd_, destination_fd_);
    }
    exchange_ = method == ReplaceMethod::kExchangeThenUnlink;
  }
}

Result<OutputFile> OutputFile::Open(const std::string& path) {
  OutputFile out;
  out.path_ = path;
  out.target_ = path;
  if (path.empty()) return {OutputFile(), out.Fail("open", ENOENT)};
  bool magic = false;
  if (const int error = FollowLinks(out.target_, magic); error != 0) {
    return {OutputFile(), out.Fail("open", error)};
  }

  // stat() follows a link of /proc to the open file itself, so a pipe or a
  // socket is refused without being opened: opening a FIFO can block.
  struct stat st;
  const bool exists = stat(out.target_.c_str(), &st) == 0;
  if (!exists && (errno != ENOENT || magic)) {
    return {OutputFile(), out.Fail("open", errno)};
  }
  if (exists && S_ISDIR(st.st_mode)) {
    return {OutputFile(), out.Fail("open", EISDIR)};
  }
  if (exists && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return {OutputFile(), CannotSeek(path)};
  }

  if (exists && !S_ISREG(st.st_mode)) {
    // A device: there is no file to replace, so write it directly, if it
    // can seek back to the header (a terminal cannot).
    out.fd_ = open(out.target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.fd_ < 0) return {OutputFile(), out.Fail("open", errno)};
    if (lseek(out.fd_, 0, SEEK_CUR) < 0)
      return {OutputFile(), CannotSeek(path)};
    out.mode_ = Mode::kDirect;
    return {std::move(out), std::nullopt};
  }

  if (exists) {
    // Refuse a destination that may not be written, as opening it would,
    // and keep it open in case it is to be written in place.
    out.destination_fd_ =
        open(out.target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.destination_fd_ < 0) return {OutputFile(), out.Fail("open", errno)};
  }

  if (magic) {
    if (MaybeError e = out.StageKnownByDescriptor(st)) return {OutputFile(), e};
    return {std::move(out), std::nullopt};
  }

  const std::string directory = DirectoryOf(out.target_);
  if (MaybeError e = out.StageBeside(directory, exists)) {
    return {OutputFile(), e};
  }
  if (out.mode_ == Mode::kRename && exists) {
    out.ChooseReplacement(st, directory);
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
    destination_fd_ = other.destination_fd_;
    mode_ = other.mode_;
    sync_before_rename_ = other.sync_before_rename_;
    exchange_ = other.exchange_;
    position_ = other.position_;
    end_ = other.end_;
    ready_ = other.ready_;
    write_back_ = std::move(other.write_back_);
    other.fd_ = -1;
    other.destination_fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  write_back_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (destination_fd_ >= 0) close(destination_fd_);
  destination_fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void OutputFile::Advance(std::size_t bytes) {
  position_ += bytes;
  end_ = std::max(end_, position_);
  if (write_back_ != nullptr) write_back_->Advance(end_);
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
    Advance(static_cast<std::size_t>(n));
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
    Advance(static_cast<std::size_t>(n));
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
  position_ = 0;
  return Write(data, size);
}

namespace {

// Waits for the write lock on the whole of `fd`, an open file description
// lock, which ends only when that description is closed. It is polled
// rather than waited for, so that a cancelled export stops waiting. Returns
// 0, EINTR when cancelled, or 0 where the file system keeps no locks: the
// copy then goes on as it did before locks were taken.
int LockForCopy(int fd, const std::atomic<bool>* cancel) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  long pause_us = 1000;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return 0;
    if (cancel != nullptr && cancel->load()) return EINTR;
    const timespec pause{0, pause_us * 1000};
    nanosleep(&pause, nullptr);
    pause_us = std::min(pause_us * 2, 50000L);
  }
}

}  // namespace

// What can fail before a copy in place touches the destination: the lock,
// then the size against the process's limit and the space reserved.
MaybeError OutputFile::ReadyInPlace(const std::atomic<bool>* cancel) {
  if (LockForCopy(destination_fd_, cancel) != 0) {
    return Error("export " + path_ + ": cancelled");
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      end_ > limit.rlim_cur) {
    return Fail("write", EFBIG);
  }
  if (fallocate(destination_fd_, FALLOC_FL_KEEP_SIZE, 0,
                static_cast<off_t>(end_)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return Fail("write", errno);
  }
  return std::nullopt;
}

// Copies the finished temporary over the destination's bytes, readied.
MaybeError OutputFile::CopyInPlace() {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < end_;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), end_ - at));
    const ssize_t got = pread(fd_, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail("write", got < 0 ? errno : EIO);
    for (ssize_t done = 0; done < got;) {
      const ssize_t n =
          pwrite(destination_fd_, buffer.data() + done,
                 static_cast<std::size_t>(got - done),
                 static_cast<off_t>(at + static_cast<std::uint64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("write", errno);
      done += n;
    }
    at += static_cast<std::uint64_t>(got);
  }
  if (ftruncate(destination_fd_, static_cast<off_t>(end_)) != 0 ||
      fdatasync(destination_fd_) != 0) {
    return Fail("write", errno);
  }
  return std::nullopt;
}

MaybeError OutputFile::Ready(const std::atomic<bool>* cancel) {
  if (ready_) return std::nullopt;
  if (mode_ == Mode::kRename) {
    write_back_.reset();
    int failure = 0;
    if (sync_before_rename_ && fdatasync(fd_) != 0) failure = errno;
    if (close(std::exchange(fd_, -1)) != 0 && failure == 0) failure = errno;
    if (failure != 0) return Fail("write", failure);
  } else if (mode_ == Mode::kInPlace) {
    if (MaybeError e = ReadyInPlace(cancel)) return e;
  }
  ready_ = true;
  return std::nullopt;
}

MaybeError OutputFile::ReadyAll(std::vector<OutputFile>& files,
                                const std::atomic<bool>* cancel) {
  struct Key {
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t index = 0;
    bool operator<(const Key& other) const {
      return std::tie(device, inode, index) <
             std::tie(other.device, other.inode, other.index);
    }
  };
  std::vector<Key> order;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Key key{0, 0, i};
    struct stat st;
    if (files[i].mode_ == Mode::kInPlace &&
        fstat(files[i].destination_fd_, &st) == 0) {
      key.device = st.st_dev;
      key.inode = st.st_ino;
    }
    order.push_back(key);
  }
  std::sort(order.begin(), order.end());
  for (const Key& key : order) {
    if (MaybeError e = files[key.index].Ready(cancel)) return e;
  }
  return std::nullopt;
}

MaybeError OutputFile::Commit() {
  if (MaybeError e = Ready()) {
    Discard();
    return e;
  }
  MaybeError error;
  if (mode_ == Mode::kDirect) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) error = Fail("write", errno);
    Discard();
    return error;
  }
  if (mode_ == Mode::kRename) {
    if (exchange_ && renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD,
                               target_.c_str(), RENAME_EXCHANGE) == 0) {
      unlink(temporary_.c_str());  // now the old file
      temporary_.clear();
    } else if (rename(temporary_.c_str(), target_.c_str()) == 0) {
      temporary_.clear();
      // Where the rename alone orders nothing, the old file's blocks, freed
      // when its last descriptor closes below, could be reused or discarded
      // before the rename reaches the disk, and a power cut would then find
      // the old name over lost data: the directory is synced first.
      const int e = sync_before_rename_
                        ? SyncDirectory(DirectoryOf(target_), destination_fd_)
                        : 0;
      if (e != 0) error = Fail("write", e);
    } else if (destination_fd_ >= 0 && (errno == EBUSY || errno == EPERM ||
                                        errno == EACCES || errno == EXDEV)) {
      // What Open could not foresee forbids the rename: write in place,
      // readied now.
      mode_ = Mode::kInPlace;
      fd_ = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        error = Fail("write", errno);
      } else {
        error = ReadyInPlace(nullptr);
      }
    } else {
      error = Fail("rename", errno);
    }
    if (mode_ == Mode::kRename || error) {
      Discard();
      return error;
    }
  }
  error = CopyInPlace();
  // Closing the destination releases its lock, once the copy is synced.
  if (!error && close(std::exchange(destination_fd_, -1)) != 0) {
    error = Fail("write", errno);
  }
  Discard();
  return error;
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  std::string target = path;
  bool magic = false;
  struct stat st;
  if (FollowLinks(target, magic) == 0 && stat(target.c_str(), &st) == 0) {
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
  }
  const std::string base = BaseOf(target);
  char* directory = realpath(DirectoryOf(target).c_str(), nullptr);
  if (directory == nullptr) {
    identity.path = target;
  } else {
    const std::string resolved = directory;
    std::free(directory);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
    identity.path = (resolved == "/" ? "" : resolved) + "/" + base;
  }
  return identity;
}

}  // namespace dorvik::files_internal
