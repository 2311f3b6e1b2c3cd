// The hash that tests, tools and benchmarks take of a file's bytes: 64-bit
// FNV-1a. It is no defence against anyone, but any change to a file's bytes
// changes it, and it is the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace dorvik::testing {

/// 64-bit FNV-1a, fed a run of bytes at a time.
class Fnv1a {
 public:
  void Add(const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ull;
    }
  }

  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

/// The hash as 16 lower-case hexadecimal digits.
inline std::string HashText(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(hash));
  return text;
}

/// The hash of the bytes, as HashText writes it.
inline std::string Fnv1aText(const std::vector<std::uint8_t>& bytes) {
  Fnv1a hash;
  hash.Add(bytes.data(), bytes.size());
  return HashText(hash.value());
}

/// The hash of the file at `path`, read a megabyte at a time; none if it
/// cannot be opened or read.
inline std::optional<std::uint64_t> Fnv1aOfFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Fnv1a hash;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    hash.Add(buffer.data(), n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return hash.value();
}

}  // namespace dorvik::testing
