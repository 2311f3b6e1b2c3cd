// The plainest mesh of a solid, for comparing the export's bytes with.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "stl/grid.h"
#include "stl/mesher.h"
#include "stl/record.h"
#include "stl/tables.h"

namespace dorvik::testing {

/// The plainest walk of the octree: depth first, children in corner order,
/// every leaf corner asked of the solid itself, nothing cached or batched.
inline void WalkDepthFirst(const Solid& solid, const detail::Grid& grid,
                           const detail::Cube& cube,
                           std::vector<detail::Facet>& out) {
  detail::MeshStats stats;
  if (detail::IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level > 1) {
    for (int c = 0; c < 8; ++c) {
      WalkDepthFirst(solid, grid, detail::Child(cube, c), out);
    }
    return;
  }
  std::array<Vec3, 8> points;
  std::array<double, 8> distances;
  for (int c = 0; c < 8; ++c) {
    const auto& corner = detail::kCornerOffset[c];
    points[c] = grid.Point({cube.base[0] + std::int64_t{2} * corner[0],
                            cube.base[1] + std::int64_t{2} * corner[1],
                            cube.base[2] + std::int64_t{2} * corner[2]});
    distances[c] = solid.Distance(points[c]);
  }
  detail::MeshLeaf(points, distances, out);
}

/// The facets of the plain walk over the whole grid.
inline std::vector<detail::Facet> SerialFacets(const Solid& solid,
                                               const detail::Grid& grid) {
  std::vector<detail::Facet> facets;
  WalkDepthFirst(solid, grid, {{0, 0, 0}, grid.top_level}, facets);
  return facets;
}

/// The records of the plain walk over the whole grid, without the header.
inline std::vector<std::uint8_t> SerialRecords(const Solid& solid,
                                               const detail::Grid& grid) {
  std::vector<std::uint8_t> bytes;
  detail::AppendRecords(SerialFacets(solid, grid), bytes);
  return bytes;
}

}  // namespace dorvik::testing
