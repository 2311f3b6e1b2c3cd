// The design and the parts MakeKit makes of it: the same solids as the box
// model's own for what the box model makes, hollow by default with a lid,
// and the checks it adds.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "objects/box.h"
#include "objects/design.h"
#include "objects/features.h"
#include "params/fields.h"
#include "params/params_file.h"
#include "solid/field_program.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/mesh_check.h"
#include "tests/support/solid_expect.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

// Whether two solids have the same field, bit for bit, on a grid through
// their box and a little beyond.
void ExpectSameField(const Solid& a, const Solid& b) {
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  const Box3 box = b.Bounds();
  const Vec3 e = box.max - box.min;
  const int n = 24;
  int wrong = 0;
  for (int i = -1; i <= n + 1; ++i) {
    for (int j = -1; j <= n + 1; ++j) {
      for (int k = -1; k <= n + 1; ++k) {
        const Vec3 p{box.min.x + e.x * (i + 0.3) / n,
                     box.min.y + e.y * (j + 0.6) / n,
                     box.min.z + e.z * (k + 0.1) / n};
        if (a.Distance(p) != b.Distance(p) && ++wrong <= 3) {
          ADD_FAILURE() << "fields differ at " << p.x << ", " << p.y << ", "
                        << p.z;
        }
      }
    }
  }
}

Design KitDesign() {
  Design d;
  d.box = testing::KitCommandParams();
  d.box.Margin = 0;
  d.clearance = 0.2;
  return d;
}

