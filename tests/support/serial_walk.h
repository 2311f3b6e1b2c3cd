// The plainest mesh of a solid, for comparing the export's bytes with.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesher.h"
#include "mesh/tables.h"
#include "stl/record.h"

namespace dorvik::testing {

/// A ball in a field that claims a steep slope: at 200 cells the
/// emptiness tests keep every one of the 512 pieces, and most of them hold
/// no facet, so the pieces are ready far faster than the few with facets
/// are written.
inline Solid MostlyEmptyPieces() {
  return FieldSolid(
      {{-1, -1, -1}, {1, 1, 1}},
      [](const Vec3& p) {
        return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 0.45;
      },
      8);
}

/// The plainest walk of the octree: depth first, children in corner order,
/// every leaf corner asked of the solid itself, nothing cached or batched.
inline void WalkDepthFirst(const Solid& solid, const mesh_internal::Grid& grid,
                           const mesh_internal::Cube& cube,
                           std::vector<mesh_internal::Facet>& out) {
  mesh_internal::MeshStats stats;
  if (mesh_internal::IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level > 1) {
    for (int c = 0; c < 8; ++c) {
      WalkDepthFirst(solid, grid, mesh_internal::Child(cube, c), out);
    }
    return;
  }
  std::array<Vec3, 8> points;
  std::array<double, 8> distances;
  for (int c = 0; c < 8; ++c) {
    const auto& corner = mesh_internal::kCornerOffset[c];
    points[c] = grid.Point({cube.base[0] + std::int64_t{2} * corner[0],
                            cube.base[1] + std::int64_t{2} * corner[1],
                            cube.base[2] + std::int64_t{2} * corner[2]});
    distances[c] = solid.Distance(points[c]);
  }
  mesh_internal::MeshLeaf(points, distances, out);
}

/// The facets of the plain walk over the whole grid.
inline std::vector<mesh_internal::Facet> SerialFacets(
    const Solid& solid, const mesh_internal::Grid& grid) {
  std::vector<mesh_internal::Facet> facets;
  WalkDepthFirst(solid, grid, {{0, 0, 0}, grid.top_level}, facets);
  return facets;
}

/// Appends the records of `facets` to `out`, one at a time.
inline void AppendRecords(const std::vector<mesh_internal::Facet>& facets,
                          std::vector<std::uint8_t>& out) {
  for (const mesh_internal::Facet& f : facets) {
    std::uint8_t record[stl_internal::kRecordSize];
    stl_internal::EncodeRecord(f, record);
    out.insert(out.end(), record, record + stl_internal::kRecordSize);
  }
}

/// The records of the plain walk over the whole grid, without the header.
inline std::vector<std::uint8_t> SerialRecords(
    const Solid& solid, const mesh_internal::Grid& grid) {
  std::vector<std::uint8_t> bytes;
  AppendRecords(SerialFacets(solid, grid), bytes);
  return bytes;
}

}  // namespace dorvik::testing
