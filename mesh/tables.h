// The marching-cubes tables for this corner and edge numbering.
//
// Corners 0 to 3 go round the bottom face of a cube (lower z) and 4 to 7
// round the top face, each above the corner whose number is four less. A
// vertex on an edge is interpolated from the edge's first corner towards its
// second.
#pragma once

#include <array>
#include <cstdint>

namespace dorvik::mesh_internal {

/// The offset of each corner from the cube's base, in units of its edge.
inline constexpr int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                            {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                            {1, 1, 1}, {0, 1, 1}};

/// The first and second corner of each edge.
inline constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0},
                                            {4, 5}, {5, 6}, {6, 7}, {7, 4},
                                            {0, 4}, {1, 5}, {2, 6}, {3, 7}};

/// For each case (bit c set when corner c is inside), the mask of the edges
/// whose two corners lie on different sides.
inline constexpr std::array<std::uint16_t, 256> kEdgeTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    for (int e = 0; e < 12; ++e) {
      const bool first = ((c >> kEdgeCorners[e][0]) & 1) != 0;
      const bool second = ((c >> kEdgeCorners[e][1]) & 1) != 0;
      if (first != second) table[c] |= static_cast<std::uint16_t>(1 << e);
    }
  }
  return table;
}();

/// For each case, its triangles as edge numbers, three at a time, ended by
/// -1. Taken in this order a triangle's right-hand normal points from the
/// outside corners toward the inside ones.
extern const std::int8_t kTriangleTable[256][16];

}  // namespace dorvik::mesh_internal
