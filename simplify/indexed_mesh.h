// A triangle mesh whose facets share their vertices: each vertex is stored
// once and a facet names its three corners by their index.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dorvik {

struct IndexedMesh {
  /// The vertices, in 32-bit floats: what a file holds.
  std::vector<std::array<float, 3>> positions;
  /// Each facet's corners A, B, C, indices into `positions`; its normal, by
  /// the right-hand rule from A over B to C, points out of the solid.
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

}  // namespace dorvik
