// The labels MakeKit makes: text cut into the lid's top plate and standing
// out of the bottom's walls, where the face's frame puts it, taking away
// or adding the text's area times the depth; and the designs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fonts/text_outlines.h"
#include "objects/design.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/mesh_check.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

// `n` en dashes, three bytes each: a label of n characters.
std::string Dashes(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "\u2013";
  return text;
}

Design KitDesign() {
  Design d;
  d.box = testing::SmallKitParams();
  d.lid = true;
  d.clearance = 0.2;
  return d;
}

// The area the text covers at the size given: the flattened contours'
// signed areas, added (the font's contours do not overlap).
double TextArea(const Design& d, const SetLabel& set) {
  const Result<Glyphs> g =
      MakeGlyphs(set.outlines, *d.label_size / set.cap_height, 0.01);
  EXPECT_TRUE(g.ok());
  double twice = 0;
  for (const std::vector<Vec2>& line : g.value.Polylines()) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      twice += line[k - 1].x * line[k].y - line[k].x * line[k - 1].y;
    }
  }
  return std::fabs(twice) * 0.5;
}

double MeshVolume(const Solid& part, std::int64_t cells) {
  testing::ScratchDir dir;
  const std::string path = dir / "part.stl";
  const auto r =
      ExportSTL(part, cells, path, {.threads = 2, .progress = nullptr});
  EXPECT_TRUE(r.ok()) << r.error->Text();
  const testing::MeshReport report = testing::CheckMeshFile(path);
  EXPECT_TRUE(report.ok()) << report.Summary();
  return report.volume;
}

TEST(LabelsTest, CutOrStandingTakeOrAddTheTextsAreaTimesTheDepth) {
  // Each part meshed closed and oriented, with and without its label.
  const Design plain = KitDesign();
  const Result<Kit> bare = MakeKit(plain, 300);
  ASSERT_TRUE(bare.ok()) << bare.error->Text();
  for (const char* wall :
       {"front:Nuts 42", "back:Nuts 42", "left:Nuts 42", "right:Nuts 42"}) {
    SCOPED_TRACE(wall);
    Design d = plain;
    d.label = "Screws M3";
    d.wall_label = wall;
    d.label_size = 6;
    d.label_depth = 0.8;
    ASSERT_FALSE(fonts::SetLabels(d));
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    const double cut = TextArea(d, d.label_set) * d.label_depth;
    const double standing = TextArea(d, d.wall_label_set) * d.label_depth;
    if (d.wall_label->starts_with("front")) {
      EXPECT_NEAR(
          MeshVolume(bare.value.lid, 200) - MeshVolume(kit.value.lid, 200), cut,
          0.03 * cut);
    }
    // The bare shell meshed on the labelled one's grid, whose box the
    // text widens, so that the meshes differ only at the text.
    const Solid shell = bare.value.shell;
    const Solid on_same_grid =
        FieldSolid(kit.value.shell.Bounds(),
                   [shell](const Vec3& q) { return shell.Distance(q); });
    EXPECT_NEAR(
        MeshVolume(kit.value.shell, 200) - MeshVolume(on_same_grid, 200),
        standing, 0.03 * standing);
  }
}

// The fields of the parts where the faces' frames put the text: the
// middle of an "I" centred at the label's place on the face, cut into the
// lid's top (turned over for printing) or standing out of the wall.
TEST(LabelsTest, TextStandsWhereItsFacesFrameSaysReadingFromOutside) {
  Design d = KitDesign();
  const BoxParams& p = d.box;
  d.label_size = 5;
  d.label_depth = 0.6;
  d.label_x = 20;
  d.label_y = 12;
  const double hx = p.Size.x / 2;
  const double hy = p.Size.y / 2;
  const double floor = -p.Size.z / 2;
  const double out = p.Wall + 0.3;  // halfway out of the standing text
  struct Case {
    const char* wall_label;
    Vec3 at;     // the label's place on the face, in the parts' frame
    Vec3 along;  // the face's x direction
  };
  const Case cases[] = {
      {"front:I", {-hx + 20, -hy - out, floor + 12}, {1, 0, 0}},
      {"back:I", {hx - 20, hy + out, floor + 12}, {-1, 0, 0}},
      {"left:I", {-hx - out, hy - 20, floor + 12}, {0, -1, 0}},
      {"right:I", {hx + out, -hy + 20, floor + 12}, {0, 1, 0}},
  };
  d.label.emplace("I");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wall_label);
    d.wall_label.emplace(c.wall_label);
    ASSERT_FALSE(fonts::SetLabels(d));
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    // In the stroke, and beside it along the face's x, and above it.
    EXPECT_LT(kit.value.shell.Distance(c.at), 0);
    const Vec3 beside{c.at.x + 3 * c.along.x, c.at.y + 3 * c.along.y, c.at.z};
    EXPECT_GT(kit.value.shell.Distance(beside), 0);
    EXPECT_GT(kit.value.shell.Distance({c.at.x, c.at.y, c.at.z + 4}), 0);
    // The lid's top, turned over: (x, y, z) printed at (x, -y, -z).
    const double top = p.Size.z / 2 + p.Wall;
    const Vec3 in_cut{-hx + 20, -(-hy + 12), -(top - 0.3)};
    EXPECT_GT(kit.value.lid.Distance(in_cut), 0);
    EXPECT_LT(kit.value.lid.Distance({in_cut.x + 3, in_cut.y, in_cut.z}), 0);
    EXPECT_LT(kit.value.lid.Distance({in_cut.x, in_cut.y, in_cut.z + 0.5}), 0);
  }
}

