// The sampling grid of an export: resolution, step, origin and the octree's
// top level, all derived from a solid's bounding box and a cell count.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "solid/error.h"
#include "solid/solid.h"
#include "solid/vec3.h"

namespace dorvik::mesh_internal {

/// The deepest octree the grid indices can address: a grid point is an
/// index times the step, and indices up to 2^53 are exact as doubles.
inline constexpr unsigned kMaxLevel = 53;

/// A grid index: steps from the grid origin along x, y and z.
using Index = std::array<std::int64_t, 3>;

/// A cube of the octree: its minimum corner and its level. A cube of level l
/// spans 2^l steps along each axis; a cube of level 1 is a leaf cube.
struct Cube {
  Index base{};
  unsigned level = 1;
};

struct Grid {
  /// The edge of one mesh cell: the largest extent over the cell count.
  double resolution = 0;
  /// Half the resolution: the spacing of the grid points.
  double step = 0;
  /// The cells along x, y and z that the progress line shows.
  std::array<std::int64_t, 3> cells{};
  /// The minimum corner of the bounding box scaled by 1.01 about its centre.
  Vec3 origin;
  /// The level of the top cube, whose base is (0, 0, 0).
  unsigned top_level = 1;
  /// For each level, how far from the surface a cube's centre must be for
  /// the emptiness test to skip the cube: half its diagonal, widened by the
  /// solid's slope where the field is steeper than a distance.
  std::array<double, kMaxLevel + 1> skip_distance{};

  /// The point of a grid index.
  Vec3 Point(const Index& i) const {
    return {static_cast<double>(i[0]) * step + origin.x,
            static_cast<double>(i[1]) * step + origin.y,
            static_cast<double>(i[2]) * step + origin.z};
  }
};

/// The grid for meshing `solid` with `cells` cells along its longest side.
/// Fails, before anything is allocated, when the cell count is below 1, when
/// the bounding box has no positive finite extent or is too large to mesh,
/// or when the grid could not be indexed: more than 2^kMaxLevel points
/// along a side, or a step too small to tell points apart at the box's
/// coordinates.
Result<Grid> MakeGrid(const Solid& solid, std::int64_t cells);

/// The progress line, with its line end:
/// "rendering PATH (XxYxZ, resolution R)".
std::string ProgressLine(const std::string& path, const Grid& grid);

}  // namespace dorvik::mesh_internal
