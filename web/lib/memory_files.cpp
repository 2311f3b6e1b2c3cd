// OutputFile in memory, in place of files/output_file.cpp in the
// WebAssembly build: a file being written is a byte vector of its own,
// and committing it puts it in the table of committed files under its
// path, replacing the one before. A file never committed is dropped, so a
// failed export leaves the committed one as it was, as on a disk.
//
// Between threads: an export writes each file from one thread at a time,
// and the table and the vectors are reached under one lock.
#include <cstring>
#include <map>
#include <mutex>

#include "files/output_file.h"
#include "web/lib/memory_files.h"

namespace dorvik {
namespace files_internal {

class WriteBack {};

namespace {

struct Store {
  std::mutex mutex;
  int next = 0;
  std::map<int, std::vector<std::uint8_t>> open;
  std::map<std::string, std::vector<std::uint8_t>> committed;
};

Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace

Result<OutputFile> OutputFile::Open(const std::string& path) {
  if (path.empty()) return {OutputFile(), Error("open : no such file")};
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  OutputFile file;
  file.path_ = path;
  file.fd_ = store.next++;
  store.open[file.fd_];
  return {std::move(file), std::nullopt};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      end_(other.end_),
      ready_(other.ready_) {
  other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    end_ = other.end_;
    ready_ = other.ready_;
    other.fd_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ < 0) return;
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  store.open.erase(fd_);
  fd_ = -1;
}

MaybeError OutputFile::Write(const void* data, std::size_t size) {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  std::vector<std::uint8_t>& bytes = store.open.at(fd_);
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
  end_ = bytes.size();
  return std::nullopt;
}

MaybeError OutputFile::Write(std::vector<iovec>& parts) {
  for (const iovec& part : parts) {
    if (MaybeError e = Write(part.iov_base, part.iov_len)) return e;
  }
  parts.clear();
  return std::nullopt;
}

MaybeError OutputFile::Rewrite(const void* data, std::size_t size) {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  std::vector<std::uint8_t>& bytes = store.open.at(fd_);
  if (bytes.size() < size) bytes.resize(size);
  std::memcpy(bytes.data(), data, size);
  end_ = bytes.size();
  return std::nullopt;
}

// Nothing to lock or reserve in memory.
MaybeError OutputFile::Ready(const std::atomic<bool>* /*cancel*/) {
  ready_ = true;
  return std::nullopt;
}

MaybeError OutputFile::ReadyAll(std::vector<OutputFile>& files,
                                const std::atomic<bool>* cancel) {
  for (OutputFile& file : files) {
    if (MaybeError e = file.Ready(cancel)) return e;
  }
  return std::nullopt;
}

MaybeError OutputFile::Commit() {
  Store& store = TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  store.committed[path_] = std::move(store.open.at(fd_));
  store.open.erase(fd_);
  fd_ = -1;
  return std::nullopt;
}

// Files in memory are named by their paths alone.
FileIdentity IdentityOf(const std::string& path) { return {0, 0, path}; }

std::string SystemError(int error) {
  char text[256];
  // The POSIX strerror_r of the WebAssembly build's C library.
  if (strerror_r(error, text, sizeof text) != 0) {
    return "error " + std::to_string(error);
  }
  return text;
}

}  // namespace files_internal

namespace web {

std::optional<std::vector<std::uint8_t>> TakeFile(const std::string& path) {
  files_internal::Store& store = files_internal::TheStore();
  const std::lock_guard<std::mutex> lock(store.mutex);
  const auto found = store.committed.find(path);
  if (found == store.committed.end()) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(found->second);
  store.committed.erase(found);
  return bytes;
}

}  // namespace web
}  // namespace dorvik
