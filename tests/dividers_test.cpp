// Compartments: dividers standing on the bottom's floor, of the widths
// asked for, joined to the floor and the walls without a seam, clear of
// the closed lid by the clearance; meshed closed with the volume they
// should add; and what cannot be made refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "objects/dividers.h"
#include "stl/export.h"
#include "support/kit_volumes.h"
#include "support/mesh_check.h"
#include "support/solid_expect.h"
#include "support/stl_file.h"

namespace dorvik {
namespace {

using objects_internal::DividerLayout;
using objects_internal::LayDividers;
using testing::Crossing;
using testing::Describe;
using testing::Steps;

// A parts box: 3 by 2 compartments under a snap lid. Its corners are
// rounded less than the wall, so that the inner space is a sharp box.
Design PartsBox() {
  Design d;
  d.box.Size = {90, 60, 30};
  d.box.Wall = 2.4;
  d.box.BottomTopRatio = 0.2;
  d.box.CornerRadius = 2;
  d.box.ClosingHeight = 6;
  d.clearance = 0.2;
  d.lid = true;
  d.dividers = std::array<std::int64_t, 2>{3, 2};
  d.divider_wall = 1.2;
  return d;
}

struct Closed {
  Solid bottom;
  Solid lid;
};

Closed Make(const Design& d) {
  const Result<Kit> kit = MakeKit(d, 300);
  EXPECT_TRUE(kit.ok()) << kit.error->Text();
  return {kit.value.shell, TurnedOver(kit.value.lid)};
}

// The compartments have the clear width asked for, measured across the
// bottom at mid-height of the lower compartments, and the centres given
// stand where they are given.
TEST(Dividers, CompartmentsHaveTheWidthsAskedFor) {
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "centres" : "counts");
    Design d = PartsBox();
    std::vector<double> want_x;  // the compartments' widths along x
    std::vector<double> want_y;
    if (listed) {
      d.dividers.reset();
      d.divider_x = {20, 50};
      d.divider_y = {25};
      want_x = {20 - 0.6, 30 - 1.2, 40 - 0.6};
      want_y = {25 - 0.6, 35 - 0.6};
    } else {
      want_x.assign(3, (90 - 2 * 1.2) / 3);
      want_y.assign(2, (60 - 1.2) / 2);
    }
    const Closed parts = Make(d);
    const double z = -10;
    const auto widths = [&](const Vec3& u, double half, double across) {
      // Walk from the -u wall to the +u wall along the line `across` off
      // the axis, and note each run outside the bottom.
      const Vec3 side{u.y, u.x, 0};
      const auto f = [&](double t) {
        return parts.bottom.Distance(
            {t * u.x + across * side.x, t * u.y + across * side.y, z});
      };
      std::vector<double> runs;
      double start = 0;
      bool out = false;
      double before = -half - 1;
      for (const double t : Steps(-half - 1, half + 1, 0.05)) {
        const bool now_out = f(t) >= 0;
        if (now_out != out) {
          const double edge = Crossing(f, before, t);
          if (now_out) start = edge;
          if (!now_out) runs.push_back(edge - start);
          out = now_out;
        }
        before = t;
      }
      return runs;
    };
    // Off the other dividers, through the middle of a compartment.
    const std::vector<double> along_x =
        widths({1, 0, 0}, 45, -30 + want_y[0] * 0.5);
    const std::vector<double> along_y =
        widths({0, 1, 0}, 30, -45 + want_x[0] * 0.5);
    ASSERT_EQ(along_x.size(), want_x.size());
    ASSERT_EQ(along_y.size(), want_y.size());
    for (std::size_t i = 0; i < want_x.size(); ++i) {
      EXPECT_NEAR(along_x[i], want_x[i], 1e-9) << "along x, " << i;
    }
    for (std::size_t i = 0; i < want_y.size(); ++i) {
      EXPECT_NEAR(along_y[i], want_y[i], 1e-9) << "along y, " << i;
    }
  }
}

