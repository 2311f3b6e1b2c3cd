#include "solid/glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fonts/text_outlines.h"

namespace dorvik {
namespace {

// The winding number of the closed polylines about p, by the angles they
// turn through as seen from p: another way than the shape's ray.
int WindingByAngles(const std::vector<std::vector<Vec2>>& polylines,
                    const Vec2& p) {
  double turned = 0;
  for (const std::vector<Vec2>& line : polylines) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      const double a = std::atan2(line[k - 1].y - p.y, line[k - 1].x - p.x);
      const double b = std::atan2(line[k].y - p.y, line[k].x - p.x);
      double d = b - a;
      if (d > std::numbers::pi) d -= 2 * std::numbers::pi;
      if (d < -std::numbers::pi) d += 2 * std::numbers::pi;
      turned += d;
    }
  }
  return static_cast<int>(std::lround(turned / (2 * std::numbers::pi)));
}

// The distance from p to the nearest segment of the polylines, each tried.
double NearestByEverySegment(const std::vector<std::vector<Vec2>>& polylines,
                             const Vec2& p) {
  double best = INFINITY;
  for (const std::vector<Vec2>& line : polylines) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      const Vec2 a = line[k - 1];
      const Vec2 b = line[k];
      const double dx = b.x - a.x;
      const double dy = b.y - a.y;
      double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
      t = std::fmin(1, std::fmax(0, t));
      best = std::fmin(best,
                       std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
    }
  }
  return best;
}

Glyphs Text(const std::string& text, double cap_height, double tolerance) {
  const Result<fonts::TextOutlines> set =
      fonts::SetText(fonts::kDefaultFont, text);
  EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error->Text());
  const double scale = cap_height / set.value.cap_height;
  const Result<Glyphs> glyphs =
      MakeGlyphs(set.value.outlines, scale, tolerance);
  EXPECT_TRUE(glyphs.ok()) << (glyphs.ok() ? "" : glyphs.error->Text());
  return glyphs.value;
}

