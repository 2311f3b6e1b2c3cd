// The snap: a bead round the lid's lip and a groove in the bottom's recess
// wall. Seated, the parts share no point; lifted until the bead's crest
// reaches the wall above the groove, they overlap by the snap's depth
// there and only where the bead is; neither profile leans past 45 degrees
// as its part prints; the parts mesh closed with the volume they should
// have; and what cannot hold is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "objects/snap.h"
#include "stl/export.h"
#include "support/kit_volumes.h"
#include "support/mesh_check.h"
#include "support/solid_expect.h"
#include "support/stl_file.h"

namespace dorvik {
namespace {

using objects_internal::MeasureSnap;
using objects_internal::SnapBead;
using objects_internal::SnapProfile;
using testing::Crossing;
using testing::Describe;
using testing::Steps;

// A small box whose rim leaves room for a groove: 2.4 walls, the clearance
// 0.2, rounded corners or sharp ones.
Design SnapDesign(double radius, std::optional<double> snap) {
  Design d;
  d.box.Size = {60, 40, 30};
  d.box.Wall = 2.4;
  d.box.BottomTopRatio = 0.3;
  d.box.CornerRadius = radius;
  d.box.ClosingHeight = 6;
  d.clearance = 0.2;
  d.lid = true;
  d.snap = snap;
  return d;
}

struct Closed {
  Solid bottom;
  Solid lid;  // in the closed box's frame, seated
};

Closed Make(const Design& d) {
  const Result<Kit> kit = MakeKit(d, 300);
  EXPECT_TRUE(kit.ok()) << kit.error->Text();
  // Turning over is its own inverse.
  return {kit.value.shell, TurnedOver(kit.value.lid)};
}

Solid Lifted(const Solid& s, double by) {
  return Transform(s, TranslationMatrix({0, 0, by}));
}

// The four seated kits: with and without a snap, rounded and sharp.
struct Record {
  const char* name;
  Design design;
};

std::vector<Record> Records() {
  return {{"snap, rounded", SnapDesign(3, 0.3)},
          {"snap, sharp", SnapDesign(0, 0.3)},
          {"slip, rounded", SnapDesign(3, std::nullopt)},
          {"slip, sharp", SnapDesign(0, std::nullopt)}};
}

// Calls visit on a grid through the closed box, and finer through the
// joint across the +x and -y walls and a corner.
void ForPointsThroughTheJoint(const Design& d,
                              const std::function<void(const Vec3&)>& visit) {
  const BoxParams& p = d.box;
  const KitFigures k = MeasureKit(KitRecord(d));
  const Vec3 h{p.Size.x * 0.5 + p.Wall, p.Size.y * 0.5 + p.Wall,
               p.Size.z * 0.5 + p.Wall};
  const int n = 40;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      for (int m = 0; m <= n; ++m) {
        visit({-h.x + 2 * h.x * (i + 0.37) / n, -h.y + 2 * h.y * (j + 0.61) / n,
               -h.z + 2 * h.z * (m + 0.13) / n});
      }
    }
  }
  const double step = 0.013;
  for (const double z : Steps(k.JointBottom - 0.2, k.JointTop + 0.2, step)) {
    for (const double s : Steps(-0.2, p.Wall + 0.2, step)) {
      for (double t : {-0.3, 0.0, 0.21}) {
        visit({p.Size.x * 0.5 + s, t * p.Size.y, z});
        visit({t * p.Size.x, -(p.Size.y * 0.5 + s), z});
      }
      const double c = p.CornerRadius * 0.3;
      visit({p.Size.x * 0.5 + s - c, p.Size.y * 0.5 + s - c, z});
    }
  }
}

TEST(SnapFit, SeatedPartsShareNoPoint) {
  for (const Record& r : Records()) {
    SCOPED_TRACE(r.name);
    const Closed parts = Make(r.design);
    int both = 0;
    ForPointsThroughTheJoint(r.design, [&](const Vec3& q) {
      if (parts.bottom.Distance(q) < 0 && parts.lid.Distance(q) < 0 &&
          ++both <= 3) {
        ADD_FAILURE() << "inside both " << Describe(q);
      }
    });
    EXPECT_EQ(both, 0);
  }
}