// From below the floor up through a divider, and from outside the wall in
// along it, the bottom is one solid: no seam where a divider meets the
// floor or a wall. Its top stands the clearance below the joint's top.
TEST(Dividers, JoinTheFloorAndTheWallsWithoutASeam) {
  const Design d = PartsBox();
  const BoxParams record = KitRecord(d);
  const KitFigures k = MeasureKit(record);
  const Closed parts = Make(d);
  const DividerLayout layout = LayDividers(d, record);
  ASSERT_EQ(layout.x.size(), 2u);
  ASSERT_EQ(layout.y.size(), 1u);
  const double x = -45 + layout.x[0];
  const double floor = -15 - record.Wall;
  const double top = k.JointTop - k.Clearance;
  // Up the divider, off the other one.
  for (const double z : Steps(floor + 1e-3, top - 1e-3, 0.01)) {
    const Vec3 q{x, -20, z};
    if (!(parts.bottom.Distance(q) < 0)) {
      ADD_FAILURE() << "a gap up the divider at " << Describe(q);
      break;
    }
  }
  EXPECT_NEAR(Crossing(
                  [&](double z) {
                    return parts.bottom.Distance({x, -20, z});
                  },
                  top - 1, top + 1),
              top, 1e-9);
  // In from the front wall's outer face, below the joint.
  for (const double y : Steps(-30 - record.Wall + 1e-3, 0, 0.01)) {
    const Vec3 q{x, y, k.JointBottom - 1};
    if (!(parts.bottom.Distance(q) < 0)) {
      ADD_FAILURE() << "a gap along the divider at " << Describe(q);
      break;
    }
  }
}