// Unset, `hollow` follows the lid; set, it decides. The parts are the box
// model's, the lid turned over, and the clearance makes the Margin.
TEST(MakeKitTest, PartsAreTheBoxModelsHollowByDefaultWithALid) {
  struct Case {
    bool lid;
    std::optional<bool> hollow;
    bool hollow_parts;
  };
  const BoxParams p = testing::KitCommandParams();
  for (const Case& c :
       {Case{false, std::nullopt, false}, Case{true, std::nullopt, true},
        Case{false, true, true}, Case{true, false, false},
        Case{true, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(std::string(c.lid ? "lid" : "no lid") + ", hollow " +
                 (c.hollow ? (*c.hollow ? "true" : "false") : "unset"));
    Design d = KitDesign();
    d.lid = c.lid;
    d.hollow = c.hollow;
    EXPECT_EQ(IsHollow(d), c.hollow_parts);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    EXPECT_TRUE(kit.value.warnings.empty());
    ExpectSameField(kit.value.shell, c.hollow_parts ? HollowBottomBox3D(p).value
                                                    : BottomBox3D(p).value);
    if (!c.lid) {
      EXPECT_FALSE(kit.value.lid);
      continue;
    }
    ExpectSameField(kit.value.lid,
                    TurnedOver(c.hollow_parts ? HollowTopBox3D(p).value
                                              : TopBox3D(p).value));
  }
  // Without a clearance the Margin stands.
  Design d = KitDesign();
  d.clearance.reset();
  d.box.Margin = 0.5;
  EXPECT_EQ(KitRecord(d).Margin, 0.5);
  EXPECT_EQ(KitRecord(KitDesign()).Margin, p.Margin);
}

// The box model's refusals come first, the bottom's before the lid's, then
// the kit's; the bottom alone, solid, is not checked as a kit.
TEST(MakeKitTest, RefusalsInOrder) {
  struct Case {
    const char* what;
    void (*change)(Design&);
    std::string error;
  };
  const Case cases[] = {
      {"no closing", [](Design& d) { d.box.ClosingHeight = 0; }, "height <= 0"},
      {"negative radius", [](Design& d) { d.box.CornerRadius = -1; },
       "RoundedBox: round < 0"},
      {"negative clearance", [](Design& d) { d.clearance = -0.1; },
       "Margin -0.194175 gives a clearance of -0.1: the plug is larger than "
       "the recess"},
      {"no nozzle", [](Design& d) { d.nozzle = 0; }, "nozzle 0 is not above 0"},
      {"a wide nozzle", [](Design& d) { d.nozzle = 3.5; },
       "the wall is 3 thick, thinner than one line of the nozzle 3.5 (Wall "
       "3, Margin 0.38835, Taper 0)"},
      {"a thin rim", [](Design& d) { d.nozzle = 1.35; },
       "the rim beside the recess is 1.3 thick, thinner than one line of the "
       "nozzle 1.35 (Wall 3, Margin 0.38835, Taper 0)"},
      {"a thin lip", [](Design& d) { d.nozzle = 1.295; },
       "the lid's lip is 1.29289 thick, thinner than one line of the nozzle "
       "1.295 (Wall 3, Margin 0.38835, Taper 0)"},
      {"a 0.19 mm rim, which 300 cells would lose",
       [](Design& d) {
         d.box.Size = {60, 40, 30};
         d.box.Wall = 2;
         d.box.ClosingHeight = 6;
         d.clearance = 0.8;
       },
       "the rim beside the recess is 0.187097 thick, thinner than one line "
       "of the nozzle 0.4 (Wall 2, Margin 1.54839, Taper 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Design d = KitDesign();
    d.lid = true;
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok());
    EXPECT_EQ(kit.error->Text(), c.error);
  }
  Design bottom = KitDesign();
  bottom.clearance = -0.1;
  EXPECT_TRUE(MakeKit(bottom, 300).ok());
  // A wall's label is a feature: the solid bottom that carries one is
  // checked as a kit's.
  bottom.wall_label = "front:Bolts";
  const Result<Kit> labelled = MakeKit(bottom, 300);
  ASSERT_FALSE(labelled.ok());
  EXPECT_EQ(labelled.error->Text(),
            "Margin -0.194175 gives a clearance of -0.1: the plug is larger "
            "than the recess");
}

// Thin walls, rims and lips are made, with a warning of each below two
// lines of the nozzle or two cells of the mesh; the bottom alone, solid,
// has no rim to warn of.
TEST(MakeKitTest, WarnsOfWhatPrintsThin) {
  struct Case {
    bool lid;
    double nozzle;
    std::int64_t cells;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {true, 0.4, 300, {}},
      {false, 0.4, 10, {}},
      {true,
       0.7,
       300,
       {"the rim beside the recess is 1.3 thick, less than two lines of 0.7",
        "the lid's lip is 1.29289 thick, less than two lines of 0.7"}},
      {true,
       0.4,
       80,
       {"the rim beside the recess is 1.3 thick, less than two cells of "
        "1.325: the mesh may lose it",
        "the lid's lip is 1.29289 thick, less than two cells of 1.325: the "
        "mesh may lose it"}},
      {true,
       0.4,
       30,
       {"the wall is 3 thick, less than two cells of 3.53333: the mesh may "
        "lose it",
        "the rim beside the recess is 1.3 thick, less than two cells of "
        "3.53333: the mesh may lose it",
        "the lid's lip is 1.29289 thick, less than two cells of 3.53333: the "
        "mesh may lose it"}},
  };
  for (const Case& c : cases) {
    Design d = KitDesign();
    d.lid = c.lid;
    d.nozzle = c.nozzle;
    const Result<Kit> kit = MakeKit(d, c.cells);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    EXPECT_EQ(kit.value.warnings, c.warnings) << c.cells << " cells";
  }
}

// A lid whose plug has less than a quarter of a nozzle line of gap round
// it (at 0, none) is made, with a warning that it may not go on; the gap
// is the record's, set by the clearance or by the margin, and without a
// lid nothing goes on.
TEST(MakeKitTest, WarnsOfALidThatMayNotGoOn) {
  struct Case {
    bool lid;
    std::optional<double> clearance;
    double margin;
    double nozzle;
    std::string warning;
  };
  const std::string none;
  const Case cases[] = {
      {true, 0, 0, 0.4,
       "the clearance round the lid's plug is 0, less than 0.1 (a quarter of "
       "a line of 0.4): the lid may not go on"},
      {true, 0.09, 0, 0.4,
       "the clearance round the lid's plug is 0.09, less than 0.1 (a quarter "
       "of a line of 0.4): the lid may not go on"},
      {true, 0.1, 0, 0.4, none},
      {true, 0.2, 0, 0.4, none},
      {true, 0.12, 0, 0.6,
       "the clearance round the lid's plug is 0.12, less than 0.15 (a "
       "quarter of a line of 0.6): the lid may not go on"},
      {true, std::nullopt, 0, 0.4,
       "the clearance round the lid's plug is 0, less than 0.1 (a quarter of "
       "a line of 0.4): the lid may not go on"},
      {true, std::nullopt, 0.3, 0.4, none},
      {false, 0, 0, 0.4, none},
  };
  for (const Case& c : cases) {
    Design d = KitDesign();
    d.lid = c.lid;
    d.hollow = true;
    d.clearance = c.clearance;
    d.box.Margin = c.margin;
    d.nozzle = c.nozzle;
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    const std::vector<std::string> expected =
        c.warning.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{c.warning};
    EXPECT_EQ(kit.value.warnings, expected)
        << c.clearance.value_or(-1) << " " << c.margin;
  }
}

// The same warning of many posts or openings is one line, naming them by
// runs of numbers, five runs at most; what names no numbered feature, and
// a feature warned of alone, keep their lines.
TEST(MakeKitTest, FeaturesWarnedOfAlikeShareALine) {
  struct Case {
    std::vector<std::string> warnings;
    std::vector<std::string> lines;
  };
  const std::string thin =
      ": its wall is 0.6 thick, less than two lines of 0.4";
  const std::string coarse =
      ": its wall is 0.6 thick, less than two cells of 1";
  const Case cases[] = {
      {{"the wall is 1 thick", "post 1" + thin, "post 1" + coarse,
        "post 2" + thin, "post 2" + coarse, "post 3" + thin, "snap 1: x"},
       {"the wall is 1 thick", "posts 1-3" + thin, "posts 1-2" + coarse,
        "snap 1: x"}},
      // Another figure, another line; a feature alone keeps its own.
      {{"post 1" + thin, "post 2: its wall is 0.7 thick", "post 3" + thin},
       {"posts 1, 3" + thin, "post 2: its wall is 0.7 thick"}},
      {{"post 1" + thin, "post 3" + thin, "post 4" + thin, "post 6" + thin,
        "post 8" + thin, "post 9" + thin, "post 11" + thin, "post 13" + thin,
        "post 14" + thin},
       {"posts 1, 3-4, 6, 8-9, 11 and 2 more" + thin}},
      // Openings on one face share a line, and the board's posts theirs.
      {{"opening 1 (top): a strip beside it is 0.5 wide",
        "opening 2 (front): a strip beside it is 0.5 wide",
        "opening 3 (top): a strip beside it is 0.5 wide",
        "board socket 1 (left): a strip beside it is 0.5 wide",
        "board socket 2 (left): a strip beside it is 0.5 wide",
        "the post under board hole 1" + thin,
        "the post under board hole 2" + thin, "post 1" + thin},
       {"openings 1, 3 (top): a strip beside it is 0.5 wide",
        "opening 2 (front): a strip beside it is 0.5 wide",
        "board sockets 1-2 (left): a strip beside it is 0.5 wide",
        "the posts under board holes 1-2" + thin, "post 1" + thin}},
      {{"posts 1: a", "post x: a", "post : a", "postal 1: a", "postal 1: a",
        "post 1234567890: a", "post 1234567880: a"},
       {"posts 1: a", "post x: a", "post : a", "postal 1: a", "postal 1: a",
        "post 1234567890: a", "post 1234567880: a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(objects_internal::GroupWarnings(c.warnings), c.lines);
  }

  // 999 thin posts: two lines, not 1998.
  Design d = KitDesign();
  d.lid = true;
  d.box.Size = {150, 150, 30};
  for (int i = 0; i < 999; ++i) {
    const int row = i / 33;
    const int column = i % 33;
    d.posts.push_back({.x = 2.5 + 4.5 * column,
                       .y = 2.5 + 4.5 * row,
                       .height = 5,
                       .diameter = 1.2,
                       .hole = 0});
  }
  const Result<Kit> kit = MakeKit(d, 300);
  ASSERT_TRUE(kit.ok()) << kit.error->Text();
  const std::vector<std::string> expected = {
      "posts 1-999: its wall is 0.6 thick, less than two lines of 0.4",
      "posts 1-999: its wall is 0.6 thick, less than two cells of 0.52: the "
      "mesh may lose it"};
  EXPECT_EQ(kit.value.warnings, expected);
}

// ---------------------------------------------------------------------------
// Openings

// Where each face's frame lies: its origin and its x, y and depth
// directions in the closed box's frame.
TEST(FacePointTest, EachFacesFrame) {
  BoxParams b;
  b.Size = {60, 40, 30};
  struct Case {
    Face face;
    Vec3 at;
  };
  // (1, 2, 3) in each face's frame: 1 along, 2 up or across, 3 out.
  for (const Case& c :
       {Case{Face::kFront, {-29, -23, -13}}, Case{Face::kBack, {29, 23, -13}},
        Case{Face::kLeft, {-33, 19, -13}}, Case{Face::kRight, {33, -19, -13}},
        Case{Face::kFloor, {-29, -18, -18}},
        Case{Face::kTop, {-29, -18, 18}}}) {
    SCOPED_TRACE(FaceName(c.face));
    EXPECT_EQ(FaceNamed(FaceName(c.face)), c.face);
    const Vec3 p = FacePoint(b, c.face, 1, 2, 3);
    EXPECT_EQ(p.x, c.at.x);
    EXPECT_EQ(p.y, c.at.y);
    EXPECT_EQ(p.z, c.at.z);
  }
  EXPECT_FALSE(FaceNamed("bottom"));
}

// A small kit with an opening in every face: below the joint, across it
// (a cable notch in both parts), within it, in the floor, and a vent
// pattern in the top.
Design OpeningsDesign() {
  Design d;
  d.box.Size = {60, 40, 30};
  d.box.Wall = 2.4;
  d.box.CornerRadius = 2;
  d.box.BottomTopRatio = 0.2;
  d.box.ClosingHeight = 6;
  d.clearance = 0.2;
  d.lid = true;
  const auto rect = [](Face f, double x, double y, double w, double h,
                       double r) {
    Opening o;
    o.face = f;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    o.radius = r;
    return o;
  };
  const auto circle = [](Face f, double x, double y, double diameter) {
    Opening o;
    o.face = f;
    o.x = x;
    o.y = y;
    o.diameter = diameter;
    return o;
  };
  Opening vents = rect(Face::kTop, 30, 20, 2, 14, 1);
  vents.count = {5, 1};
  vents.pitch = {4, 0};
  d.openings = {
      rect(Face::kFront, 20, 8, 12, 11, 1), rect(Face::kBack, 30, 24, 8, 9, 2),
      circle(Face::kLeft, 20, 15, 8),       circle(Face::kRight, 20, 24, 4),
      rect(Face::kFloor, 30, 20, 10, 6, 3), vents};
  // A post against the front wall, behind the front opening: no opening
  // may cut it.
  d.posts = {{.x = 20, .y = 2.2, .height = 10, .diameter = 4, .hole = 2}};
  return d;
}

// One copy of an opening in its face's frame, as the test sees it.
struct Outline {
  double x, y, half_x, half_y, radius;
  // The rounded rectangle's field at (u, v) of the face's frame.
  double Distance(double u, double v) const {
    const double qx = std::fabs(u - x) - (half_x - radius);
    const double qy = std::fabs(v - y) - (half_y - radius);
    const double out = std::hypot(std::fmax(qx, 0), std::fmax(qy, 0));
    return out + std::fmin(std::fmax(qx, qy), 0) - radius;
  }
};

std::vector<Outline> Outlines(const Opening& o) {
  const double hx = o.diameter ? *o.diameter / 2 : o.width / 2;
  const double hy = o.diameter ? *o.diameter / 2 : o.height / 2;
  const double r = o.diameter ? *o.diameter / 2 : o.radius;
  std::vector<Outline> all;
  const auto nx = static_cast<double>(o.count[0]);
  const auto ny = static_cast<double>(o.count[1]);
  for (std::int64_t j = 0; j < o.count[1]; ++j) {
    for (std::int64_t i = 0; i < o.count[0]; ++i) {
      const auto fi = static_cast<double>(i);
      const auto fj = static_cast<double>(j);
      all.push_back({o.x + (fi - (nx - 1) / 2) * o.pitch[0],
                     o.y + (fj - (ny - 1) / 2) * o.pitch[1], hx, hy, r});
    }
  }
  return all;
}

struct ClosedKit {
  Solid bottom;
  Solid lid;
  // Inside either part.
  bool Inside(const Vec3& p) const {
    return bottom.Distance(p) < 0 || lid.Distance(p) < 0;
  }
};

ClosedKit Closed(const Design& d) {
  const Result<Kit> kit = MakeKit(d, 300);
  EXPECT_TRUE(kit.ok()) << kit.error->Text();
  return {kit.value.shell, TurnedOver(kit.value.lid)};
}

// A point inside each copy's prism, all through the face, is in no part;
// a point of the face just beside it, near the inner surface and near the
// outer one, is in one.
TEST(OpeningsTest, EachCutsThroughItsFaceAndNoWider) {
  const Design d = OpeningsDesign();
  const ClosedKit kit = Closed(d);
  const double w = d.box.Wall;
  for (std::size_t n = 0; n < d.openings.size(); ++n) {
    const Opening& o = d.openings[n];
    SCOPED_TRACE("opening " + std::to_string(n + 1));
    for (const Outline& c : Outlines(o)) {
      const double ix = c.half_x - 0.05;
      const double iy = c.half_y - 0.05;
      const double core_x = c.half_x - c.radius;
      const double core_y = c.half_y - c.radius;
      const Vec2 inside[] = {
          {0, 0},   {ix, 0},          {-ix, 0},          {0, iy},
          {0, -iy}, {core_x, core_y}, {-core_x, core_y}, {core_x, -core_y}};
      for (const Vec2& q : inside) {
        // From the inner surface (the post behind the front opening stands
        // beyond it) to beyond the outer one.
        for (int k = 0; k <= 20; ++k) {
          const double depth = (w + 0.5) * k / 20;
          const Vec3 p = FacePoint(d.box, o.face, c.x + q.x, c.y + q.y, depth);
          EXPECT_FALSE(kit.Inside(p)) << testing::Describe(p);
        }
      }
      const double bx = c.half_x + 0.05;
      const double by = c.half_y + 0.05;
      for (const Vec2& q :
           {Vec2{bx, 0}, Vec2{-bx, 0}, Vec2{0, by}, Vec2{0, -by}}) {
        for (double depth : {0.1 * w, 0.9 * w}) {
          const Vec3 p = FacePoint(d.box, o.face, c.x + q.x, c.y + q.y, depth);
          EXPECT_TRUE(kit.Inside(p)) << testing::Describe(p);
        }
      }
    }
  }
}

// On a grid through the closed box, the parts with openings and without
// them differ only within an opening's outline, no farther than a wall
// from its face: an opening cuts no other face and nothing beside it.
TEST(OpeningsTest, CutNothingElse) {
  const Design d = OpeningsDesign();
  Design plain = d;
  plain.openings.clear();
  const ClosedKit cut = Closed(d);
  const ClosedKit whole = Closed(plain);
  const Box3 box = whole.bottom.Bounds();
  const Vec3 e = box.max - box.min;
  const int n = 60;
  int changed = 0;
  int stray = 0;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      for (int k = 0; k <= n; ++k) {
        const Vec3 p{box.min.x + e.x * (i + 0.37) / n,
                     box.min.y + e.y * (j + 0.61) / n,
                     box.min.z + e.z * (k + 0.13) / n};
        const bool bottom =
            (cut.bottom.Distance(p) < 0) != (whole.bottom.Distance(p) < 0);
        const bool lid =
            (cut.lid.Distance(p) < 0) != (whole.lid.Distance(p) < 0);
        if (!bottom && !lid) continue;
        ++changed;
        bool within = false;
        for (const Opening& o : d.openings) {
          // The point in the face's frame: the frame is a rigid motion.
          const Vec3 origin = FacePoint(d.box, o.face, 0, 0, 0);
          const auto along = [&](double x, double y, double z) {
            const Vec3 a = FacePoint(d.box, o.face, x, y, z) - origin;
            const Vec3 q = p - origin;
            return a.x * q.x + a.y * q.y + a.z * q.z;
          };
          const double u = along(1, 0, 0);
          const double v = along(0, 1, 0);
          const double depth = along(0, 0, 1);
          for (const Outline& c : Outlines(o)) {
            within =
                within || (c.Distance(u, v) <= 1e-9 && depth >= -d.box.Wall &&
                           depth <= 2 * d.box.Wall);
          }
        }
        if (!within && ++stray <= 3) {
          ADD_FAILURE() << "changed outside every opening "
                        << testing::Describe(p);
        }
      }
    }
  }
  EXPECT_GT(changed, 100);
  // The post behind the front opening is whole where the opening's prism
  // reaches into the inner space.
  for (int k = 0; k < 19; ++k) {
    const double z = -14.5 + 0.5 * k;
    for (const Vec2 q :
         {Vec2{-10, -19.5}, Vec2{-10.9, -19.3}, Vec2{-9.1, -19.3}}) {
      EXPECT_LT(cut.bottom.Distance({q.x, q.y, z}), 0) << z;
    }
  }
  EXPECT_EQ(stray, 0);
}

// Both parts with every kind of opening mesh to closed, oriented surfaces,
// each smaller than the part without them.
TEST(OpeningsTest, PartsMeshClosed) {
  Design plain = OpeningsDesign();
  plain.openings.clear();
  const Result<Kit> cut = MakeKit(OpeningsDesign(), 120);
  const Result<Kit> whole = MakeKit(plain, 120);
  ASSERT_TRUE(cut.ok() && whole.ok());
  const std::pair<Solid, Solid> parts[] = {{cut.value.shell, whole.value.shell},
                                           {cut.value.lid, whole.value.lid}};
  for (const auto& [part, without] : parts) {
    testing::ScratchDir dir;
    ASSERT_TRUE(
        ExportSTLFiles({{part, dir / "cut.stl"}, {without, dir / "whole.stl"}},
                       120, {.threads = 2, .progress = nullptr})
            .ok());
    const testing::MeshReport report = testing::CheckMeshFile(dir / "cut.stl");
    EXPECT_TRUE(report.ok()) << report.Summary();
    EXPECT_LT(report.volume,
              testing::CheckMeshFile(dir / "whole.stl").volume - 10);
  }
}

// Each refusal names the opening, by its number and face, and the figure;
// the fixture's front opening is number 1, the one added number 2.
TEST(OpeningsTest, RefusedWithOneLineNamingTheOpening) {
  Design base = OpeningsDesign();
  base.openings.resize(1);
  const auto add = [](Face f, double x, double y, double w, double h) {
    return [=](Design& d) {
      Opening o;
      o.face = f;
      o.x = x;
      o.y = y;
      o.width = w;
      o.height = h;
      d.openings.push_back(o);
      return &d.openings.back();
    };
  };
  struct Case {
    std::function<void(Design&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[&](Design& d) { add(Face::kBack, 20, 8, 0, 4)(d); },
       "opening 2 (back): width 0 and height 4 are not both above 0"},
      {[&](Design& d) { add(Face::kBack, 20, 8, 4, 4)(d)->radius = 2.5; },
       "opening 2 (back): radius 2.5 is not from 0 to half the width and the "
       "height"},
      {[&](Design& d) { add(Face::kBack, 20, 8, 4, 4)(d)->diameter = -1; },
       "opening 2 (back): diameter -1 is not above 0"},
      {[&](Design& d) {
         d.box.CornerRadius = 3;
         add(Face::kLeft, 1.5, 8, 2, 2)(d);
       },
       "opening 2 (left): it spans x 0.5 to 2.5, y 7 to 9, not wholly on the "
       "flat part of the face, x 0.6 to 39.4, y 0.6 to 29.4"},
      {[&](Design& d) { add(Face::kLeft, 1.3, 8, 2, 2)(d); },
       "opening 2 (left): it spans x 0.3 to 2.3, y 7 to 9, leaving a strip "
       "0.3 to the face's edge, thinner than the nozzle 0.4"},
      {[&](Design& d) { add(Face::kFront, 40, 18.8, 4, 4)(d); },
       "opening 2 (front): it spans y 16.8 to 20.8, leaving a strip 0.2 to "
       "the joint at y = 21, thinner than the nozzle 0.4"},
      {[&](Design& d) { add(Face::kFront, 40, 28.9, 4, 4)(d); },
       "opening 2 (front): it spans x 38 to 42, y 26.9 to 30.9, not wholly "
       "on the flat part of the face, x 0 to 60, y 0 to 30"},
      {[&](Design& d) { add(Face::kFront, 20, 15.7, 4, 4)(d); },
       "opening 2 (front): it leaves a strip 0.2 to opening 1 (front), thinner "
       "than the nozzle 0.4"},
      {[&](Design& d) { add(Face::kFront, 20, 10, 4, 4)(d); },
       "opening 2 (front): it overlaps opening 1 (front)"},
      {[&](Design& d) {
         Opening* o = add(Face::kTop, 30, 20, 2, 4)(d);
         o->count = {3, 1};
         o->pitch = {2.2, 0};
       },
       "opening 2 (top): pitch 2.2 along x leaves a strip 0.2 between its "
       "copies, thinner than the nozzle 0.4"},
      {[&](Design& d) {
         add(Face::kTop, 30, 20, 2, 4)(d)->count = {1, 0};
       },
       "opening 2 (top): count along y 0 is not at least 1"},
      {[&](Design& d) {
         Opening* o = add(Face::kTop, 30, 20, 0.5, 0.5)(d);
         o->count = {40, 30};
         o->pitch = {1, 1};
       },
       "opening 2 (top): the openings make more than 1000 holes"},
      // Through solid parts, on any face, an opening would be a blind
      // pocket.
      {[&](Design& d) { d.hollow = false; },
       "opening 1 (front): openings in a wall need hollow parts"},
      {[&](Design& d) {
         d.hollow = false;
         d.openings.clear();
         add(Face::kFloor, 30, 20, 4, 4)(d);
       },
       "opening 1 (floor): openings in the floor need hollow parts"},
      {[&](Design& d) {
         d.hollow = false;
         d.openings.clear();
         add(Face::kTop, 30, 20, 4, 4)(d);
       },
       "opening 1 (top): openings in the top need hollow parts"},
      {[&](Design& d) {
         d.lid = false;
         d.openings.clear();
         add(Face::kRight, 20, 8, 4, 4)(d);
       },
       "opening 1 (right): openings in a wall need hollow parts"},
      {[&](Design& d) {
         d.lid = false;
         d.hollow = true;
         add(Face::kTop, 30, 20, 4, 4)(d);
       },
       "opening 2 (top): the design makes no lid"},
      {[&](Design& d) { add(Face::kRight, NAN, 8, 4, 4)(d); },
       "opening 2 (right): its place nan, 8 is not finite"},
  };
  for (const Case& c : cases) {
    Design d = base;
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok()) << c.error;
    EXPECT_EQ(kit.error->Text(), c.error);
  }
  // The fixture itself is accepted, and warns of nothing at its nozzle.
  const Result<Kit> kit = MakeKit(OpeningsDesign(), 300);
  ASSERT_TRUE(kit.ok()) << kit.error->Text();
  EXPECT_TRUE(kit.value.warnings.empty()) << kit.value.warnings.front();
}

// ---------------------------------------------------------------------------
// Boards and posts

Opening ParseOpeningOrDie(const char* text) {
  const Result<Opening> o = params::ParseOpening(text);
  EXPECT_TRUE(o.ok()) << text;
  return o.value;
}

Design Example(const char* name) {
  Design d;
  std::int64_t cells = 0;
  const MaybeError e = params::ReadParamsFile(
      std::string(DORVIK_SOURCE_DIR "/examples/params/") + name,
      params::DesignFields(d, cells, Design{}, 300));
  EXPECT_FALSE(e) << e->Text();
  return d;
}

const char* const kBoardExamples[] = {"arduino-uno.toml",
                                      "raspberry-pi-4.toml"};

// Each socket's rectangle, grown by a little less than the clearance, passes
// through the wall it faces, through every part; each post stands under its
// hole on the floor, its wall whole and its screw hole open down to the
// floor, and its top where the board's underside is.
TEST(BoardTest, SocketsPassThroughAndPostsStandUnderTheHoles) {
  for (const char* name : kBoardExamples) {
    SCOPED_TRACE(name);
    const Design d = Example(name);
    ASSERT_TRUE(d.board);
    const Board& b = *d.board;
    const ClosedKit kit = Closed(d);
    const Vec3 half{d.box.Size.x / 2, d.box.Size.y / 2, d.box.Size.z / 2};
    const double w = d.box.Wall;
    const double top = b.height + b.thickness;
    for (const BoardSocket& s : b.sockets) {
      SCOPED_TRACE(FaceName(s.face));
      const bool along_x = s.face == Face::kFront || s.face == Face::kBack;
      // The socket's centre along its edge and its bottom, in the closed
      // box's frame.
      const double along = along_x ? -half.x + b.x + s.x : -half.y + b.y + s.x;
      const double bottom = -half.z + top + s.z;
      const double grow = b.socket_clearance - 0.01;
      // The points within `grow` of the socket's rectangle.
      int outside = 0;
      for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
          const double a =
              along - s.width / 2 - grow + (s.width + 2 * grow) * i / 10;
          const double z = bottom - grow + (s.height + 2 * grow) * j / 10;
          const double da = std::fabs(a - along) - s.width / 2;
          const double dz = std::fabs(z - bottom - s.height / 2) - s.height / 2;
          if (std::hypot(std::fmax(da, 0), std::fmax(dz, 0)) > grow) continue;
          for (int k = 0; k <= 8; ++k) {
            // From just inside the inner face to just beyond the outer one.
            const double out = -0.2 + (w + 0.4) * k / 8;
            Vec3 p;
            switch (s.face) {
              case Face::kFront:
                p = {a, -half.y - out, z};
                break;
              case Face::kBack:
                p = {a, half.y + out, z};
                break;
              case Face::kLeft:
                p = {-half.x - out, a, z};
                break;
              default:
                p = {half.x + out, a, z};
                break;
            }
            EXPECT_FALSE(kit.Inside(p)) << testing::Describe(p);
            ++outside;
          }
        }
      }
      EXPECT_GE(outside, 9 * 9 * 9);
    }
    for (const BoardHole& h : b.holes) {
      const double x = -half.x + b.x + h.x;
      const double y = -half.y + b.y + h.y;
      const double floor = -half.z;
      const double screw = h.post_hole.value_or(b.post_hole) / 2;
      // The post is twice as wide as the board's hole.
      const double outer = h.diameter;
      for (int k = 0; k < 8; ++k) {
        const double angle = k * 0.785398;
        const double c = std::cos(angle);
        const double sn = std::sin(angle);
        for (int j = 0; j <= 10; ++j) {
          const double z = floor + 0.05 + (b.height - 0.1) * j / 10;
          const double wall = (screw + outer) / 2;
          const double open = screw - 0.05;
          EXPECT_LT(kit.bottom.Distance({x + wall * c, y + wall * sn, z}), 0);
          EXPECT_GT(kit.bottom.Distance({x + open * c, y + open * sn, z}), 0);
          EXPECT_GT(kit.bottom.Distance(
                        {x + (outer + 0.05) * c, y + (outer + 0.05) * sn, z}),
                    0);
        }
        const double mid = (screw + outer) / 2;
        EXPECT_LT(kit.bottom.Distance(
                      {x + mid * c, y + mid * sn, floor + b.height - 0.02}),
                  0);
        EXPECT_GT(kit.bottom.Distance(
                      {x + mid * c, y + mid * sn, floor + b.height + 0.02}),
                  0);
      }
      // The hole stops at the floor, which stays whole under it.
      EXPECT_LT(kit.bottom.Distance({x, y, floor - w / 2}), 0);
    }
  }
}

