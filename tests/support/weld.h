// Welding a binary STL file's facets into an indexed mesh: vertices with
// the same 32-bit coordinates become one, numbered in order of first use.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "tests/support/stl_file.h"
#include "threemf/package.h"

namespace dorvik::testing {

/// The facets of `stl` with equal vertices merged; a facet whose vertices
/// merge is dropped.
inline IndexedMesh Weld(const StlFile& stl, const std::string& name) {
  struct Hash {
    std::size_t operator()(const std::array<float, 3>& v) const {
      std::uint32_t u[3];
      std::memcpy(u, v.data(), sizeof u);
      return (std::size_t{u[0]} * 0x9E3779B97F4A7C15ull) ^
             (std::size_t{u[1]} * 0xC2B2AE3D27D4EB4Full) ^ u[2];
    }
  };
  // The same bits: 0 and -0 stay apart, as in the file.
  struct Same {
    bool operator()(const std::array<float, 3>& a,
                    const std::array<float, 3>& b) const {
      for (std::size_t i = 0; i < 3; ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) !=
            std::bit_cast<std::uint32_t>(b[i])) {
          return false;
        }
      }
      return true;
    }
  };
  std::unordered_map<std::array<float, 3>, std::uint32_t, Hash, Same> index;
  IndexedMesh mesh;
  mesh.name = name;
  for (const Record& r : stl.records) {
    std::array<std::uint32_t, 3> t{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto [it, added] = index.try_emplace(
          r.vertex[i], static_cast<std::uint32_t>(mesh.vertices.size()));
      if (added) mesh.vertices.push_back(r.vertex[i]);
      t[i] = it->second;
    }
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) {
      mesh.triangles.push_back(t);
    }
  }
  return mesh;
}

}  // namespace dorvik::testing
