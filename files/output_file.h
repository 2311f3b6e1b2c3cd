// The destination of an export, replaced only once the new file is whole.
//
// The bytes go to a new temporary file beside the destination, which is
// renamed over it when the export commits; until then, and whenever the
// export fails, the destination stays exactly as it was. The temporary
// takes the old file's permission bits, owner and group, access ACL and
// user extended attributes. Where a rename cannot keep the file as it was
// (it has other hard links, its owner or an attribute cannot be given to a
// new file, it is a mount point of its own, the directory forbids the
// rename or any new file in it), the finished bytes are copied into the
// destination in place instead, once the whole file is made: the old file
// is intact on every failure before that point. A symbolic link is
// followed, so the file it points to is replaced and the link kept; a link
// of /proc that names an open file (/dev/stdout, /proc/self/fd/N,
// /dev/fd/N) is opened as it is, and a regular file behind it is written in
// place. A device that can seek is written directly; a FIFO, a socket or a
// terminal, which cannot take the facet count after the facets, is refused.
//
// A temporary is named `.STEM.PID.N.HEX.tmp`, where STEM is the
// destination's name (cut short and tagged with a hash when it is long, so
// that the name stays within NAME_MAX) and PID the process's id; its
// process holds a lock on it while it lives. Opening a destination removes
// the temporaries of that destination whose process is gone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "solid/error.h"

namespace dorvik::files_internal {

class WriteBack;

class OutputFile {
 public:
  /// Prepares to write `path`, failing with "open PATH: reason" where
  /// opening the destination for writing would fail: a missing directory, a
  /// directory of that name, a file or directory that may not be written, a
  /// destination that cannot seek.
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

  /// Does every step of Commit that can fail before the destination is
  /// touched, so that an export of several files can fail with every
  /// destination as it was: a file to be renamed is synced where the file
  /// system needs it and closed; for a copy in place, the destination is
  /// locked (see Commit), the size checked against the process's limit and
  /// the space reserved. Waiting for the lock ends with "export PATH:
  /// cancelled" once `cancel` is set.
  MaybeError Ready(const std::atomic<bool>* cancel = nullptr);

  /// Readies every file, the destinations to be written in place in the
  /// order of their device and inode, so that exports sharing destinations
  /// lock them in one order and never each wait for the other.
  static MaybeError ReadyAll(std::vector<OutputFile>& files,
                             const std::atomic<bool>* cancel = nullptr);

  /// Puts the file in the destination's place, readying it first if Ready
  /// was not called. A copy in place holds an open file description lock
  /// (fcntl F_OFD_SETLK, a write lock over the whole file) on the
  /// destination from Ready until the copy is synced, and every export
  /// takes it before it writes a destination in place: concurrent exports
  /// to one file so leave one of their files whole, as renames do, rather
  /// than a mixture. Only writers that take the lock are kept out.
  MaybeError Commit();

  /// How the destination is written, decided by Open.
  enum class Mode {
    kDirect,   // a device, written as it goes
    kRename,   // a temporary renamed over the destination
    kInPlace,  // a temporary copied into the destination at the end
  };
  Mode mode() const { return mode_; }

 private:
  Error Fail(const char* operation, int error) const;
  // Open()'s steps: staging a file known by a descriptor, or one beside
  // a named file, and choosing how an existing file is replaced.
  MaybeError StageKnownByDescriptor(const struct ::stat& st);
  MaybeError StageBeside(const std::string& directory, bool exists);
  void ChooseReplacement(const struct ::stat& st, const std::string& directory);
  void Discard();
  void Advance(std::size_t bytes);
  MaybeError ReadyInPlace(const std::atomic<bool>* cancel);
  MaybeError CopyInPlace();

  std::string path_;         // as the caller gave it, for messages
  std::string target_;       // the file to replace, links followed
  std::string temporary_;    // the temporary's name, empty when it has none
  int fd_ = -1;              // what Write writes: the temporary or a device
  int destination_fd_ = -1;  // an existing regular destination, for writing
                             // in place
  Mode mode_ = Mode::kDirect;
  // The file system does not flush a file renamed over another.
  bool sync_before_rename_ = false;
  bool exchange_ = false;                  // ReplaceMethod::kExchangeThenUnlink
  std::uint64_t position_ = 0;             // the offset of fd_
  std::uint64_t end_ = 0;                  // the bytes written
  bool ready_ = false;                     // Ready has succeeded
  std::unique_ptr<WriteBack> write_back_;  // while a rename replaces a file
};

/// The ways of putting a new file in an existing one's place that
/// replace_bench compares; exports use kWriteBackThenRename, the fastest
/// that keeps the old file or the whole new one through a power cut.
enum class ReplaceMethod {
  kWriteBackThenRename,  // write-back started as the file is made
  kRenameOnly,           // rename, leaving the file system to flush
  kSyncThenRename,       // fdatasync, then rename
  kExchangeThenUnlink,   // swap the names, remove the old file: NOT SAFE,
                         // ext4 does not flush the new file first
};

/// Sets how the following exports replace existing files.
void SetReplaceMethod(ReplaceMethod method);

/// True when ext4 mounted with `ext4_options` (the lines of
/// /proc/fs/ext4/DEVICE/options) writes out a file renamed over another
/// before the rename is committed, so that a crash leaves either the old
/// file or the whole new one: with a journal in data=ordered mode and
/// auto_da_alloc. Anywhere else the new file is synced before the rename.
bool FlushedOnRename(const std::string& ext4_options);

/// What a destination leads to, to tell two names of one file from two
/// files: the device and inode of the file that its symbolic links lead to
/// (a link of /proc to the open file), or, where no file is there yet, the
/// path where one would be made, with its directory's links resolved.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // empty when the file exists
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::string& path);

/// The system's description of an errno value, in lower case.
std::string SystemError(int error);

/// The stem of the temporaries of a destination named `base`: the name
/// itself, or its first bytes and a hash of it when it is long.
std::string TemporaryStem(const std::string& base);

}  // namespace dorvik::files_internal
