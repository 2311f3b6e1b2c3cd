// The kit: the lid that closes the bottom shell, the hollow parts, their
// figures and the checks that refuse parts that cannot be printed or fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "objects/base_box.h"
#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/kit_volumes.h"
#include "tests/support/mesh_check.h"
#include "tests/support/solid_expect.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::Along;
using testing::Crossing;
using testing::Describe;
using testing::ExpectBox;
using testing::PointCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Kit = testing::KitExample;

std::vector<Kit> Kits() { return testing::KitExamples(); }

struct Parts {
  Solid bottom;
  Solid lid;
};

Parts Build(const BoxParams& p, bool hollow) {
  const Result<Solid> bottom = hollow ? HollowBottomBox3D(p) : BottomBox3D(p);
  const Result<Solid> lid = hollow ? HollowTopBox3D(p) : TopBox3D(p);
  EXPECT_TRUE(bottom.ok());
  EXPECT_TRUE(lid.ok());
  return {bottom.value, lid.value};
}

// How thick `solid` is along the line through `from` in direction `u`,
// across the material at t = inside, between t = before and t = after.
double Thickness(const Solid& solid, const Vec3& from, const Vec3& u,
                 double before, double inside, double after) {
  const auto f = Along(solid, from, u);
  EXPECT_LT(f(inside), 0);
  return Crossing(f, inside, after) - Crossing(f, before, inside);
}

// ---------------------------------------------------------------------------
// The parts fit

// On a grid through the closed box, and finer through the joint beside the
// +x and +y walls, no point lies inside both parts, and the two together
// fill the outer box less the inner space (for hollow parts) and less the
// gaps round the plug and under its end: each point is in exactly one part or
// in none as the outer box, the inner space, the recess and the closing say.
// Points on one of their surfaces or on the cut plane are not classified.
TEST(KitFit, NoPointIsInBothPartsAndTogetherTheyFillTheBox) {
  for (const Kit& kit : Kits()) {
    const BoxParams& p = kit.params;
    const Solid outer = objects_internal::baseBox3D(p).value;
    const Solid inner = InnerSpace(p).value;
    const Solid closing = InnerClosing(p).value;
    const Solid recess =
        Transform(closing, ScaleMatrix({(p.Margin + p.Size.x) / p.Size.x,
                                        (p.Margin + p.Size.y) / p.Size.y, 1}));
    const KitFigures k = MeasureKit(p);
    for (bool hollow : {false, true}) {
      SCOPED_TRACE(std::string(kit.name) + (hollow ? ", hollow" : ", solid"));
      const Parts parts = Build(p, hollow);
      int both = 0;
      int wrong = 0;
      int checked = 0;
      const auto visit = [&](const Vec3& q) {
        const double b = parts.bottom.Distance(q);
        const double l = parts.lid.Distance(q);
        if (b < 0 && l < 0 && ++both <= 3) {
          ADD_FAILURE() << "inside both " << Describe(q);
        }
        const double fields[] = {outer.Distance(q),  inner.Distance(q),
                                 recess.Distance(q), closing.Distance(q),
                                 q.z - k.JointTop,   q.z - k.PlugEnd};
        for (double f : fields) {
          if (std::fabs(f) < 1e-9) return;
        }
        const bool in_walls = fields[0] < 0 && (!hollow || fields[1] > 0);
        // Round the plug, and under its end.
        const bool in_gap = fields[2] < 0 && (fields[3] > 0 || fields[5] < 0);
        const int expected = in_walls && !in_gap ? 1 : 0;
        ++checked;
        const int in = (b < 0 ? 1 : 0) + (l < 0 ? 1 : 0);
        if (in != expected && ++wrong <= 3) {
          ADD_FAILURE() << "in " << in << " parts, not " << expected << ", "
                        << Describe(q);
        }
      };
      const Box3 box = outer.Bounds();
      const Vec3 e = box.max - box.min;
      const int n = 48;
      for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
          for (int m = 0; m <= n; ++m) {
            visit({box.min.x + e.x * (i + 0.37) / n,
                   box.min.y + e.y * (j + 0.61) / n,
                   box.min.z + e.z * (m + 0.13) / n});
          }
        }
      }
      // Every 0.02 across the walls, every 0.05 up the joint.
      const int up = static_cast<int>((p.ClosingHeight + 1) / 0.05);
      const int across = static_cast<int>((p.Wall + 2) / 0.02);
      for (int i = 0; i <= up; ++i) {
        const double z = k.JointBottom - 0.5 + 0.05 * i;
        for (int j = 0; j <= across; ++j) {
          const double s = -1 + 0.02 * j;
          for (int m = -4; m <= 4; ++m) {
            const double t = 0.125 * m;
            visit({p.Size.x * 0.5 + s, t * p.Size.y, z});
            visit({t * p.Size.x, -(p.Size.y * 0.5 + s), z});
          }
          visit({p.Size.x * 0.5 + s - p.CornerRadius * 0.3,
                 p.Size.y * 0.5 + s - p.CornerRadius * 0.3, z});
        }
      }
      EXPECT_EQ(both, 0);
      EXPECT_EQ(wrong, 0) << "of " << checked;
    }
  }
}