OutlineContour Square(double x0, double y0, double side, bool clockwise) {
  OutlineContour c{{x0, y0}, {}};
  const Vec2 corners[3] = {
      {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
  for (int k = 0; k < 3; ++k) {
    c.segments.push_back(
        {OutlineSegment::Kind::kLine, {}, {}, corners[clockwise ? 2 - k : k]});
  }
  return c;
}

// A ring of a cubic circle in a square with quadratic corners, and two
// squares that overlap turning the same way (their overlap inside, as the
// nonzero rule has it, where the even-odd rule would leave a hole) beside
// two that turn opposite ways (their overlap a hole).
Outlines Drawn() {
  Outlines o;
  OutlineContour outer{{10, 0}, {}};
  const auto quad = [](Vec2 c, Vec2 e) {
    return OutlineSegment{OutlineSegment::Kind::kQuadratic, c, {}, e};
  };
  outer.segments = {{OutlineSegment::Kind::kLine, {}, {}, {90, 0}},
                    quad({100, 0}, {100, 10}),
                    {OutlineSegment::Kind::kLine, {}, {}, {100, 90}},
                    quad({100, 100}, {90, 100}),
                    {OutlineSegment::Kind::kLine, {}, {}, {10, 100}},
                    quad({0, 100}, {0, 90}),
                    {OutlineSegment::Kind::kLine, {}, {}, {0, 10}},
                    quad({0, 0}, {10, 0})};
  o.contours.push_back(outer);
  // A circle of radius 30 about (50, 50), clockwise, in four cubics.
  constexpr double kArm = 0.5522847498 * 30;
  OutlineContour circle{{80, 50}, {}};
  const auto cubic = [](Vec2 a, Vec2 b, Vec2 e) {
    return OutlineSegment{OutlineSegment::Kind::kCubic, a, b, e};
  };
  circle.segments = {cubic({80, 50 - kArm}, {50 + kArm, 20}, {50, 20}),
                     cubic({50 - kArm, 20}, {20, 50 - kArm}, {20, 50}),
                     cubic({20, 50 + kArm}, {50 - kArm, 80}, {50, 80}),
                     cubic({50 + kArm, 80}, {80, 50 + kArm}, {80, 50})};
  o.contours.push_back(circle);
  o.contours.push_back(Square(120, 0, 40, false));
  o.contours.push_back(Square(140, 20, 40, false));
  o.contours.push_back(Square(200, 0, 40, false));
  o.contours.push_back(Square(220, 20, 40, true));
  return o;
}

struct GlyphsCase {
  std::string name;
  Glyphs shape;
  // The same outlines flattened a thousand times finer.
  Glyphs fine;
  double tolerance;
};

std::vector<GlyphsCase> Cases() {
  const std::string text = "dorvik: 12 BOX&@ \xc3\xa9t\xc3\xa9";
  return {
      {"text", Text(text, 8, 0.01), Text(text, 8, 1e-5), 0.01},
      {"drawn", MakeGlyphs(Drawn(), 0.1, 0.05).value,
       MakeGlyphs(Drawn(), 0.1, 5e-5).value, 0.05},
      {"drawn, coarse", MakeGlyphs(Drawn(), 1, 2).value,
       MakeGlyphs(Drawn(), 1, 2e-3).value, 2},
  };
}

TEST(Glyphs, DistanceIsToTheNearestSegmentSignedByWinding) {
  // At points all over and around the shapes: the distance is the
  // nearest segment's, each tried, and the sign is the winding number's,
  // counted by angles; and both are within the flattening's tolerance of
  // the outline's own, as a far finer flattening has them.
  for (const GlyphsCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.shape && c.fine);
    const Glyphs& g = c.shape;
    const Box2 b = g.Bounds();
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> u(-0.3, 1.3);
    int signed_points = 0;
    for (int i = 0; i < 20000; ++i) {
      Vec2 p{b.min.x + u(random) * (b.max.x - b.min.x),
             b.min.y + u(random) * (b.max.y - b.min.y)};
      // Some far away, beyond the grid.
      if (i % 50 == 0) p = {p.x * 3 - b.max.x, p.y * 5};
      const double d = g.Distance(p);
      const double nearest = NearestByEverySegment(g.Polylines(), p);
      ASSERT_NEAR(std::fabs(d), nearest, 1e-12 * (1 + nearest))
          << p.x << ", " << p.y;
      if (nearest > 1e-9) {
        const bool inside = WindingByAngles(g.Polylines(), p) != 0;
        ASSERT_EQ(d < 0, inside) << p.x << ", " << p.y;
        ++signed_points;
      }
      const double outline = c.fine.Distance(p);
      ASSERT_NEAR(d, outline, c.tolerance * 1.001) << p.x << ", " << p.y;
    }
    EXPECT_GT(signed_points, 19000);
  }
}

// The parts of the plane outside the shape within its box and a margin,
// on a raster: each is a hole but the one around it all.
int OutsideParts(const Glyphs& g) {
  const Box2 b = g.Bounds();
  constexpr int kSide = 200;
  const double margin = 0.05 * (b.max.x - b.min.x);
  const double sx = (b.max.x - b.min.x + 2 * margin) / kSide;
  const double sy = (b.max.y - b.min.y + 2 * margin) / kSide;
  std::vector<int> part(std::size_t{kSide} * kSide, -1);
  for (int k = 0; k < kSide * kSide; ++k) {
    const int column = k % kSide;
    const int row = k / kSide;
    const Vec2 p{b.min.x - margin + (column + 0.5) * sx,
                 b.min.y - margin + (row + 0.5) * sy};
    if (g.Distance(p) < 0) part[k] = -2;
  }
  int parts = 0;
  for (int k = 0; k < kSide * kSide; ++k) {
    if (part[k] != -1) continue;
    std::vector<int> stack = {k};
    part[k] = parts;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % kSide;
      const int y = at / kSide;
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& [nx, ny] : next) {
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
        if (part[ny * kSide + nx] != -1) continue;
        part[ny * kSide + nx] = parts;
        stack.push_back(ny * kSide + nx);
      }
    }
    ++parts;
  }
  return parts;
}

