// The node of a glyph shape: its flattened segments, and the grid over
// them that makes the field at a point cost a few segments.
//
// The field at p is the distance to the nearest segment, negative where
// the winding number of the segments about p is not 0. The winding number
// is counted along the ray from p toward +x, a segment counting +1 going
// up and -1 going down where p's y is in [lower y, upper y) and p lies
// left of it (TestsLeft below); each contour is closed, so the count is
// the contour's winding number, and it is the same bits however the
// segments are found.
//
// Each cell of the grid lists the segments that can be nearest to a point
// in it (those no farther from the cell than the nearest segment is from
// its centre plus half its diagonal) and every segment whose box meets
// the cell, slightly enlarged, and that is not level. The segments of the
// cell's row wholly to the right of the cell are left of every point in
// it, so their share of the count depends on y alone: the cell keeps it
// as a start and a few steps at the y where those segments begin or end.
// Those wholly left of the cell count nothing. Outside the grid, which
// holds all the segments with a margin, the count is 0 and the nearest
// segment is found in a tree of boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "solid/vec3.h"

namespace dorvik::solid_internal {

struct GlyphSegment {
  // The segment from a to b, d = b - a, and 1 / |d|^2.
  double ax;
  double ay;
  double bx;
  double by;
  double dx;
  double dy;
  double inverse_length2;
  // Its lower end, the vector from there to its upper end, the upper
  // end's y, and +1 where it goes up, -1 down, 0 where it is level.
  double lx;
  double ly;
  double ex;
  double ey;
  double uy;
  double direction;
};

/// Whether (x, y) lies left of the segment, its ends taken lower first:
/// monotone in x, as every operation of it is.
inline bool TestsLeft(const GlyphSegment& s, double x, double y) {
  return s.ex * (y - s.ly) - (x - s.lx) * s.ey > 0;
}

/// A node of the segments' tree: a box, and either two children (`left`
/// and left + 1) or, for a leaf, `count` segments from `first`.
struct GlyphTreeNode {
  Box2 box;
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t left;
};

/// A grid over the segments, and each cell's lists.
struct GlyphGrid {
  // The grid: cell (i, j) spans x0 + i cell to x0 + (i + 1) cell, and the
  // same in y. Its list runs from cell_first[c] to cell_first[c + 1],
  // c = j nx + i: first, up to cell_counted[c], the segments that count
  // for the winding number in the cell, then those only near it.
  double x0 = 0;
  double y0 = 0;
  double cell = 1;
  double inverse_cell = 1;
  std::int64_t nx = 0;
  std::int64_t ny = 0;
  std::vector<std::uint32_t> cell_first;
  std::vector<std::uint32_t> cell_counted;
  std::vector<std::uint32_t> cell_segments;
  // The count of the segments right of each cell at y: `base`, plus the
  // sum of the steps whose y is at most y, kept as running sums.
  std::vector<std::int32_t> base;
  std::vector<std::uint32_t> step_first;
  std::vector<double> step_y;
  std::vector<std::int32_t> step_sum;
};

struct GlyphsNode {
  std::vector<GlyphSegment> segments;
  std::vector<std::vector<Vec2>> polylines;
  Box2 bounds;
  GlyphGrid grid;
  // The tree, its root first; the segments are in its leaves' order.
  std::vector<GlyphTreeNode> tree;
  // What the bounds over a box add for rounding.
  double slack = 0;
};

}  // namespace dorvik::solid_internal