// The gap between the lip and the recess, from the crossings of the two
// parts' fields along the x and y axes, at heights all up the joint: the
// smaller per-side gap is the clearance asked for, where the plug is
// narrowest, and no gap is smaller.
TEST(KitFit, GapAlongXAndYIsTheClearanceAskedFor) {
  for (const Kit& kit : Kits()) {
    SCOPED_TRACE(kit.name);
    const BoxParams& p = kit.params;
    const KitFigures k = MeasureKit(p);
    EXPECT_NEAR(k.Clearance, kit.clearance, 1e-12);
    const Parts parts = Build(p, true);
    double smallest = std::numeric_limits<double>::infinity();
    for (double f : {1e-10, 0.25, 0.5, 0.75, 1 - 1e-10}) {
      const double z = k.PlugEnd + (k.JointTop - k.PlugEnd) * f;
      for (const Vec3 u :
           {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, -1, 0}}) {
        SCOPED_TRACE(Describe(u) + " at z = " + std::to_string(z));
        const double half = u.x != 0 ? p.Size.x * 0.5 : p.Size.y * 0.5;
        const Vec3 from{0, 0, z};
        // The lip's face lies within the wall, the recess's beyond it; the
        // outer face is Wall out from the inner space.
        const double plug = Crossing(Along(parts.lid, from, u),
                                     half + k.Lip * 0.5, half + p.Wall * 0.999);
        const double wall = Crossing(Along(parts.bottom, from, u), plug,
                                     half + p.Wall - k.Rim * 0.5);
        EXPECT_GE(wall - plug, kit.clearance - 1e-9);
        smallest = std::min(smallest, wall - plug);
      }
    }
    // Where the closing widens upward, the plug's end stands where the
    // recess is wider by the taper over the clearance.
    EXPECT_NEAR(smallest, kit.clearance,
                1e-9 + std::fabs(std::tan(p.Taper)) * kit.clearance);
  }
}