// A label the mesh may lose is made, with a warning: cut less deep, or
// standing out less, than one cell, or with letters whose strokes are
// narrower than one. The README's labels at 300 cells say nothing.
TEST(LabelsTest, WarnsOfALabelTheMeshMayLose) {
  struct Case {
    double depth;
    double size;
    std::int64_t cells;
    std::vector<std::string> warnings;
  };
  // The strokes' figure, which is the font's, is checked apart.
  const std::string thin = "its letters' strokes are ";
  const Case cases[] = {
      {0.6, 6, 300, {}},
      {0.4, 6, 200, {}},
      {1e-9,
       6,
       300,
       {"label (top): it is 1e-09 deep, less than one cell of 0.213333: the "
        "mesh may lose it",
        "wall label (front): it stands out 1e-09, less than one cell of "
        "0.213333: the mesh may lose it"}},
      {0.3,
       6,
       150,
       {"label (top): it is 0.3 deep, less than one cell of 0.426667: the "
        "mesh may lose it",
        "wall label (front): it stands out 0.3, less than one cell of "
        "0.426667: the mesh may lose it"}},
      {0.6, 0.1, 300, {"label (top): " + thin, "wall label (front): " + thin}},
  };
  for (const Case& c : cases) {
    Design d = KitDesign();
    d.label = "Screws M3";
    d.wall_label = "front:Nuts 42";
    d.label_depth = c.depth;
    d.label_size = c.size;
    ASSERT_FALSE(fonts::SetLabels(d));
    const Result<Kit> kit = MakeKit(d, c.cells);
    ASSERT_TRUE(kit.ok()) << kit.error->Text();
    std::vector<std::string> labels;
    for (const std::string& w : kit.value.warnings) {
      if (w.starts_with("label") || w.starts_with("wall label")) {
        labels.push_back(w);
      }
    }
    ASSERT_EQ(labels.size(), c.warnings.size()) << c.depth << " " << c.size;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (!c.warnings[i].ends_with(thin)) {
        EXPECT_EQ(labels[i], c.warnings[i]);
        continue;
      }
      // A bold face's strokes are about a fifth of its capitals' height.
      const std::size_t at = c.warnings[i].size();
      ASSERT_TRUE(labels[i].starts_with(c.warnings[i])) << labels[i];
      const double width = std::stod(labels[i].substr(at));
      EXPECT_GT(width, 0.1 * c.size) << labels[i];
      EXPECT_LT(width, 0.3 * c.size) << labels[i];
      EXPECT_TRUE(labels[i].ends_with(
          " wide, less than one cell of 0.213333: the mesh may lose them"))
          << labels[i];
    }
  }
}

