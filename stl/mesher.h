// Marching cubes over an octree: the emptiness test skips cubes that the
// surface cannot reach, and each leaf cube left is meshed with the standard
// tables. Meshing a cube is a pure function of the solid, the grid and the
// cube: the same facets, in the same order, on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "solid/solid.h"
#include "stl/grid.h"
#include "stl/tables.h"

namespace dorvik::detail {

/// A triangle whose normal, by the right-hand rule from A over B to C,
/// points out of the solid.
struct Facet {
  Vec3 a;
  Vec3 b;
  Vec3 c;
};

/// Counts kept while meshing.
struct MeshStats {
  std::uint64_t evaluations = 0;
};

/// Meshes one leaf cube from its corner points and distances, in corner
/// order, appending its facets in the order of its triangle-table row.
void MeshLeaf(const std::array<Vec3, 8>& points,
              const std::array<double, 8>& distances,
              std::vector<Facet>& out);

/// True when the emptiness test lets `cube` be skipped with all it holds:
/// the distance at its centre is at least half its diagonal. A NaN distance
/// never lets a cube be skipped.
bool IsEmpty(const Solid& solid, const Grid& grid, const Cube& cube,
             MeshStats& stats);

/// The child of `cube` at corner c.
inline Cube Child(const Cube& cube, int c) {
  const std::int64_t half = std::int64_t{1} << (cube.level - 1);
  Cube child{cube.base, cube.level - 1};
  for (int axis = 0; axis < 3; ++axis) {
    child.base[axis] += half * kCornerOffset[c][axis];
  }
  return child;
}

/// Visits `cube` and all it holds, appending the facets of its leaf cubes
/// in depth-first order, children in corner order.
void MeshSubtree(const Solid& solid, const Grid& grid, const Cube& cube,
                 std::vector<Facet>& out, MeshStats& stats);

}  // namespace dorvik::detail