// The lid seats on the rim's top alone: under the plug's end, the gap down
// to the recess floor is the clearance, on the flat sides and the corners,
// while the lid's underside and the rim's top meet in the cut plane.
TEST(KitFit, LidSeatsOnTheRimAloneWithTheClearanceUnderItsPlug) {
  for (const Kit& kit : Kits()) {
    SCOPED_TRACE(kit.name);
    const BoxParams& p = kit.params;
    const KitFigures k = MeasureKit(p);
    EXPECT_NEAR(k.PlugEnd - k.JointBottom, kit.clearance, 1e-12);
    for (bool hollow : {false, true}) {
      SCOPED_TRACE(hollow ? "hollow" : "solid");
      const Parts parts = Build(p, hollow);
      const double r = std::max(p.CornerRadius - p.Wall, 0.0);
      // Through the lip, on the middle of each side and on a corner.
      const double in = p.Wall * 0.25 - k.Clearance * 0.5;
      const Vec3 through[] = {
          {p.Size.x * 0.5 + in, 0, 0},
          {0, -(p.Size.y * 0.5 + in), 0},
          {p.Size.x * 0.5 - r + (r + in) * std::numbers::sqrt2 / 2,
           p.Size.y * 0.5 - r + (r + in) * std::numbers::sqrt2 / 2, 0}};
      const Vec3 up{0, 0, 1};
      for (const Vec3& q : through) {
        SCOPED_TRACE(Describe(q));
        const auto lid = Along(parts.lid, q, up);
        const auto bottom = Along(parts.bottom, q, up);
        const double end = Crossing(lid, k.JointBottom - 1, k.JointTop - 0.01);
        const double floor =
            Crossing(bottom, k.JointBottom - 0.01, k.JointTop - 0.01);
        EXPECT_NEAR(end - floor, kit.clearance, 1e-9);
        EXPECT_NEAR(floor, k.JointBottom, 1e-9);
      }
      // Beside the plug, over the rim: the lid above the cut, the bottom
      // below it, both to the plane.
      const Vec3 rim{p.Size.x * 0.5 + p.Wall - k.Rim * 0.5, 0, 0};
      EXPECT_NEAR(
          Crossing(Along(parts.lid, rim, up), k.JointTop - 1, k.JointTop + 1),
          k.JointTop, 1e-9);
      EXPECT_NEAR(Crossing(Along(parts.bottom, rim, up), k.JointTop - 1,
                           k.JointTop + 1),
                  k.JointTop, 1e-9);
    }
  }
}

// Floor, walls and top plate are Wall thick; the rim and the lip are as
// thick as MeasureKit says, where each is thinnest: the rim at the recess's
// wide end on the flat sides, the lip at the plug's narrow end, on its
// rounded corners when they are thinner.
TEST(KitFit, ThicknessesAreTheRecords) {
  for (const Kit& kit : Kits()) {
    SCOPED_TRACE(kit.name);
    const BoxParams& p = kit.params;
    const KitFigures k = MeasureKit(p);
    const Parts parts = Build(p, true);
    const double wall = p.Wall;
    const double zi = p.Size.z * 0.5;  // the inner space's top face
    const Vec3 up{0, 0, 1};
    const Vec3 x{1, 0, 0};
    const Vec3 y{0, 1, 0};

    EXPECT_NEAR(Thickness(parts.bottom, {}, up, -zi - wall - 1,
                          -zi - wall * 0.5, -zi + 1),
                wall, 1e-9)
        << "floor";
    EXPECT_NEAR(
        Thickness(parts.lid, {}, up, zi - 1, zi + wall * 0.5, zi + wall + 1),
        wall, 1e-9)
        << "top plate";
    const Vec3 low{0, 0, (k.JointBottom - zi) * 0.5};
    const Vec3 high{0, 0, (k.JointTop + zi) * 0.5};
    for (const Vec3& u : {x, y}) {
      const double half = u.x != 0 ? p.Size.x * 0.5 : p.Size.y * 0.5;
      SCOPED_TRACE(Describe(u));
      EXPECT_NEAR(Thickness(parts.bottom, low, u, half - 1, half + wall * 0.5,
                            half + wall + 1),
                  wall, 1e-9)
          << "bottom's wall";
      EXPECT_NEAR(Thickness(parts.lid, high, u, half - 1, half + wall * 0.5,
                            half + wall + 1),
                  wall, 1e-9)
          << "lid's wall";
    }

    // The ends of the joint, a hair inside it; which end is narrow depends
    // on the taper's sign.
    const double height = p.ClosingHeight;
    const bool widens = p.Taper >= 0;
    const Vec3 wide{
        0, 0,
        widens ? k.JointTop - height * 1e-10 : k.JointBottom + height * 1e-10};
    // The plug is narrowest at its end, the clearance above the recess's
    // narrow end, or at the recess's top.
    const Vec3 narrow{
        0, 0,
        widens ? k.PlugEnd + height * 1e-10 : k.JointTop - height * 1e-10};
    double rim = std::numeric_limits<double>::infinity();
    double lip = rim;
    for (const Vec3& u : {x, y}) {
      const double outside = (u.x != 0 ? p.Size.x : p.Size.y) * 0.5 + wall;
      rim =
          std::min(rim, Thickness(parts.bottom, wide, u, outside - wall * 0.49,
                                  outside - k.Rim * 0.5, outside + 1));
      const double half = outside - wall;
      lip = std::min(lip, Thickness(parts.lid, narrow, u, half - 1,
                                    half + k.Lip * 0.5, half + wall * 0.999));
    }
    EXPECT_NEAR(rim, k.Rim, 1e-9) << "rim";
    // On the corners, along the diagonal from the centre of the inner
    // space's rounding: through the lip's thinnest part.
    const double r = std::max(p.CornerRadius - wall, 0.0);
    const Vec3 centre{p.Size.x * 0.5 - r, p.Size.y * 0.5 - r, narrow.z};
    const Vec3 diagonal{std::numbers::sqrt2 / 2, std::numbers::sqrt2 / 2, 0};
    const double corner = Thickness(parts.lid, centre, diagonal, r - 1,
                                    r + k.Lip * 0.5, r + wall);
    EXPECT_NEAR(std::min(lip, corner), k.Lip, 1e-9) << "lip";
    EXPECT_GT(lip, corner) << "these corners are the lip's thinnest part";
  }
}