// Closed, nothing of the lid comes within the clearance of a divider: a
// grid through each divider's upper part, and points the clearance out
// from its top and ends, lie outside the lid.
TEST(Dividers, StandTheClearanceClearOfTheClosedLid) {
  for (const bool snap : {false, true}) {
    SCOPED_TRACE(snap ? "snap" : "slip");
    Design d = PartsBox();
    if (snap) d.snap = 0.3;
    const BoxParams record = KitRecord(d);
    const KitFigures k = MeasureKit(record);
    const double c = k.Clearance * (1 - 1e-6);
    const Closed parts = Make(d);
    const DividerLayout layout = LayDividers(d, record);
    int near = 0;
    int checked = 0;
    const auto expect_clear = [&](const Vec3& q) {
      ++checked;
      if (!(parts.lid.Distance(q) > 0) && ++near <= 3) {
        ADD_FAILURE() << "the lid within the clearance at " << Describe(q);
      }
    };
    const double top = k.JointTop - k.Clearance;
    const double t = layout.wall * 0.5;
    for (const double cx : layout.x) {
      const double x = -45 + cx;
      const double end = 30 - k.Clearance;
      for (const double y : Steps(-end, end, 0.05)) {
        for (const double dx : Steps(-t, t, t / 4)) {
          expect_clear({x + dx, y, top + c});
          for (const double z : Steps(k.JointBottom, top, 0.05)) {
            expect_clear({x + dx, y, z});
          }
        }
      }
      for (const double z : Steps(k.JointBottom, top, 0.02)) {
        expect_clear({x, end + c, z});
        expect_clear({x, -end - c, z});
      }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_EQ(near, 0);
  }
}

// The bottom meshes closed and oriented, with the dividers' volume added:
// inside the inner space each is as wide as the space up to the joint's
// bottom, and the clearance short of the walls above it, and the two sets
// cross.
TEST(Dividers, BottomIsClosedWithTheDividersVolume) {
  const Design d = PartsBox();
  const BoxParams record = KitRecord(d);
  const KitFigures k = MeasureKit(record);
  const Result<Kit> kit = MakeKit(d, 300);
  ASSERT_TRUE(kit.ok());
  const double t = 1.2;
  const double low = k.JointBottom + 15;
  const double high = k.JointTop - k.Clearance - k.JointBottom;
  const double c = k.Clearance;
  const double added = 2 * t * (60 * low + (60 - 2 * c) * high) +
                       1 * t * (90 * low + (90 - 2 * c) * high) -
                       2 * t * t * (low + high);
  const double volume = testing::ExactKitVolumes(record, true).bottom + added;

  testing::ScratchDir dir;
  const std::string path = dir / "bottom.stl";
  const std::int64_t cells = 300;
  ASSERT_TRUE(ExportSTL(kit.value.shell, cells, path,
                        {.threads = 2, .progress = nullptr})
                  .ok());
  const testing::MeshReport report = testing::CheckMeshFile(path);
  EXPECT_TRUE(report.ok()) << report.Summary();
  const Vec3 size{90 + 4.8, 60 + 4.8, 30 + 4.8};
  const double cell = size.x * 1.01 / cells;
  const double area = 2 * (size.x * size.y + size.y * size.z + size.z * size.x);
  EXPECT_NEAR(report.volume, volume, 0.01 * cell * area) << report.Summary();
  EXPECT_LT(0.01 * cell * area, 0.5 * added);
}

// What cannot be made is refused before anything is meshed, with one line
// that names the dividers and the figure.
TEST(Dividers, RefusedWithOneLineNamingTheFigure) {
  struct Case {
    const char* name;
    std::function<void(Design&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"both forms", [](Design& d) { d.divider_x = {30}; },
       "dividers and divider_x or divider_y together: give one"},
      {"solid parts", [](Design& d) { d.hollow = false; },
       "dividers need hollow parts"},
      {"a wall of one line", [](Design& d) { d.divider_wall = 0.4; },
       "divider wall 0.4 is no thicker than one line of 0.4"},
      {"compartments narrower than the wall",
       [](Design& d) {
         d.dividers = std::array<std::int64_t, 2>{40, 1};
         d.divider_wall = 2;
       },
       "dividers along x: a compartment is 0.3 wide, narrower than the "
       "divider wall 2"},
      {"two centres too close",
       [](Design& d) {
         d.dividers.reset();
         d.divider_x = {30, 31};
       },
       "divider_x: a compartment is -0.2 wide, narrower than the divider "
       "wall 1.2"},
      {"a centre off the walls",
       [](Design& d) {
         d.dividers.reset();
         d.divider_y = {59.9};
       },
       "divider_y 1 at 59.9 is not on the flat part of the walls, from 0.6 "
       "to 59.4"},
      // Counted before they are laid out: a count is refused whole, the
      // most allowed goes on to be checked as laid.
      {"counts past the most",
       [](Design& d) {
         d.dividers = std::array<std::int64_t, 2>{INT64_MAX, INT64_MAX};
       },
       "dividers: more than 1000 dividers"},
      {"one past the most",
       [](Design& d) {
         d.dividers = std::array<std::int64_t, 2>{501, 502};
       },
       "dividers: more than 1000 dividers"},
      {"the most",
       [](Design& d) {
         d.dividers = std::array<std::int64_t, 2>{501, 501};
       },
       "dividers along x: a compartment is -1.01796 wide, narrower than the "
       "divider wall 1.2"},
      {"centres past the most",
       [](Design& d) {
         d.dividers.reset();
         d.divider_x.assign(600, 45);
         d.divider_y.assign(401, 30);
       },
       "divider_x and divider_y: more than 1000 dividers"},
      {"through a post",
       [](Design& d) {
         d.posts.push_back(
             {.x = 31, .y = 10, .height = 5, .diameter = 5, .hole = 2.5});
       },
       "dividers along x 1 at 29.8 crosses post 1"},
      {"against an opening in the front wall",
       [](Design& d) {
         Opening o;
         o.face = Face::kFront;
         o.x = 30;
         o.y = 10;
         o.width = 6;
         o.height = 4;
         d.openings.push_back(o);
       },
       "dividers along x 1 at 29.8 stands in opening 1 (front)"},
      {"over an opening in the floor",
       [](Design& d) {
         Opening o;
         o.face = Face::kFloor;
         o.x = 10;
         o.y = 30;
         o.diameter = 5;
         d.openings.push_back(o);
       },
       "dividers along y 1 at 30 stands in opening 1 (floor)"},
      {"under the board",
       [](Design& d) {
         Board b;
         b.size = {20, 20};
         b.thickness = 1.6;
         b.height = 5;
         b.x = 5;
         b.y = 20;
         d.board = b;
       },
       "a divider at y 30 crosses the board, from y 20 to 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Design d = PartsBox();
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok());
    EXPECT_EQ(kit.error->Text(), c.text);
  }
  // A rounded inner space narrows the walls' flat part by its rounding.
  Design round = PartsBox();
  round.box.CornerRadius = 5.4;
  round.dividers.reset();
  round.divider_x = {2};
  const Result<Kit> kit = MakeKit(round, 300);
  ASSERT_FALSE(kit.ok());
  EXPECT_EQ(kit.error->Text(),
            "divider_x 1 at 2 is not on the flat part of the walls, from 3.6 "
            "to 86.4");
}

}  // namespace
}  // namespace dorvik