TEST(LabelsTest, RefusesWhatCannotBePrinted) {
  struct Case {
    const char* what;
    void (*change)(Design&);
    std::string error;
  };
  const Case cases[] = {
      {"no lid", [](Design& d) { d.lid = false; },
       "label: the design makes no lid to cut it into"},
      {"not set", [](Design& d) { d.label_set = {}; },
       "label: 'Bolts' is not set in a font"},
      {"too deep", [](Design& d) { d.label_depth = 1.7; },
       "label_depth 1.7 is more than the top plate (Wall 2) less one nozzle "
       "line (0.4)"},
      {"no depth", [](Design& d) { d.label_depth = 0; },
       "label_depth 0 is not above 0"},
      // Standing out of a wall as far as the wall is thick at most: 1e20
      // left a part too large to mesh, refused only once it was empty.
      {"standing out too far",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "front:Bolts";
         d.label_depth = 2.01;
       },
       "label_depth 2.01 stands the wall label out more than the wall, 2"},
      {"no size", [](Design& d) { d.label_size = 0; },
       "label_size 0 is not above 0"},
      {"too large", [](Design& d) { d.label_size = 20; },
       "label: 'Bolts', 74.789 x 21.2324 at (30, 20), does not fit the lid's "
       "top plate, flat from (1, 1) to (59, 39)"},
      {"off the face", [](Design& d) { d.label_x = 55; },
       "label: 'Bolts', 37.3945 x 10.6162 at (55, 20), does not fit the lid's "
       "top plate, flat from (1, 1) to (59, 39)"},
      {"wall too small",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "left:Bolts";
         d.label_size = 11;
       },
       "wall_label: 'Bolts', 41.134 x 11.6778 at (20, 13), does not fit the "
       "left wall, flat from (1, 1) to (39, 25)"},
      {"no face",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "top:Bolts";
       },
       "wall_label: not FACE:TEXT with FACE front, back, left or right: "
       "'top:Bolts'"},
      // An opening in the label's face would cut it or stand in it: the
      // text's rectangle, 37.3945 x 10.6162 about its place, keeps one
      // nozzle line from every opening's outline.
      {"cut by a top opening",
       [](Design& d) {
         d.openings.push_back(
             {.face = Face::kTop, .x = 50, .y = 8, .diameter = 4});
         d.openings.push_back(
             {.face = Face::kTop, .x = 30, .y = 20, .diameter = 4});
       },
       "label (top): it overlaps opening 2 (top)"},
      {"beside a top opening",
       [](Design& d) {
         d.openings.push_back(
             {.face = Face::kTop, .x = 30, .y = 27.6, .diameter = 4});
       },
       "label (top): it leaves a strip 0.291896 to opening 1 (top), thinner "
       "than the nozzle 0.4"},
      {"cut by a wall opening",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "front:Bolts";
         d.openings.push_back(
             {.face = Face::kBack, .x = 30, .y = 10, .diameter = 4});
         d.openings.push_back({.face = Face::kFront,
                               .x = 15,
                               .y = 10,
                               .width = 4,
                               .height = 4,
                               .diameter = {}});
       },
       "wall label (front): it overlaps opening 2 (front)"},
      {"beside a wall opening",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "front:Bolts";
         d.openings.push_back({.face = Face::kFront,
                               .x = 52,
                               .y = 10,
                               .width = 6,
                               .height = 4,
                               .radius = 1,
                               .diameter = {}});
       },
       "wall label (front): it leaves a strip 0.302746 to opening 1 (front), "
       "thinner than the nozzle 0.4"},
      {"a board's socket",
       [](Design& d) {
         d.wall_label = "left:Bolts";
         d.board = Board{
             .size = {30, 20},
             .thickness = 1.6,
             .height = 4,
             .x = 15,
             .y = 10,
             .holes = {},
             .sockets = {
                 {.face = Face::kLeft, .x = 10, .width = 8, .height = 3}}};
       },
       "wall label (left): it overlaps board socket 1 (left)"},
      // Counted in characters, not bytes: 256 are the most (below).
      {"too many characters", [](Design& d) { d.label = Dashes(257); },
       "label: 257 characters, more than 256"},
      {"too many on a wall",
       [](Design& d) {
         d.label.reset();
         d.wall_label = "front:" + Dashes(300);
       },
       "wall_label: 300 characters, more than 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Design d = KitDesign();
    d.label = "Bolts";
    d.label_size = 10;
    ASSERT_FALSE(fonts::SetLabels(d));
    d.wall_label_set = d.label_set;
    c.change(d);
    const Result<Kit> kit = MakeKit(d, 300);
    ASSERT_FALSE(kit.ok());
    EXPECT_EQ(kit.error->Text(), c.error);
  }
  // As large as fits when no size is given; openings beside the labels
  // one line clear of them, or where they stand on other faces.
  Design d = KitDesign();
  d.label = "Bolts";
  d.wall_label = "left:Bolts";
  ASSERT_FALSE(fonts::SetLabels(d));
  EXPECT_TRUE(MakeKit(d, 300).ok());
  Design most = d;
  most.label = Dashes(256);
  ASSERT_FALSE(fonts::SetLabels(most));
  const Result<Kit> longest = MakeKit(most, 300);
  EXPECT_TRUE(longest.ok()) << longest.error->Text();
  Design farthest = d;
  farthest.label.reset();
  farthest.label_depth = farthest.box.Wall;
  ASSERT_FALSE(fonts::SetLabels(farthest));
  const Result<Kit> standing = MakeKit(farthest, 300);
  EXPECT_TRUE(standing.ok()) << standing.error->Text();
  d.label_size = 10;
  d.openings = {
      {.face = Face::kTop, .x = 30, .y = 27.75, .diameter = 4},
      {.face = Face::kFront, .x = 20, .y = 13, .diameter = 4},
      {.face = Face::kRight, .x = 20, .y = 13, .diameter = 4},
  };
  const Result<Kit> clear = MakeKit(d, 300);
  EXPECT_TRUE(clear.ok()) << clear.error->Text();
}

}  // namespace
}  // namespace dorvik