// Seated, the bead sits in its groove with the clearance all round: in the
// plane through the middle of each flat side, every point of the lid's
// outer surface from the plug's end to the cut is the clearance from the
// bottom in every direction.
TEST(SnapFit, SeatedTheBeadKeepsTheClearanceAllRound) {
  for (double radius : {3.0, 0.0}) {
    const Design d = SnapDesign(radius, 0.3);
    SCOPED_TRACE("radius " + std::to_string(radius));
    const BoxParams record = KitRecord(d);
    const KitFigures k = MeasureKit(record);
    const Closed parts = Make(d);
    int near = 0;
    int checked = 0;
    for (const Vec3 u : {Vec3{1, 0, 0}, Vec3{0, -1, 0}}) {
      const double half = (u.x != 0 ? d.box.Size.x : d.box.Size.y) * 0.5;
      for (const double z : Steps(k.PlugEnd + 1e-3, k.JointTop - 1e-3, 0.004)) {
        const auto lid = [&](double t) {
          return parts.lid.Distance({t * u.x, t * u.y, z});
        };
        const double t = Crossing(lid, half + 0.3, half + d.box.Wall - 0.05);
        for (int a = -30; a <= 30; ++a) {
          const double angle = a * std::numbers::pi / 60;
          const double r = k.Clearance * (1 - 1e-6);
          const double out = t + r * std::cos(angle);
          const Vec3 q{out * u.x, out * u.y, z + r * std::sin(angle)};
          ++checked;
          if (parts.bottom.Distance(q) < 0 && ++near <= 3) {
            ADD_FAILURE() << "the bottom within the gap of the lid at "
                          << Describe(q);
          }
        }
      }
    }
    EXPECT_GT(checked, 50000);
    EXPECT_EQ(near, 0);
  }
}

// Lifted until the crest's lower edge is level with the groove's top, the
// crest stands the snap's depth into the recess wall on every flat side,
// and every point inside both parts lies in the bead.
TEST(SnapFit, LiftedTheBeadStandsTheDepthIntoTheWall) {
  for (double depth : {0.3, 0.15}) {
    for (double radius : {3.0, 0.0}) {
      const Design d = SnapDesign(radius, depth);
      SCOPED_TRACE("depth " + std::to_string(depth) + ", radius " +
                   std::to_string(radius));
      const BoxParams record = KitRecord(d);
      const SnapProfile snap = MeasureSnap(record, depth);
      const double lift = snap.groove_top - (snap.middle - snap.crest);
      const Closed seated = Make(d);
      const Solid lid = Lifted(seated.lid, lift);
      const Solid bead = Lifted(SnapBead(record, depth), lift);

      const double z = snap.middle + lift;
      for (const Vec3 u :
           {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}}) {
        SCOPED_TRACE(Describe(u));
        const double half = (u.x != 0 ? d.box.Size.x : d.box.Size.y) * 0.5;
        const auto along = [&](const Solid& s) {
          return [&s, u, z](double t) {
            return s.Distance({t * u.x, t * u.y, z});
          };
        };
        // The wall above the groove, from the recess outward; the crest,
        // from the lip outward.
        const double wall =
            Crossing(along(seated.bottom), half + 0.2, half + d.box.Wall - 0.1);
        const double crest =
            Crossing(along(lid), half + 0.1, half + d.box.Wall);
        EXPECT_NEAR(crest - wall, depth, 1e-6);
      }

      int both = 0;
      int outside_bead = 0;
      ForPointsThroughTheJoint(d, [&](const Vec3& q0) {
        const Vec3 q{q0.x, q0.y, q0.z + lift};
        if (seated.bottom.Distance(q) < 0 && lid.Distance(q) < 0) {
          ++both;
          if (!(bead.Distance(q) < 0) && ++outside_bead <= 3) {
            ADD_FAILURE() << "in both parts but not in the bead "
                          << Describe(q);
          }
        }
      });
      EXPECT_GT(both, 0);
      EXPECT_EQ(outside_bead, 0);
    }
  }
}