// ---------------------------------------------------------------------------
// The parts mesh to closed, oriented surfaces of the volumes they should
// have, and print at the heights MeasureKit gives

// Meshes the bottom as it stands and the lid turned over, as they print,
// and checks each file: closed and oriented, the volume within what the
// cells allow, and the printed height. The mesh lies within a fraction of
// a cell of the surface and loses volume mostly where it cuts the sharp
// edges: these records lose at most 0.4 % of the cell size times the outer
// box's surface, and the bound is a hundredth of it (a lip left out would
// be ten times that).
// One kit each, so that they run side by side.
class KitMesh : public ::testing::TestWithParam<Kit> {};

TEST_P(KitMesh, BothPartsAreClosedWithTheirVolumesAndHeights) {
  {
    const Kit& kit = GetParam();
    const BoxParams& p = kit.params;
    const KitFigures k = MeasureKit(p);
    for (bool hollow : {true, false}) {
      SCOPED_TRACE(hollow ? "hollow" : "solid");
      const Parts parts = Build(p, hollow);
      const testing::KitVolumes exact = testing::ExactKitVolumes(p, hollow);
      struct Part {
        const char* name;
        Solid solid;
        double volume;
        double height;
      };
      const Part printed[] = {
          {"bottom", parts.bottom, exact.bottom, k.BottomHeight},
          {"lid", TurnedOver(parts.lid), exact.lid, k.LidHeight},
      };
      const std::int64_t cells = 200;
      const Vec3 size{p.Size.x + 2 * p.Wall, p.Size.y + 2 * p.Wall,
                      p.Size.z + 2 * p.Wall};
      const double cell = std::max({size.x, size.y, size.z}) * 1.01 / cells;
      const double area =
          2 * (size.x * size.y + size.y * size.z + size.z * size.x);
      for (const Part& part : printed) {
        SCOPED_TRACE(part.name);
        testing::ScratchDir dir;
        const std::string path = dir / "part.stl";
        const auto r = ExportSTL(part.solid, cells, path,
                                 {.threads = 2, .progress = nullptr});
        ASSERT_TRUE(r.ok()) << r.error->Text();
        const testing::MeshReport report = testing::CheckMeshFile(path);
        EXPECT_TRUE(report.ok()) << report.Summary();
        EXPECT_NEAR(report.volume, part.volume, 0.01 * cell * area)
            << report.Summary();

        const testing::StlFile stl = testing::ReadStl(path);
        float lo = std::numeric_limits<float>::infinity();
        float hi = -lo;
        for (const testing::Record& rec : stl.records) {
          for (const auto& v : rec.vertex) {
            lo = std::min(lo, v[2]);
            hi = std::max(hi, v[2]);
          }
        }
        EXPECT_NEAR(hi - lo, part.height, cell);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kits, KitMesh, ::testing::ValuesIn(Kits()),
                         [](const ::testing::TestParamInfo<Kit>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// The figures and the checks

TEST(KitFigures, HeightsAndJointOfTheKitCommand) {
  // Size.z 100, Wall 3, BottomTopRatio 0.2, ClosingHeight 8: the closing's
  // centre at 30, the joint from 26 to 34.
  const KitFigures k = MeasureKit(testing::KitCommandParams());
  EXPECT_DOUBLE_EQ(k.JointBottom, 26);
  EXPECT_DOUBLE_EQ(k.JointTop, 34);
  // (1 - BottomTopRatio) Size.z + Wall + ClosingHeight / 2, and
  // BottomTopRatio Size.z + Wall + ClosingHeight / 2.
  EXPECT_DOUBLE_EQ(k.BottomHeight, 80 + 3 + 4);
  // The plug ends the clearance above the recess floor.
  EXPECT_DOUBLE_EQ(k.PlugEnd, 26 + 0.2);
  EXPECT_DOUBLE_EQ(k.LidHeight, 20 + 3 + 4 - 0.2);
  EXPECT_NEAR(k.Clearance, 0.2, 1e-15);
  // Margin 0.2 * 200 / 103 makes the recess 103 / 2 + 0.2 wide each way,
  // which leaves 53 - 51.7 of the wall.
  EXPECT_NEAR(k.Rim, 1.3, 1e-13);
  // The plug stands 1.5 out from the inner space's sharp corners' sides;
  // its own corners, rounded by 2 about centres 0.5 inside the inner
  // space's corner, leave 2 - sqrt(2) 0.5 on the diagonal.
  EXPECT_NEAR(k.Lip, 2 - std::numbers::sqrt2 * 0.5, 1e-13);
}

TEST(KitFigures, MarginForClearanceTakesTheSmallerGap) {
  // The larger side gets the smaller gap for a given Margin, since the
  // closing stands out from the inner space by the same amount on both.
  struct Case {
    const char* name;
    Vec3 size;
    double taper;
  };
  const Case cases[] = {
      {"wider in x", {100, 60, 50}, 0},
      {"wider in y", {40, 90, 50}, 0},
      {"widening", {100, 60, 50}, 0.2},
      {"narrowing", {100, 60, 50}, -0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxParams p = testing::KitCommandParams();
    p.Size = c.size;
    p.Taper = c.taper;
    p.Margin = MarginForClearance(p, 0.3);
    const KitFigures k = MeasureKit(p);
    EXPECT_NEAR(k.Clearance, 0.3, 1e-15);
    const double narrow = p.Wall - std::fabs(std::tan(c.taper) * 4);
    const double gap_x = (p.Size.x + narrow) * 0.5 * p.Margin / p.Size.x;
    const double gap_y = (p.Size.y + narrow) * 0.5 * p.Margin / p.Size.y;
    EXPECT_NEAR(std::min(gap_x, gap_y), 0.3, 1e-15);
    EXPECT_GT(std::max(gap_x, gap_y), 0.3);
  }
}

TEST(KitCheck, AcceptsTheKits) {
  for (const Kit& kit : Kits()) {
    for (bool hollow : {false, true}) {
      const MaybeError e = CheckKit(kit.params, hollow);
      EXPECT_FALSE(e.has_value()) << kit.name << ": " << e->Text();
    }
  }
}

TEST(KitCheck, RefusesWithOneLineNamingTheFieldAndTheFigure) {
  struct Case {
    const char* name;
    std::function<void(BoxParams&)> change;
    bool hollow;
    const char* text;  // "" when the record is accepted
  };
  const Case cases[] = {
      {"joint below the floor", [](BoxParams& p) { p.BottomTopRatio = 0.99; },
       false,
       "ClosingHeight 8 at BottomTopRatio 0.99 puts the joint's bottom at "
       "z = -53, below the inner space's floor at z = -50"},
      // Size.z 32: the joint from -16 to -8, and from 8 to 16.
      {"joint on the floor",
       [](BoxParams& p) {
         p.Size.z = 32;
         p.BottomTopRatio = 0.875;
       },
       true, ""},
      {"joint above the top", [](BoxParams& p) { p.BottomTopRatio = 0.01; },
       true,
       "ClosingHeight 8 at BottomTopRatio 0.01 puts the joint's top at z = 53, "
       "above the inner space's top at z = 50"},
      {"joint at the top",
       [](BoxParams& p) {
         p.Size.z = 32;
         p.BottomTopRatio = 0.125;
       },
       true, ""},
      {"NaN height", [](BoxParams& p) { p.ClosingHeight = kNaN; }, false,
       "ClosingHeight nan at BottomTopRatio 0.2 puts the joint's bottom at "
       "z = nan, below the inner space's floor at z = -50"},
      {"no rim", [](BoxParams& p) { p.Margin = 5; }, false,
       "Wall 3 leaves a rim -1.075 thick beside the recess (Margin 5, "
       "Taper 0)"},
      {"rim 0 thick",
       [](BoxParams& p) {
         p.Wall = 0;
         p.Margin = 0;
       },
       false,
       "Wall 0 leaves a rim 0 thick beside the recess (Margin 0, Taper 0)"},
      // A taper offset of 1.4 leaves the flat sides 0.8 of lip, but the
      // corners, rounded by 4 about the inner space's rounding by 1, none.
      {"no lip on the corners",
       [](BoxParams& p) {
         p.CornerRadius = 4;
         p.Taper = std::atan(1.4 / 4);
       },
       true,
       "Wall 3 leaves a lip -0.0624451 thick on the hollow lid (Taper "
       "0.336675, CornerRadius 4)"},
      {"a solid lid has no lip",
       [](BoxParams& p) {
         p.CornerRadius = 4;
         p.Taper = std::atan(1.3 / 4);
       },
       false, ""},
      // The rim is never thicker than the lip's flat sides: a taper offset
      // larger than the wall takes both, and the rim is told first.
      {"taper offset beyond the wall",
       [](BoxParams& p) {
         p.CornerRadius = 0;
         p.Taper = std::atan(3.2 / 4);
         p.Margin = 0;
       },
       true,
       "Wall 3 leaves a rim -0.1 thick beside the recess (Margin 0, Taper "
       "0.674741)"},
      {"negative clearance", [](BoxParams& p) { p.Margin = -0.1; }, false,
       "Margin -0.1 gives a clearance of -0.0515: the plug is larger than the "
       "recess"},
      {"no clearance", [](BoxParams& p) { p.Margin = 0; }, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxParams p = testing::KitCommandParams();
    c.change(p);
    const MaybeError e = CheckKit(p, c.hollow);
    EXPECT_EQ(e ? e->Text() : "", c.text);
  }
}

// ---------------------------------------------------------------------------
// The parts' fields, boxes and errors

TEST(KitParts, LidAndInnerSpace) {
  const BoxParams p = testing::KitCommandParams();
  const Result<Solid> lid = TopBox3D(p);
  ASSERT_TRUE(lid.ok());
  // Joined with the closing, the lid's box is still the outer box's.
  ExpectBox(lid.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase cases[] = {
      {{0, 0, 40}, -6},  // above the cut, nearer it than the top face
      {{0, 0, 30}, MeasureKit(p).PlugEnd - 30},  // nearer the plug's end
      {{0, 0, 33}, -1},                          // in the plug, 1 below the cut
      {{0, 0, 20}, MeasureKit(p).PlugEnd - 20},  // below the plug's end
      {{52, 0, 34.5}, -0.5},  // above the cut, beside the plug
      {{52, 0, 33}, 0.5},     // below the cut, beside the plug
  };
  for (const PointCase& c : cases) {
    EXPECT_EQ(lid.value.Distance(c.p), c.expected) << Describe(c.p);
  }

  const Result<Solid> inner = InnerSpace(p);
  ASSERT_TRUE(inner.ok());
  ExpectBox(inner.value.Bounds(), {-50, -50, -50}, {50, 50, 50});
  // CornerRadius 2 is less than Wall 3: the inner space's edges are sharp.
  EXPECT_DOUBLE_EQ(inner.value.Distance({51, 51, 0}), std::sqrt(2.0));
  BoxParams round = p;
  round.CornerRadius = 5;
  EXPECT_DOUBLE_EQ(InnerSpace(round).value.Distance({50, 50, 0}),
                   std::sqrt(8.0) - 2);

  const Result<Solid> hollow = HollowTopBox3D(p);
  ASSERT_TRUE(hollow.ok());
  EXPECT_DOUBLE_EQ(hollow.value.Distance({0, 0, 40}), 10);  // inside
  EXPECT_DOUBLE_EQ(hollow.value.Distance({0, 0, 51}), -1);  // the top plate
}

TEST(KitParts, TurnedOverIsHalfATurnAboutX) {
  const Solid lid = TopBox3D(testing::TaperedKitParams()).value;
  const Solid turned = TurnedOver(lid);
  const Box3& b = lid.Bounds();
  ExpectBox(turned.Bounds(), {b.min.x, -b.max.y, -b.max.z},
            {b.max.x, -b.min.y, -b.min.z});
  for (const Vec3& q :
       {Vec3{1, 2, 3}, Vec3{-51, 40, -17}, Vec3{50.9, -0.5, -12}}) {
    EXPECT_EQ(turned.Distance(q), lid.Distance({q.x, -q.y, -q.z}))
        << Describe(q);
  }
}

TEST(KitParts, FailAsTheBottomDoesWithNoSolid) {
  struct Case {
    const char* name;
    std::function<void(BoxParams&)> change;
    const char* lid;     // TopBox3D's error
    const char* hollow;  // the hollow parts'
  };
  const Case cases[] = {
      {"size", [](BoxParams& p) { p.Size.z = -6; }, "RoundedBox: size <= 0",
       "RoundedBox: size <= 0"},
      {"round before height",
       [](BoxParams& p) {
         p.CornerRadius = -1;
         p.ClosingHeight = 0;
       },
       "RoundedBox: round < 0", "RoundedBox: round < 0"},
      {"height", [](BoxParams& p) { p.ClosingHeight = 0; }, "height <= 0",
       "height <= 0"},
      // The walls make an outer box; there is no inner space.
      {"no inner space", [](BoxParams& p) { p.Size.x = 0; }, "",
       "RoundedBox: size <= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxParams p = testing::KitCommandParams();
    c.change(p);
    const Result<Solid> lid = TopBox3D(p);
    EXPECT_EQ(lid.ok() ? "" : lid.error->Text(), c.lid);
    EXPECT_EQ(static_cast<bool>(lid.value), lid.ok());
    for (const Result<Solid>& part :
         {HollowBottomBox3D(p), HollowTopBox3D(p)}) {
      ASSERT_FALSE(part.ok());
      EXPECT_EQ(part.error->Text(), c.hollow);
      EXPECT_FALSE(part.value);
    }
  }
}

}  // namespace
}  // namespace dorvik
