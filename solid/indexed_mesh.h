// A mesh whose triangles share their vertices, as the 3MF format writes it
// and the simplification reduces it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvik {

/// A named mesh whose triangles share their vertices: each triangle lists
/// three distinct vertex indices, counter-clockwise seen from outside.
struct IndexedMesh {
  std::string name;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

}  // namespace dorvik