// As each part prints (the bottom upright, the lid turned over), the
// surfaces of the groove and of the bead face down by no more than 45
// degrees: the field's gradient on them, their outward normal, has z of at
// least -cos 45.
TEST(SnapFit, NeitherProfileLeansPast45Degrees) {
  const Design d = SnapDesign(3, 0.3);
  const BoxParams record = KitRecord(d);
  const SnapProfile snap = MeasureSnap(record, 0.3);
  const Result<Kit> kit = MakeKit(d, 300);
  ASSERT_TRUE(kit.ok());
  const double e = 1e-6;
  const auto normal_z = [e](const Solid& s, const Vec3& q) {
    const double gx =
        s.Distance({q.x + e, q.y, q.z}) - s.Distance({q.x - e, q.y, q.z});
    const double gy =
        s.Distance({q.x, q.y + e, q.z}) - s.Distance({q.x, q.y - e, q.z});
    const double gz =
        s.Distance({q.x, q.y, q.z + e}) - s.Distance({q.x, q.y, q.z - e});
    return gz / std::sqrt(gx * gx + gy * gy + gz * gz);
  };
  int checked = 0;
  const double reach = snap.groove_top - snap.middle;
  for (const double f : Steps(-0.999, 0.999, 0.01)) {
    const double z = snap.middle + reach * f;
    for (const Vec3 u : {Vec3{1, 0, 0}, Vec3{0, 1, 0}}) {
      SCOPED_TRACE(Describe(u) + " at z " + std::to_string(z));
      const double half = (u.x != 0 ? d.box.Size.x : d.box.Size.y) * 0.5;
      // The bottom's surface beyond the plug's face: the recess wall or the
      // groove; the lid's outermost surface there: its lip or the bead.
      const auto bottom = [&](double t) {
        return kit.value.shell.Distance({t * u.x, t * u.y, z});
      };
      const double b =
          Crossing(bottom, half + 0.5 * record.Wall, half + record.Wall - 0.05);
      EXPECT_GE(normal_z(kit.value.shell, {b * u.x, b * u.y, z}),
                -std::numbers::sqrt2 / 2 - 1e-6);
      ++checked;
      // The lid turned over: (x, y, z) to (x, -y, -z); the groove reaches
      // below the plug's end.
      if (z <= MeasureKit(record).PlugEnd + 1e-3) continue;
      const auto lid = [&](double t) {
        return kit.value.lid.Distance({t * u.x, -t * u.y, -z});
      };
      const double l = Crossing(lid, half + 0.3, half + record.Wall - 0.05);
      EXPECT_GE(normal_z(kit.value.lid, {l * u.x, -l * u.y, -z}),
                -std::numbers::sqrt2 / 2 - 1e-6);
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

// The volume a trapezoid of depth p, crest 2 h and flanks H adds round a
// rounded rectangle of perimeter `perimeter`: the footprint offset by u
// gains perimeter u + pi u^2, integrated up the profile.
double RingVolume(double perimeter, double p, double h, double flank) {
  const double area = p * (2 * h + flank);
  const double squares = p * p * (2 * h + 2 * flank / 3);
  return perimeter * area + std::numbers::pi * squares;
}

TEST(SnapMesh, PartsAreClosedWithTheBeadAndTheGroovesVolumes) {
  const Design d = SnapDesign(3, 0.3);
  const BoxParams record = KitRecord(d);
  const SnapProfile snap = MeasureSnap(record, 0.3);
  const Result<Kit> kit = MakeKit(d, 300);
  ASSERT_TRUE(kit.ok());
  const testing::KitVolumes slip = testing::ExactKitVolumes(record, true);
  const double r = record.CornerRadius;
  const double plug = 2 * (record.Size.x + record.Wall) +
                      2 * (record.Size.y + record.Wall) -
                      (8 - 2 * std::numbers::pi) * r;
  const double g = (snap.gap_x + snap.gap_y) * 0.5;
  const double p = g + 0.3;
  const double bead = RingVolume(plug, p, snap.crest, snap.flank);
  // The groove starts at the recess wall, g out from the plug.
  const double groove = RingVolume(plug + 2 * std::numbers::pi * g, p,
                                   snap.crest + snap.widen, snap.flank);

  const std::int64_t cells = 300;
  const Vec3 size{record.Size.x + 2 * record.Wall,
                  record.Size.y + 2 * record.Wall,
                  record.Size.z + 2 * record.Wall};
  const double cell = size.x * 1.01 / cells;
  const double area = 2 * (size.x * size.y + size.y * size.z + size.z * size.x);
  struct Part {
    const char* name;
    Solid solid;
    double volume;
  };
  const Part parts[] = {{"bottom", kit.value.shell, slip.bottom - groove},
                        {"lid", kit.value.lid, slip.lid + bead}};
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    testing::ScratchDir dir;
    const std::string path = dir / "part.stl";
    const auto made =
        ExportSTL(part.solid, cells, path, {.threads = 2, .progress = nullptr});
    ASSERT_TRUE(made.ok()) << made.error->Text();
    const testing::MeshReport report = testing::CheckMeshFile(path);
    EXPECT_TRUE(report.ok()) << report.Summary();
    // The bound of the kit's own meshes: a bead or a groove left out would
    // miss it twice over.
    EXPECT_NEAR(report.volume, part.volume, 0.01 * cell * area)
        << report.Summary();
    EXPECT_LT(0.01 * cell * area, 0.5 * std::min(bead, groove));
  }
}

// What cannot be made or cannot hold is refused before anything is
// meshed, in one line that names the snap and the figure.
TEST(SnapCheck, RefusesWithOneLineNamingTheFigure) {
  struct Case {
    const char* name;
    std::function<void(Design&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"no depth", [](Design& d) { d.snap = 0; }, "snap 0 is not above 0"},
      {"tapered", [](Design& d) { d.box.Taper = 0.1; },
       "snap 0.3 needs a closing without taper (Taper 0.1)"},
      {"a rim too thin for the groove", [](Design& d) { d.box.Wall = 2; },
       "snap 0.3 with clearance 0.2 leaves 0.293548 of the 0.796774 rim "
       "behind its groove, no more than one line of 0.4"},
      {"a wide nozzle", [](Design& d) { d.nozzle = 0.6; },
       "snap 0.3 with clearance 0.2 leaves 0.492308 of the 0.996154 rim "
       "behind its groove, no more than one line of 0.6"},
      {"a closing too short to hold it",
       [](Design& d) { d.box.ClosingHeight = 1.8; },
       "snap 0.3 leaves 0.207872 of recess wall above its groove "
       "(ClosingHeight 1.8), less than 0.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Design d = SnapDesign(3, 0.3);
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok());
    EXPECT_EQ(kit.error->Text(), c.text);
  }
  // Below two lines behind the groove, or two cells of bead, it warns,
  // after the kit's own warnings of its rim and its lip.
  const Result<Kit> thin = MakeKit(SnapDesign(3, 0.3), 100);
  ASSERT_TRUE(thin.ok());
  // Each warning a line of its own, without a line end.
  const std::string two_cells =
      ", less than two cells of 0.648: the mesh may "
      "lose it";
  const std::vector<std::string> expected = {
      std::string("the rim beside the recess is 0.996154 thick") + two_cells,
      std::string("the lid's lip is 0.702944 thick, less than two lines of "
                  "0.4"),
      std::string("the lid's lip is 0.702944 thick") + two_cells,
      std::string("snap 0.3: the rim behind its groove is 0.492308, less "
                  "than two lines of 0.4"),
      std::string("snap 0.3: its bead stands 0.5 out") + two_cells};
  EXPECT_EQ(thin.value.warnings, expected);
}

}  // namespace
}  // namespace dorvik