TEST(Glyphs, LettersKeepTheirHoles) {
  const struct {
    const char* text;
    int holes;
  } cases[] = {{"O", 1}, {"B", 2}, {"I", 0}, {"8", 2}, {"OB", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OutsideParts(Text(c.text, 10, 0.01)), c.holes + 1);
  }
}

TEST(Glyphs, RefusesWhatItCannotSet) {
  const struct {
    std::string font;
    std::string text;
    std::string error;
  } cases[] = {
      {fonts::kDefaultFont, "Bolts \xe4\xb8\xad",
       std::string("the font ") + fonts::kDefaultFont +
           " has no character '\xe4\xb8\xad' (U+4E2D)"},
      {fonts::kDefaultFont, "a\tb",
       std::string("the font ") + fonts::kDefaultFont +
           " has no character U+0009"},
      {fonts::kDefaultFont, "", "the label is empty"},
      {fonts::kDefaultFont, "   ", "the label has nothing to show"},
      {fonts::kDefaultFont, "caf\xc3", "the label is not UTF-8 text"},
      {DORVIK_SOURCE_DIR "/README.md", "Nuts",
       "cannot read the font " DORVIK_SOURCE_DIR "/README.md"},
      {"/nonexistent/font.ttf", "Nuts",
       "cannot read the font /nonexistent/font.ttf"},
  };
  for (const auto& c : cases) {
    const Result<fonts::TextOutlines> set = fonts::SetText(c.font, c.text);
    ASSERT_FALSE(set.ok()) << c.text;
    EXPECT_EQ(set.error->Text(), c.error);
  }
  const Outlines drawn = Drawn();
  Outlines point;
  point.contours.push_back(
      {{1, 1}, {{OutlineSegment::Kind::kLine, {}, {}, {1, 1}}}});
  Outlines infinite = drawn;
  infinite.contours[1].segments[2].control2.x = INFINITY;
  const struct {
    const Outlines* outlines;
    double scale;
    double tolerance;
    const char* error;
  } shapes[] = {
      {&drawn, 0, 0.1, "glyphs: scale not above 0"},
      {&drawn, NAN, 0.1, "glyphs: scale not above 0"},
      {&drawn, 1, -1, "glyphs: tolerance not above 0"},
      {&drawn, 1, INFINITY, "glyphs: tolerance not above 0"},
      {&point, 1, 0.1, "glyphs: no outline"},
      {&infinite, 1, 0.1, "glyphs: a coordinate is not finite"},
      {&drawn, 1e308, 0.1, "glyphs: a coordinate is not finite"},
      // Finite, but not its distances: the grid's size was NaN, and its
      // making never ended.
      {&drawn, 1e200, 0.1, "glyphs: too large to measure"},
  };
  for (const auto& c : shapes) {
    const Result<Glyphs> g = MakeGlyphs(*c.outlines, c.scale, c.tolerance);
    ASSERT_FALSE(g.ok()) << c.error;
    EXPECT_EQ(g.error->Text(), c.error);
    const Result<Box2> box = OutlineBounds(*c.outlines, c.scale, c.tolerance);
    ASSERT_FALSE(box.ok()) << c.error;
    EXPECT_EQ(box.error->Text(), c.error);
  }
  // The bounds without the shape are the shape's.
  const Box2 box = OutlineBounds(drawn, 0.1, 0.05).value;
  const Box2 shape = MakeGlyphs(drawn, 0.1, 0.05).value.Bounds();
  EXPECT_EQ(box.min.x, shape.min.x);
  EXPECT_EQ(box.min.y, shape.min.y);
  EXPECT_EQ(box.max.x, shape.max.x);
  EXPECT_EQ(box.max.y, shape.max.y);
}

}  // namespace
}  // namespace dorvik