// Every example makes both parts, meshed closed and oriented, and warns of
// nothing at its own cells.
TEST(BoardTest, ExamplesMeshClosed) {
  for (const char* name : kBoardExamples) {
    SCOPED_TRACE(name);
    const Result<Kit> kit = MakeKit(Example(name), 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    EXPECT_TRUE(kit.value.warnings.empty()) << kit.value.warnings.front();
    testing::ScratchDir dir;
    ASSERT_TRUE(ExportSTLFiles({{kit.value.shell, dir / "bottom.stl"},
                                {kit.value.lid, dir / "lid.stl"}},
                               100, {.threads = 2, .progress = nullptr})
                    .ok());
    for (const char* part : {"bottom.stl", "lid.stl"}) {
      const testing::MeshReport report = testing::CheckMeshFile(dir / part);
      EXPECT_TRUE(report.ok()) << part << ": " << report.Summary();
    }
  }
}

// The refusals of boards and posts, each naming the board, the post or the
// board's hole or socket, and the figure.
TEST(BoardTest, RefusedWithOneLineNamingTheFeature) {
  const Design uno = Example("arduino-uno.toml");
  const auto post = [](double x, double y, double h, double d, double hole) {
    return Post{.x = x, .y = y, .height = h, .diameter = d, .hole = hole};
  };
  struct Case {
    std::function<void(Design&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](Design& d) { d.hollow = false; },
       "board: a board needs hollow parts"},
      {[](Design& d) { d.board->x = 10; },
       "board: it spans x 10 to 78.6, y 3 to 56.3, not within the floor, 78 x "
       "60"},
      {[](Design& d) { d.board->height = 28.4; },
       "board: its top face at 30 above the floor is not below the inner "
       "height 30"},
      {[](Design& d) { d.board->thickness = 0; },
       "board: size 68.6 x 53.3, thickness 0 and height 6 are not all above "
       "0"},
      {[](Design& d) { d.board->holes[1].x = 70; },
       "board hole 2: diameter 3.2 at 70, 50.8 is not a hole within the "
       "board"},
      {[](Design& d) { d.board->sockets[0].face = Face::kFloor; },
       "board socket 1 (floor): a socket faces a wall"},
      {[](Design& d) { d.board->sockets[1].x = 55; },
       "board socket 2 (left): it spans x -5 to 9, y 6.6 to 19.5, not wholly "
       "on the flat part of the face, x 0 to 60, y 0 to 30"},
      {[](Design& d) { d.board->sockets[1].x = 16; },
       "board socket 2 (left): it overlaps board socket 1 (left)"},
      {[](Design& d) { d.board->holes[0].post_hole = 6.2; },
       "the post under board hole 1: diameter 6.4 round a hole of 6.2 "
       "leaves a wall 0.1 thick, thinner than the nozzle 0.4"},
      {[&](Design& d) { d.posts = {post(40, 30, 5, 0, 0)}; },
       "post 1: height 5, diameter 0 and hole 0 at 40, 30 are not a post"},
      {[&](Design& d) { d.posts = {post(1, 30, 5, 4, 2)}; },
       "post 1: it spans x -1 to 3, y 28 to 32, not within the floor, 78 x "
       "60"},
      {[&](Design& d) { d.posts = {post(40, 30, 30, 4, 2)}; },
       "post 1: height 30 is not below the inner height 30"},
      {[&](Design& d) { d.posts = {post(40, 30, 5, 3, 2.5)}; },
       "post 1: diameter 3 round a hole of 2.5 leaves a wall 0.25 thick, "
       "thinner than the nozzle 0.4"},
      {[&](Design& d) {
         d.posts = {post(40, 30, 5, 4, 2)};
         d.openings = {ParseOpeningOrDie("floor:40,33,6x6")};
       },
       "post 1: it stands on opening 1 (floor)"},
      {[&](Design& d) {
         d.posts = {post(40, 30, 5, 4, 2)};
         d.openings = {ParseOpeningOrDie("floor:40,34.2,6x4")};
       },
       "post 1: it leaves a strip 0.2 to opening 1 (floor), thinner than the "
       "nozzle 0.4"},
      {[&](Design& d) {
         d.board.reset();
         d.hollow = false;
         d.posts = {post(40, 30, 5, 4, 2)};
       },
       "post 1: posts need hollow parts"},
      // The board's four posts count: 996 more are the most, checked one
      // by one; 997 are refused whole.
      {[&](Design& d) { d.posts.assign(996, post(1, 30, 5, 4, 2)); },
       "post 1: it spans x -1 to 3, y 28 to 32, not within the floor, 78 x "
       "60"},
      {[&](Design& d) { d.posts.assign(997, post(1, 30, 5, 4, 2)); },
       "the post under board hole 4: the design stands more than 1000 "
       "posts"},
  };
  for (const Case& c : cases) {
    Design d = uno;
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok()) << c.error;
    EXPECT_EQ(kit.error->Text(), c.error);
  }
}

