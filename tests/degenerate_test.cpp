// Records that the box model accepts although they give degenerate shapes,
// and values that are not numbers: each meshes, at a small cell count, to a
// file that the mesh checker finds consistent, or fails for want of a grid.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "objects/box.h"
#include "stl/export.h"
#include "stl/record.h"
#include "tests/support/box_examples.h"
#include "tests/support/mesh_check.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

enum class Outcome {
  kClosed,  // a closed mesh with facets
  kEmpty,   // no facet: the field is NaN everywhere
  kNoGrid,  // the bounding box is not finite, so the export refuses it
};

struct DegenerateCase {
  const char* name;
  std::function<void(BoxParams&)> change;
  Outcome outcome;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const DegenerateCase kCases[] = {
    // The outer box's core half-size is 53 - 60 < 0: the box shrinks inside
    // its unchanged bounding box.
    {"CornerRadiusAboveHalfTheBox", [](BoxParams& p) { p.CornerRadius = 60; },
     Outcome::kClosed},
    // Over a closing 1000 high, tan(Taper) = 0.25 moves each side by 125,
    // so the bottom profile is -22 wide, its rectangle inverted; the blend
    // still changes no faster than the distance.
    {"TaperInvertsTheBottomProfile",
     [](BoxParams& p) {
       p.ClosingHeight = 1000;
       p.Taper = std::atan(0.25);
     },
     Outcome::kClosed},
    // A zero size makes the clearance scale 0/0 or x/0 and the closing's
    // field NaN at every point: every leaf cube is visited, none is crossed.
    {"ZeroWidth", [](BoxParams& p) { p.Size.x = 0; }, Outcome::kEmpty},
    {"ZeroHeight", [](BoxParams& p) { p.Size.z = 0; }, Outcome::kEmpty},
    // A NaN passes every test of the box model.
    {"NaNSize", [](BoxParams& p) { p.Size.y = kNaN; }, Outcome::kNoGrid},
    {"NaNWall", [](BoxParams& p) { p.Wall = kNaN; }, Outcome::kNoGrid},
    {"NaNBottomTopRatio", [](BoxParams& p) { p.BottomTopRatio = kNaN; },
     Outcome::kEmpty},
    {"NaNCornerRadius", [](BoxParams& p) { p.CornerRadius = kNaN; },
     Outcome::kEmpty},
    {"NaNTaper", [](BoxParams& p) { p.Taper = kNaN; }, Outcome::kEmpty},
    {"NaNClosingHeight", [](BoxParams& p) { p.ClosingHeight = kNaN; },
     Outcome::kEmpty},
    {"NaNMargin", [](BoxParams& p) { p.Margin = kNaN; }, Outcome::kEmpty},
    // 0 * tan(0) * infinity is NaN.
    {"InfiniteClosingHeight",
     [](BoxParams& p) {
       p.ClosingHeight = std::numeric_limits<double>::infinity();
     },
     Outcome::kEmpty},
};

class DegenerateRecordTest : public ::testing::TestWithParam<DegenerateCase> {};

void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

TEST_P(DegenerateRecordTest, MeshesConsistentlyOrFailsForWantOfAGrid) {
  BoxParams params = testing::ExampleParams();
  GetParam().change(params);
  const Result<Solid> shell = BottomBox3D(params);
  ASSERT_TRUE(shell.ok()) << shell.error->Text();

  testing::ScratchDir dir;
  const std::string path = dir / "out.stl";
  // 20 cells: a field that is NaN everywhere has every one of the 32^3 leaf
  // cubes visited: no cube is skipped, so every leaf corner is evaluated
  // (and no leaf cube's own test, as its corners, NaN, are all outside).
  const auto r = ExportSTL(shell.value, 20, path, {.progress = nullptr});
  switch (GetParam().outcome) {
    case Outcome::kNoGrid:
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->Text(),
                "export " + path +
                    ": the solid's bounding box has no positive finite extent");
      EXPECT_TRUE(dir.Names().empty());
      return;
    case Outcome::kEmpty:
      ASSERT_TRUE(r.ok()) << r.error->Text();
      EXPECT_EQ(r.value.facets, 0u);
      EXPECT_GE(r.value.evaluations, 33u * 33 * 33);
      EXPECT_EQ(testing::ReadBytes(path), std::vector<std::uint8_t>(84, 0));
      return;
    case Outcome::kClosed: {
      ASSERT_TRUE(r.ok()) << r.error->Text();
      const testing::MeshReport report = testing::CheckMeshFile(path);
      EXPECT_TRUE(report.ok()) << report.Summary();
      EXPECT_GT(report.count, 0u);
      EXPECT_GT(report.volume, 0);
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, DegenerateRecordTest,
                         ::testing::ValuesIn(kCases), [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The octree skips a cube when the distance at its centre is at least half
// its diagonal, which is safe only where the field changes no faster than
// the distance. The loft's blend of its profiles changes by tan(Taper) / 2
// per unit of height on top of that, and a shrinking clearance scale
// (Margin < 0) steepens the closing's field by 1 / scale, as it is not
// rescaled; past a point the emptiness test skips cubes that the surface
// crosses and the mesh has holes, unless the test widens by the field's
// slope.
TEST(SteepFieldTest, MeshIsClosed) {
  const std::function<void(BoxParams&)> changes[] = {
      [](BoxParams& p) { p.Taper = 1.53; },  // the bottom profile inverted
      [](BoxParams& p) { p.Taper = 1.0; },
      [](BoxParams& p) { p.Margin = -50; },  // the closing at half its size
      [](BoxParams& p) {  // found by fuzzing: a slope of about 1.08
        p.Taper = 100;
        p.CornerRadius = 100;
      },
  };
  testing::ScratchDir dir;
  for (const auto& change : changes) {
    BoxParams params = testing::ExampleParams();
    change(params);
    const Result<Solid> shell = BottomBox3D(params);
    ASSERT_TRUE(shell.ok());
    for (std::int64_t cells : {20, 30, 40}) {
      ASSERT_TRUE(
          ExportSTL(shell.value, cells, dir / "out.stl", {.progress = nullptr})
              .ok());
      const testing::MeshReport report =
          testing::CheckMeshFile(dir / "out.stl");
      EXPECT_EQ(report.open_edges, 0u)
          << "Taper " << params.Taper << ", Margin " << params.Margin << ", "
          << cells << " cells: " << report.Summary();
    }
  }
}

// A box whose extent is finite but overflows when grown by 1 % for the
// grid is refused for its size, not for the cell count.
TEST(HugeBoxTest, IsRefusedForItsSize) {
  BoxParams params = testing::ExampleParams();
  params.Size.x = 1.79e308;
  const Result<Solid> shell = BottomBox3D(params);
  ASSERT_TRUE(shell.ok());
  testing::ScratchDir dir;
  const auto r =
      ExportSTL(shell.value, 300, dir / "out.stl", {.progress = nullptr});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text().find("cell count"), std::string::npos)
      << r.error->Text();
  EXPECT_NE(r.error->Text().find("bounding box"), std::string::npos)
      << r.error->Text();
}

// The rounded box's field squares the lengths by which a point lies outside
// its faces; below some 1e-154 the squares underflow to 0, and a point
// outside two faces of a tiny box would read as inside (0 less the
// radius): they are scaled first.
TEST(TinyBoxTest, PointOutsideTwoFacesIsOutside) {
  const Solid box = RoundedBox({2e-170, 2e-170, 2e-170}, 1e-180).value;
  EXPECT_GT(box.Distance({1.5e-170, 0, 0}), 0);  // outside one face: right
  EXPECT_GT(box.Distance({1.5e-170, 1.5e-170, 0}), 0);
}

// A facet's normal is its cross product over its length, the square root
// of the sum of the squares; for a facet with edges of some 1e-80 those
// squares are subnormal and the normal is not of unit length, and at 1e-160
// they would be 0 and the normal (0, 0, 0): the edges are scaled first.
TEST(TinyFacetTest, NormalHasUnitLength) {
  for (double edge : {1e-80, 1e-160, 1e-300}) {
    const mesh_internal::Facet f{{0, 0, 0}, {edge, 0, 0}, {0, edge, 0}};
    const Vec3 n = stl_internal::FacetNormal(f);
    EXPECT_EQ(n.z, 1.0) << edge;
  }
}

}  // namespace
}  // namespace dorvik
