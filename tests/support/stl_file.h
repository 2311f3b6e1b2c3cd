// Shared helpers of the tests: reading binary STL files, scratch
// directories, and running code in a child process.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace dorvik::testing {

/// One 50-byte facet record, decoded.
struct Record {
  std::array<float, 3> normal;
  std::array<std::array<float, 3>, 3> vertex;  // A, B, C
  std::uint16_t attribute;
};

/// A binary STL file, decoded.
struct StlFile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;
  std::vector<Record> records;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The little-endian unsigned 32-bit integer at p.
inline std::uint32_t U32At(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

/// The little-endian 32-bit float at p.
inline float FloatAt(const std::uint8_t* p) {
  const std::uint32_t u = U32At(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

/// The 50-byte facet record at p.
inline Record DecodeRecord(const std::uint8_t* p) {
  Record r;
  for (std::size_t i = 0; i < 3; ++i) r.normal[i] = FloatAt(p + 4 * i);
  for (std::size_t v = 0; v < 3; ++v) {
    for (std::size_t i = 0; i < 3; ++i) {
      r.vertex[v][i] = FloatAt(p + 12 + 12 * v + 4 * i);
    }
  }
  r.attribute = static_cast<std::uint16_t>(p[48] | p[49] << 8);
  return r;
}

/// Reads `path`; records are decoded only when the length fits the count.
inline StlFile ReadStl(const std::string& path) {
  StlFile stl;
  stl.bytes = ReadBytes(path);
  if (stl.bytes.size() < 84) return stl;
  stl.count = U32At(stl.bytes.data() + 80);
  if (stl.bytes.size() != 84 + 50 * std::uint64_t{stl.count}) return stl;
  for (std::size_t k = 0; k < stl.count; ++k) {
    stl.records.push_back(DecodeRecord(stl.bytes.data() + 84 + 50 * k));
  }
  return stl;
}

/// A fresh directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dorvik-test-XXXXXX")
            .string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  /// The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

/// Writes `text` to `path`.
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// The modification time of `path`, in nanoseconds.
inline std::int64_t ModifiedNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

/// The permission bits of `path`.
inline unsigned Mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

/// Runs `body` in a child process and returns its exit status, or -1 when
/// it did not exit normally. The child ends with the status `body` returns.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace dorvik::testing