// Runs `f` on a thread of its own whose stack is `bytes`, as small as a
// WebAssembly build's, and waits for it.
void OnSmallStack(std::size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const auto run = [](void* work) -> void* {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run,
                           const_cast<std::function<void()>*>(&f)),
            0);
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// As many posts, holes and dividers as a design may have: making the parts,
// compiling their fields, evaluating and dropping them walk the shape graph
// no deeper than a small stack allows, so the features must not be joined
// one after another.
TEST(MakeKitTest, MostFeaturesFitASmallStack) {
  Design many_posts;
  many_posts.box.Size = {200, 125, 20};
  many_posts.box.Wall = 2;
  many_posts.box.ClosingHeight = 5;
  many_posts.box.BottomTopRatio = 0.5;
  many_posts.clearance = 0.3;
  many_posts.lid = true;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 25; ++j) {
      many_posts.posts.push_back({.x = 2.5 + 5 * i,
                                  .y = 2.5 + 5 * j,
                                  .height = 5,
                                  .diameter = 1.2,
                                  .hole = 0});
    }
  }
  Opening vents;
  vents.face = Face::kTop;
  vents.x = 100;
  vents.y = 62.5;
  vents.diameter = 1;
  vents.count = {40, 25};
  vents.pitch = {5, 5};
  many_posts.openings = {vents};

  Design many_dividers;
  many_dividers.box.Size = {2004, 2004, 20};
  many_dividers.box.Wall = 2;
  many_dividers.box.ClosingHeight = 5;
  many_dividers.box.BottomTopRatio = 0.5;
  many_dividers.clearance = 0.3;
  many_dividers.lid = true;
  many_dividers.dividers = {{501, 501}};
  many_dividers.divider_wall = 1;

  for (const Design* d : {&many_posts, &many_dividers}) {
    OnSmallStack(std::size_t{64} * 1024, [d] {
      Result<Kit> kit = MakeKit(*d, 100);
      ASSERT_TRUE(kit.ok()) << kit.error->Text();
      for (const Solid* part : {&kit.value.shell, &kit.value.lid}) {
        solid_internal::FieldProgram program(*part);
        const Box3 box = part->Bounds();
        program.Restrict(box);
        const std::size_t n = solid_internal::FieldProgram::kLanes;
        std::vector<double> x(n);
        std::vector<double> y(n);
        std::vector<double> z(n);
        std::vector<double> distance(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double t = static_cast<double>(i) / static_cast<double>(n);
          x[i] = box.min.x + (box.max.x - box.min.x) * t;
          y[i] = box.min.y + (box.max.y - box.min.y) * (1 - t);
          z[i] = box.min.z + (box.max.z - box.min.z) * 0.3;
        }
        program.Distances(x.data(), y.data(), z.data(), distance.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_EQ(distance[i], part->Distance({x[i], y[i], z[i]}));
        }
      }
    });
  }
}

}  // namespace
}  // namespace dorvik
