/*
 * Checks how a bounding box and a requested cell count become a sampling grid, and which pairs are
 * refused. The tests wrap a box in a constant-field solid, pass it to MakeGrid, and compare either
 * the resulting grid and its progress line or the exact error text. Expected values are written
 * out as numbers rather than recomputed, so a change in rounding, margin or order of checks shows
 * up here.
 */
#include "mesh/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dorvik::mesh_internal {
namespace {

// The field is the same everywhere, so differences between cases come from the box and the cell
// count alone.
Solid BoxSolid(const Box3& box) {
  return FieldSolid(box, [](const Vec3&) { return 1.0; });
}

// The cell count applies to the longest side; the other sides get as many whole cells of that size
// as fit. With 106 over 300 cells, a height of 56.5 gives 159.9, cut to 159.
struct GridCase {
  Box3 box;
  std::int64_t cells;
  const char* line;
  // The expected levels fit the least power of two that covers the box, grown by 1%, in half-cell
  // steps: 254 cells need 513.08 steps, past 512, hence 10, while 253 need 511.06, hence 9.
  unsigned top_level;
};

TEST(GridTest, ProgressLineAndTopLevel) {
  const GridCase cases[] = {
      {{{0, 0, 0}, {106, 106, 56.5}},
       300,
       "rendering out.stl (300x300x159, resolution 0.35)\n",
       10},
      // 106 / (106 / 253) comes out just below 253 and is truncated.
      {{{0, 0, 0}, {106, 106, 56.5}},
       253,
       "rendering out.stl (252x252x134, resolution 0.42)\n",
       9},
      {{{0, 0, 0}, {106, 106, 56.5}},
       254,
       "rendering out.stl (254x254x135, resolution 0.42)\n",
       10},
      {{{0, 0, 0}, {1, 1, 1}},
       1,
       "rendering out.stl (1x1x1, resolution 1.00)\n",
       2},
      {{{-1, -1, -1}, {1, 1, 1}},
       10,
       "rendering out.stl (10x10x10, resolution 0.20)\n",
       5},
      // Exact ties round to the even digit.
      {{{0, 0, 0}, {37.5, 1, 1}},
       300,
       "rendering out.stl (300x8x8, resolution 0.12)\n",
       10},
      {{{0, 0, 0}, {112.5, 1, 1}},
       300,
       "rendering out.stl (300x2x2, resolution 0.38)\n",
       10},
  };
  for (const GridCase& c : cases) {
    const Result<Grid> grid = MakeGrid(BoxSolid(c.box), c.cells);
    ASSERT_TRUE(grid.ok()) << c.line;
    EXPECT_EQ(ProgressLine("out.stl", grid.value), c.line);
    EXPECT_EQ(grid.value.top_level, c.top_level) << c.line;
  }
}

TEST(GridTest, OriginStepAndHalfDiagonal) {
  const Result<Grid> grid = MakeGrid(BoxSolid({{-1, -1, -1}, {1, 1, 1}}), 1);
  ASSERT_TRUE(grid.ok());
  EXPECT_DOUBLE_EQ(grid.value.origin.x, -1.01);
  EXPECT_DOUBLE_EQ(grid.value.origin.y, -1.01);
  EXPECT_DOUBLE_EQ(grid.value.origin.z, -1.01);
  // Half the cell size: one cell spans the box's 2 units.
  EXPECT_EQ(grid.value.step, 1.0);
  EXPECT_EQ(grid.value.top_level, 2u);
  // Half the diagonal of a cube two steps wide: 0.5 * sqrt(3 * 2 * 2).
  EXPECT_EQ(grid.value.skip_distance[1], 0.5 * std::sqrt(12.0));
  EXPECT_EQ(grid.value.Point({3, 0, 2}).x, 3 - 1.01);
}

TEST(GridTest, RefusesUnusableGrids) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Solid unit = BoxSolid({{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(MakeGrid(unit, 0).error->Text(), "the cell count 0 is below 1");
  EXPECT_EQ(MakeGrid(unit, -5).error->Text(), "the cell count -5 is below 1");
  // Too many grid points to index, or a step that rounds to nothing
  // against the box's coordinates.
  const std::string points =
      " is too large: the grid would have more than 2^53 points along a side";
  const std::string step =
      " is too large: its step is too small to tell grid points apart at the "
      "box's coordinates";
  const std::pair<Box3, std::int64_t> too_fine[] = {
      {{{0, 0, 0}, {1, 1, 1}}, std::numeric_limits<std::int64_t>::max()},
      {{{0, 0, 0}, {1, 1, 1}}, 100000000000000000},
      {{{-50, -50, 0}, {50, 50, 50}}, 100000000000000000},
      {{{1e6, 0, 0}, {1e6 + 1, 1, 1}}, 10000000000},
  };
  // Matched to the boxes above by index. The first three also have steps too small for their
  // coordinates, so they pin that the point count is checked first.
  const std::string messages[] = {points, points, points, step};
  for (std::size_t i = 0; i < std::size(too_fine); ++i) {
    const auto& [box, cells] = too_fine[i];
    EXPECT_EQ(MakeGrid(BoxSolid(box), cells).error->Text(),
              "the cell count " + std::to_string(cells) + messages[i]);
  }
  // Fine grids that can be indexed are made.
  EXPECT_TRUE(
      MakeGrid(BoxSolid({{-50, -50, 0}, {50, 50, 50}}), 1000000000).ok());
  // Near 1e6 doubles lie about 1.2e-10 apart: the half-cell step of 5e-10 here can be told apart,
  // the 5e-11 of ten times as many cells cannot.
  EXPECT_TRUE(
      MakeGrid(BoxSolid({{1e6, 0, 0}, {1e6 + 1, 1, 1}}), 1000000000).ok());
  // Finite, but past the largest number once grown for the grid.
  EXPECT_EQ(
      MakeGrid(BoxSolid({{0, 0, 0}, {1.79e308, 1, 1}}), 300).error->Text(),
      "the solid's bounding box is too large to mesh");
  // Finite as doubles, but not as the file's floats, the last only once
  // grown for the grid.
  for (const Box3& box : {Box3{{0, 0, 0}, {1e39, 1, 1}},
                          Box3{{-1e300, -1e300, -1e300}, {1e300, 1e300, 1e300}},
                          Box3{{2.8e38, 0, 0}, {3.4e38, 1, 1}}}) {
    EXPECT_EQ(MakeGrid(BoxSolid(box), 300).error->Text(),
              "the solid's bounding box is too large for the 32-bit numbers "
              "of an STL file");
  }
  // In turn no extent, corners swapped, NaN, and an infinity at either end.
  const Box3 boxes[] = {{{0, 0, 0}, {0, 0, 0}},
                        {{1, 1, 1}, {0, 0, 0}},
                        {{0, 0, 0}, {nan, 1, 1}},
                        {{0, 0, 0}, {1, inf, 1}},
                        {{-inf, 0, 0}, {1, 1, 1}}};
  for (const Box3& box : boxes) {
    const Result<Grid> grid = MakeGrid(BoxSolid(box), 10);
    ASSERT_FALSE(grid.ok());
    EXPECT_EQ(grid.error->Text(),
              "the solid's bounding box has no positive finite extent");
  }
}

}  // namespace
}  // namespace dorvik::mesh_internal
