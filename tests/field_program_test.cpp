#include "solid/field_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "objects/box.h"
#include "solid/fields.h"
#include "solid/glyphs.h"
#include "solid/lane_interval.h"
#include "tests/support/box_examples.h"

namespace dorvik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Box3 kBox{{-1, -1, -1}, {1, 1, 1}};

struct SolidCase {
  std::string name;
  Solid solid;
};

Solid Shell(double size_x, double taper, double margin) {
  BoxParams p = testing::ExampleParams();
  p.Size.x = size_x;
  p.Taper = taper;
  p.Margin = margin;
  return BottomBox3D(p).value;
}

// A ring, an outline of a quadratic and a cubic curve about a square hole
// that turns the other way, extruded 2 high.
Solid Ring() {
  using K = OutlineSegment::Kind;
  Outlines o;
  o.contours.push_back({{-5, 0},
                        {{K::kQuadratic, {-5, -5}, {}, {0, -5}},
                         {K::kCubic, {8, -5}, {5, 6}, {0, 5}},
                         {K::kLine, {}, {}, {-5, 5}}}});
  o.contours.push_back({{-2, -2},
                        {{K::kLine, {}, {}, {-2, 2}},
                         {K::kLine, {}, {}, {2, 2}},
                         {K::kLine, {}, {}, {2, -2}}}});
  return Extrude(MakeGlyphs(o, 1, 0.01).value, 2);
}

std::vector<SolidCase> Solids() {
  return {
      {"example shell", Shell(100, 0, 0.5)},
      {"steep taper", Shell(100, 1.53, 0.5)},
      {"shrinking clearance", Shell(100, 0.1, -50)},
      {"NaN everywhere", Shell(0, 0, 0)},
      {"sphere", Sphere(10)},
      {"rounded box", RoundedBox({4, 6, 8}, 1).value},
      {"tiny box", RoundedBox({1e-160, 2e-160, 3e-160}, 1e-161).value},
      {"field", FieldSolid({{-1, -1, -1}, {1, 1, 1}},
                           [](const Vec3& p) { return p.x * p.y - p.z; })},
      {"hollow lid", HollowTopBox3D(testing::TaperedKitParams()).value},
      {"turned-over hollow bottom",
       TurnedOver(HollowBottomBox3D(testing::SmallKitParams()).value)},
      {"glyphs", Ring()},
      {"glyphs cut into a box",
       Difference(RoundedBox({14, 14, 4}, 0.5).value,
                  Transform(Ring(), TranslationMatrix({0, 0, 2})))},
      {"glyphs standing on a box",
       Union(RoundedBox({14, 14, 4}, 0.5).value,
             Transform(Ring(), TranslationMatrix({0.5, 0, 2.5})))},
      {"union", Union(Shell(100, 0.1, 0.5),
                      Transform(Sphere(30), TranslationMatrix({40, 0, 50})))},
      // Fields that are +0 and -0 at the same points (x = 0 and x = -0,
      // which the points hold often): which zero the smaller of them is
      // follows the order of the operands, in both paths alike.
      {"union of zeros",
       Union(FieldSolid(kBox, [](const Vec3& p) { return p.x; }),
             FieldSolid(kBox, [](const Vec3& p) { return -p.x; }))},
      {"union with NaN",
       Union(Sphere(1),
             FieldSolid(kBox,
                        [](const Vec3& p) { return p.y < 0 ? kNaN : p.y; }))},
      // The cut's plane bounds its field from below, far above the ball's,
      // but the field it cuts is NaN where y < 0, and so is the union.
      {"union with a cut NaN",
       Union(Sphere(1),
             Cut(FieldSolid(kBox,
                            [](const Vec3& p) { return p.y < 0 ? kNaN : 1; }),
                 {0, 0, -10}, {0, 0, -1}))},
  };
}

// Points all over and beyond the box, on its planes of symmetry, and at the
// values that test the selects: zeros of both signs, NaN and infinities.
std::vector<Vec3> Points(const Box3& box) {
  std::mt19937_64 random(7);
  const Vec3 extent = box.max - box.min;
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::vector<Vec3> points;
  for (int i = 0; i < 5000; ++i) {
    Vec3 p{box.min.x + u(random) * extent.x, box.min.y + u(random) * extent.y,
           box.min.z + u(random) * extent.z};
    if (i % 7 == 0) p.x = 0;
    if (i % 11 == 0) p.y = -0.0;
    if (i % 13 == 0) p.z = box.max.z;
    points.push_back(p);
  }
  for (double special : {0.0, -0.0, kNaN, kInf, -kInf}) {
    points.push_back({special, 1, 1});
    points.push_back({1, special, 1});
    points.push_back({1, 1, special});
    points.push_back({special, special, special});
  }
  points.push_back(box.min);
  points.push_back(box.max);
  return points;
}

// Every NaN is the same distance: which NaN bits come out is not kept.
bool SameDistance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FieldProgram, GivesTheScalarFieldBitForBit) {
  for (const SolidCase& c : Solids()) {
    SCOPED_TRACE(c.name);
    const std::vector<Vec3> points = Points(c.solid.Bounds());
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    for (const Vec3& p : points) {
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
    // Room for the lanes past the last point, which hold what the points
    // before them left: the distances must not depend on them.
    for (std::size_t i = 0; i < solid_internal::FieldProgram::kLanes; ++i) {
      x.push_back(kNaN);
      y.push_back(1e300);
      z.push_back(-0.0);
    }
    solid_internal::FieldProgram program(c.solid);
    // All at once, and in batches that end part way through the lanes.
    for (std::size_t batch : {points.size(), std::size_t{1}, std::size_t{45}}) {
      std::vector<double> d(x.size(), -1);
      for (std::size_t first = 0; first < points.size(); first += batch) {
        const std::size_t n = std::min(batch, points.size() - first);
        program.Distances(&x[first], &y[first], &z[first], &d[first], n);
      }
      int wrong = 0;
      for (std::size_t i = 0; i < points.size() && wrong < 5; ++i) {
        const double expected = c.solid.Distance(points[i]);
        if (!SameDistance(d[i], expected)) {
          ++wrong;
          ADD_FAILURE() << "batch " << batch << ", point (" << points[i].x
                        << ", " << points[i].y << ", " << points[i].z
                        << "): " << d[i] << " instead of " << expected;
        }
      }
    }
  }
}

TEST(FieldProgram, AsksAFieldOfTheCallersOnlyForTheGivenPoints) {
  std::atomic<int> calls{0};
  const Solid solid = FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [&](const Vec3& p) {
    ++calls;
    return p.x;
  });
  solid_internal::FieldProgram program(solid);
  constexpr std::size_t kRoom = solid_internal::FieldProgram::Padded(3);
  static_assert(kRoom == solid_internal::FieldProgram::kLanes);
  const double x[kRoom] = {1, 2, 3};
  const double y[kRoom] = {};
  const double z[kRoom] = {};
  double d[kRoom];
  program.Distances(x, y, z, d, 3);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(d[2], 3);
}

// The cubes of `level` the emptiness tests keep, in depth-first order.
std::vector<mesh_internal::Cube> Pieces(const Solid& solid,
                                        const mesh_internal::Grid& grid,
                                        unsigned level) {
  mesh_internal::PieceWalk walk(solid, grid, level);
  std::vector<mesh_internal::Cube> pieces;
  mesh_internal::Cube piece;
  std::uint64_t passed = 0;
  while (walk.Next(piece, passed)) pieces.push_back(piece);
  return pieces;
}

// The bits of a distance, NaN's included: a pruned program must give the
// very same ones, as they reach the file through the vertices.
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

TEST(FieldProgram, PrunedForABoxGivesTheSameBitsThere) {
  // The boxes the mesher prunes for, its pieces, and smaller ones: the
  // smaller the box, the more is pruned. The bounds Restrict gives hold
  // every distance in the box, as the mesher skips a piece by them.
  for (const SolidCase& c : Solids()) {
    SCOPED_TRACE(c.name);
    const Result<mesh_internal::Grid> grid =
        mesh_internal::MakeGrid(c.solid, 100);
    if (!grid.ok()) continue;  // no grid, nothing meshed
    solid_internal::FieldProgram whole(c.solid);
    solid_internal::FieldProgram pruned(c.solid);
    std::mt19937_64 random(11);
    constexpr std::size_t kPoints = 64;
    double x[kPoints];
    double y[kPoints];
    double z[kPoints];
    double expected[kPoints];
    double got[kPoints];
    int wrong = 0;
    for (unsigned level : {6u, 3u}) {
      const std::vector<mesh_internal::Cube> pieces =
          Pieces(c.solid, grid.value, level);
      for (const mesh_internal::Cube& piece : pieces) {
        const std::int64_t span = std::int64_t{1} << piece.level;
        const mesh_internal::Index& b = piece.base;
        const solid_internal::Interval bounds = pruned.Restrict(
            {grid.value.Point(b),
             grid.value.Point({b[0] + span, b[1] + span, b[2] + span})});
        // The box's corners, edges' and faces' middles and centre, then
        // grid points anywhere in it.
        std::uniform_int_distribution<std::int64_t> step(0, span);
        for (std::size_t i = 0; i < kPoints; ++i) {
          const mesh_internal::Index offset =
              i < 27
                  ? mesh_internal::Index{static_cast<std::int64_t>(i / 9) *
                                             span / 2,
                                         static_cast<std::int64_t>(i / 3 % 3) *
                                             span / 2,
                                         static_cast<std::int64_t>(i % 3) *
                                             span / 2}
                  : mesh_internal::Index{step(random), step(random),
                                         step(random)};
          const Vec3 p = grid.value.Point(
              {b[0] + offset[0], b[1] + offset[1], b[2] + offset[2]});
          x[i] = p.x;
          y[i] = p.y;
          z[i] = p.z;
        }
        whole.Distances(x, y, z, expected, kPoints);
        pruned.Distances(x, y, z, got, kPoints);
        for (std::size_t i = 0; i < kPoints && wrong < 5; ++i) {
          if (Bits(got[i]) != Bits(expected[i])) {
            ++wrong;
            ADD_FAILURE() << "level " << level << ", point (" << x[i] << ", "
                          << y[i] << ", " << z[i] << "): " << got[i]
                          << " instead of " << expected[i] << " with "
                          << pruned.steps() << " of " << whole.steps()
                          << " steps";
          }
          const double d = expected[i];
          if (std::isnan(d) ? !bounds.nan
                            : !(bounds.lo <= d && d <= bounds.hi)) {
            ++wrong;
            ADD_FAILURE() << "level " << level << ", point (" << x[i] << ", "
                          << y[i] << ", " << z[i] << "): " << d
                          << " outside the bounds [" << bounds.lo << ", "
                          << bounds.hi << "]" << (bounds.nan ? " or NaN" : "");
          }
        }
      }
    }
  }
}

// The i-th point to try in the box [lo, hi]: its eight corners first, then
// points drawn in it.
std::array<double, 3> PointInBox(int i, const double (&lo)[3],
                                 const double (&hi)[3], std::mt19937_64& random,
                                 std::uniform_real_distribution<double>& u) {
  std::array<double, 3> p{};
  for (int a = 0; a < 3; ++a) {
    p[a] = i < 8 ? (((i >> a) & 1) != 0 ? hi[a] : lo[a])
                 : lo[a] + u(random) * (hi[a] - lo[a]);
    p[a] = std::clamp(p[a], lo[a], hi[a]);
  }
  return p;
}

TEST(FieldProgram, BoundsHoldWhatTheFormulasGiveInTheBox) {
  // Boxes across the shapes' corners and edges, tiny and huge ones, and
  // points in them, their corners among them: every double a formula gives
  // lies within the bounds its Interval form gives for the box.
  using solid_internal::Interval;
  const solid_internal::RoundedRectNode rect{{2, 3}, 0.5};
  const solid_internal::RoundedBoxNode box{{1, 2, 3}, 0.5};
  const solid_internal::LoftNode loft{Profile(),      Profile(), rect,
                                      {{4, 1}, 0.25}, 5,         0.5};
  const solid_internal::SphereNode sphere{2};
  const solid_internal::CutNode cut{Solid(), {0, 0, 1}, {0.6, 0, -0.8}};
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> u(0, 1);
  int wrong = 0;
  for (int b = 0; b < 400 && wrong < 5; ++b) {
    const double scale = b % 4 == 0 ? 1e-150 : b % 4 == 1 ? 1e150 : 8;
    double lo[3];
    double hi[3];
    for (int a = 0; a < 3; ++a) {
      const double c = (u(random) - 0.5) * scale;
      const double half = u(random) * u(random) * scale * 0.5;
      lo[a] = c - half;
      hi[a] = c + half;
    }
    const Interval x{lo[0], hi[0], false};
    const Interval y{lo[1], hi[1], false};
    const Interval z{lo[2], hi[2], false};
    const Interval bounds[5] = {
        PointField(box, x, y, z), PointField(loft, x, y, z),
        PointField(sphere, x, y, z), solid_internal::CutPlane(cut, x, y, z),
        solid_internal::RoundedRectField(rect, x, y)};
    for (int i = 0; i < 64 && wrong < 5; ++i) {
      const std::array<double, 3> p = PointInBox(i, lo, hi, random, u);
      const double values[5] = {
          PointField(box, p[0], p[1], p[2]), PointField(loft, p[0], p[1], p[2]),
          PointField(sphere, p[0], p[1], p[2]),
          solid_internal::CutPlane(cut, p[0], p[1], p[2]),
          solid_internal::RoundedRectField(rect, p[0], p[1])};
      for (int f = 0; f < 5; ++f) {
        const Interval& bound = bounds[f];
        const double v = values[f];
        if (std::isnan(v) ? !bound.nan : !(bound.lo <= v && v <= bound.hi)) {
          ++wrong;
          ADD_FAILURE() << "formula " << f << " at (" << p[0] << ", " << p[1]
                        << ", " << p[2] << "): " << v << " outside ["
                        << bound.lo << ", " << bound.hi << "]";
        }
      }
    }
  }
}

// The formula built with the terms given at run time.
template <class Node, unsigned... Terms>
double WithTerms(const Node& n, unsigned terms, double x, double y, double z,
                 std::integer_sequence<unsigned, Terms...> /*all*/) {
  double d = 0;
  (void)((terms == Terms ? (d = PointField<Terms>(n, x, y, z), true) : false) ||
         ...);
  return d;
}

TEST(FieldProgram, TermsLeftOutForABoxAreNeverChosenThere) {
  // Boxes across the shapes' corners, edges and ends: the formulas built
  // with only the terms a box needs give the same bits as the whole ones
  // everywhere in it, and each term is left out of some boxes and needed
  // by others.
  using solid_internal::Interval;
  const solid_internal::RoundedBoxNode box{{1, 2, 3}, 0.5};
  const solid_internal::LoftNode loft{Profile(),      Profile(), {{2, 3}, 0.5},
                                      {{4, 1}, 0.25}, 5,         0.5};
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> u(0, 1);
  unsigned box_needed = 0;
  unsigned box_left = 0;
  unsigned loft_needed = 0;
  unsigned loft_left = 0;
  int wrong = 0;
  for (int b = 0; b < 2000 && wrong < 5; ++b) {
    double lo[3];
    double hi[3];
    for (int a = 0; a < 3; ++a) {
      const double c = (u(random) - 0.5) * 16;
      const double half = u(random) * u(random) * 2;
      lo[a] = c - half;
      hi[a] = c + half;
    }
    const Interval x{lo[0], hi[0], false};
    const Interval y{lo[1], hi[1], false};
    const Interval z{lo[2], hi[2], false};
    const unsigned box_terms = NeededTerms(box, x, y, z);
    const unsigned loft_terms = NeededTerms(loft, x, y, z);
    box_needed |= box_terms;
    box_left |= ~box_terms;
    loft_needed |= loft_terms;
    loft_left |= ~loft_terms;
    for (int i = 0; i < 64 && wrong < 5; ++i) {
      const std::array<double, 3> p = PointInBox(i, lo, hi, random, u);
      const double got[2] = {
          WithTerms(box, box_terms, p[0], p[1], p[2],
                    std::make_integer_sequence<unsigned, 16>()),
          WithTerms(loft, loft_terms, p[0], p[1], p[2],
                    std::make_integer_sequence<unsigned, 8>())};
      const double expected[2] = {PointField(box, p[0], p[1], p[2]),
                                  PointField(loft, p[0], p[1], p[2])};
      for (int f = 0; f < 2; ++f) {
        if (Bits(got[f]) != Bits(expected[f])) {
          ++wrong;
          ADD_FAILURE() << (f == 0 ? "box" : "loft") << " with terms "
                        << (f == 0 ? box_terms : loft_terms) << " at (" << p[0]
                        << ", " << p[1] << ", " << p[2] << "): " << got[f]
                        << " instead of " << expected[f];
        }
      }
    }
  }
  EXPECT_EQ(box_needed & 15u, 15u);
  EXPECT_EQ(box_left & 15u, 15u);
  EXPECT_EQ(loft_needed & 7u, 7u);
  EXPECT_EQ(loft_left & 7u, 7u);
}

TEST(FieldProgram, TransformsPrunedToATermARowKeepTheBitsThere) {
  // Matrices whose rows have one coefficient other than 0, translations
  // of 0 among them (their inverses' are -0 or +0), over boxes that hold
  // 0 or keep away from it, one of them unbounded, at points with zeros of
  // both signs and infinities: the field below tells the moved point's
  // signs of zero and its coordinates apart, and the pruned program gives
  // its bits wherever the whole one does.
  const Solid signs = FieldSolid(kBox, [](const Vec3& p) {
    return (std::signbit(p.x) ? 1 : 2) + (std::signbit(p.y) ? 4 : 8) +
           (std::signbit(p.z) ? 16 : 32) + p.x + 64 * p.y + 4096 * p.z;
  });
  const Mat4 swap{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Mat4 matrices[] = {TranslationMatrix({0, 0, 0}),
                           TranslationMatrix({1, 0, -2}),
                           ScaleMatrix({2, 0.25, -3}), swap};
  const Box3 boxes[] = {kBox,
                        {{0, 0, 0}, {1, 1, 1}},
                        {{-1, -1, -1}, {-0.0, -0.0, -0.0}},
                        {{0.25, -1, 0.5}, {1, -0.5, 2}},
                        {{-1, 0.5, 0.5}, {1, 1, 1}},
                        {{-1, -1, -1}, {1, -0.5, -0.5}},
                        {{0.5, -1, -2}, {1, 1, -1}},
                        {{-1, 0.5, -1}, {1, 1, -0.5}},
                        {{0.5, -kInf, 0.5}, {1, kInf, 1}}};
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> u(0, 1);
  int wrong = 0;
  for (const Mat4& m : matrices) {
    const Solid moved = Transform(signs, m);
    solid_internal::FieldProgram whole(moved);
    solid_internal::FieldProgram pruned(moved);
    for (const Box3& box : boxes) {
      pruned.Restrict(box);
      const double lo[3] = {box.min.x, box.min.y, box.min.z};
      const double hi[3] = {box.max.x, box.max.y, box.max.z};
      constexpr std::size_t kPoints = 1024;
      double p[3][kPoints];
      for (std::size_t i = 0; i < kPoints; ++i) {
        for (int a = 0; a < 3; ++a) {
          // The box's ends, zeros of either sign where the box holds 0,
          // each axis its own, and points between.
          const int pick = static_cast<int>((i >> (2 * a)) % 4);
          double v = pick == 0   ? lo[a]
                     : pick == 1 ? hi[a]
                     : pick == 2
                         ? (lo[a] <= 0 && hi[a] >= 0
                                ? (((i >> (6 + a)) & 1) != 0 ? -0.0 : 0.0)
                                : lo[a])
                         : std::clamp(lo[a] + u(random) * (hi[a] - lo[a]),
                                      lo[a], hi[a]);
          if (std::isnan(v)) v = 0.0;  // inf - inf between unbounded ends
          p[a][i] = v;
        }
      }
      double expected[kPoints];
      double got[kPoints];
      whole.Distances(p[0], p[1], p[2], expected, kPoints);
      pruned.Distances(p[0], p[1], p[2], got, kPoints);
      for (std::size_t i = 0; i < kPoints && wrong < 5; ++i) {
        if (!SameDistance(got[i], expected[i])) {
          ++wrong;
          ADD_FAILURE() << "at (" << p[0][i] << ", " << p[1][i] << ", "
                        << p[2][i] << "): " << got[i] << " instead of "
                        << expected[i];
        }
      }
    }
  }
}

// The same bounds, to the bit, and the same NaN flag.
bool SameBounds(const solid_internal::LaneInterval& lane,
                const solid_internal::Interval& scalar) {
  const solid_internal::Interval got = lane.ToInterval();
  return Bits(got.lo) == Bits(scalar.lo) && Bits(got.hi) == Bits(scalar.hi) &&
         got.nan == scalar.nan;
}

TEST(LaneInterval, GivesTheBitsOfIntervalForEveryOperation) {
  // Intervals of ends that test each case: zeros of both signs, tiny and
  // infinite ends, with NaN or without, and every pair of them.
  using solid_internal::Interval;
  using solid_internal::LaneInterval;
  const double ends[] = {-kInf, -3, -1e-300, -0.0, 0.0, 1e-300, 0.5, 2, kInf};
  std::vector<Interval> scalar;
  std::vector<LaneInterval> lane;
  for (double lo : ends) {
    for (double hi : ends) {
      if (lo > hi) continue;
      for (bool nan : {false, true}) {
        scalar.emplace_back(lo, hi, nan);
        lane.emplace_back(lo, hi, nan ? 1.0 : 0.0);
      }
    }
  }
  scalar.emplace_back(kNaN);
  lane.emplace_back(kNaN);
  const double constants[] = {0.0, -0.0, 3, -0.25, kInf, -kInf, kNaN};
  int wrong = 0;
  auto check = [&](const LaneInterval& got, const Interval& expected,
                   const char* op, std::size_t i, std::size_t j) {
    if (SameBounds(got, expected) || ++wrong > 10) return;
    ADD_FAILURE() << op << " of " << i << " and " << j << ": [" << got.lo
                  << ", " << got.hi << "] " << got.nan << " instead of ["
                  << expected.lo << ", " << expected.hi << "] " << expected.nan;
  };
  auto check_maybe = [&](const solid_internal::LaneMaybe& got,
                         const solid_internal::Maybe& expected, const char* op,
                         std::size_t i, std::size_t j) {
    if ((got.yes != 0) == expected.yes && (got.no != 0) == expected.no) return;
    if (++wrong <= 10) ADD_FAILURE() << op << " of " << i << " and " << j;
  };
  for (std::size_t i = 0; i < scalar.size(); ++i) {
    const Interval& a = scalar[i];
    const LaneInterval& la = lane[i];
    check(-la, -a, "-", i, i);
    check(Abs(la), solid_internal::Abs(a), "Abs", i, i);
    check(Sqrt(la), solid_internal::Sqrt(a), "Sqrt", i, i);
    check(Square(la), solid_internal::Square(a), "Square", i, i);
    for (std::size_t k = 0; k < std::size(constants); ++k) {
      const double c = constants[k];
      check(c * la, c * a, "c *", i, k);
      check(la * c, a * c, "* c", i, k);
    }
    for (std::size_t j = 0; j < scalar.size(); ++j) {
      const Interval& b = scalar[j];
      const LaneInterval& lb = lane[j];
      check(la + lb, a + b, "+", i, j);
      check(la - lb, a - b, "-", i, j);
      check(la * lb, a * b, "*", i, j);
      check(la / lb, a / b, "/", i, j);
      check(MaxKeepingNaN(la, lb), solid_internal::MaxKeepingNaN(a, b), "max",
            i, j);
      check(MinKeepingNaN(la, lb), solid_internal::MinKeepingNaN(a, b), "min",
            i, j);
      check(RootOf(la, lb), solid_internal::RootOf(a, b), "RootOf", i, j);
      check_maybe(la > lb, a > b, ">", i, j);
      check_maybe(la < lb, a < b, "<", i, j);
      check_maybe(la == lb, a == b, "==", i, j);
      check_maybe((la > lb) && (lb > la), (a > b) && (b > a), "&&", i, j);
      check(Select(la > lb, la, lb), solid_internal::Select(a > b, a, b),
            "Select", i, j);
    }
  }
}

// Bounds over boxes, made lane by lane and one box at a time: the same
// bits, or, where a box holds no NaN or infinite end, bounds that hold the
// distances at points drawn in it.
void CheckBoundsOverBoxes(solid_internal::FieldProgram& program,
                          const std::vector<Box3>& boxes,
                          const std::string& where) {
  constexpr std::size_t kMost = 256;
  ASSERT_LE(boxes.size(), kMost);
  const std::size_t n = boxes.size();
  double lo[3][kMost];
  double hi[3][kMost];
  for (std::size_t i = 0; i < kMost; ++i) {
    // Lanes past n hold anything, NaN too.
    const Box3& b = i < n ? boxes[i] : Box3{{kNaN, 0, 0}, {1, kNaN, 1}};
    const double min[3] = {b.min.x, b.min.y, b.min.z};
    const double max[3] = {b.max.x, b.max.y, b.max.z};
    for (int a = 0; a < 3; ++a) {
      lo[a][i] = min[a];
      hi[a][i] = max[a];
    }
  }
  double got_lo[kMost];
  double got_hi[kMost];
  bool got_nan[kMost];
  program.Bounds({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}}, got_lo, got_hi,
                 got_nan, n);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> u(0, 1);
  int wrong = 0;
  for (std::size_t i = 0; i < n && wrong < 5; ++i) {
    const Box3& b = boxes[i];
    const solid_internal::Interval expected = program.BoundsOver(b);
    if (Bits(got_lo[i]) != Bits(expected.lo) ||
        Bits(got_hi[i]) != Bits(expected.hi) || got_nan[i] != expected.nan) {
      ++wrong;
      ADD_FAILURE() << where << ", box " << i << " (" << b.min.x << ", "
                    << b.min.y << ", " << b.min.z << ") to (" << b.max.x << ", "
                    << b.max.y << ", " << b.max.z << "): [" << got_lo[i] << ", "
                    << got_hi[i] << "]" << (got_nan[i] ? " or NaN" : "")
                    << " instead of [" << expected.lo << ", " << expected.hi
                    << "]" << (expected.nan ? " or NaN" : "");
    }
    const double min[3] = {b.min.x, b.min.y, b.min.z};
    const double max[3] = {b.max.x, b.max.y, b.max.z};
    bool plain = true;
    for (int a = 0; a < 3; ++a) {
      plain = plain && std::isfinite(min[a]) && std::isfinite(max[a]);
    }
    if (!plain) continue;
    constexpr int kPoints = 32;
    // Distances reads and writes whole passes of lanes.
    constexpr std::size_t kRoom = solid_internal::FieldProgram::Padded(kPoints);
    double x[kRoom] = {};
    double y[kRoom] = {};
    double z[kRoom] = {};
    double d[kRoom];
    for (int k = 0; k < kPoints; ++k) {
      const std::array<double, 3> p = PointInBox(k, min, max, random, u);
      x[k] = p[0];
      y[k] = p[1];
      z[k] = p[2];
    }
    program.Distances(x, y, z, d, kPoints);
    for (int k = 0; k < kPoints && wrong < 5; ++k) {
      const bool within = std::isnan(d[k])
                              ? got_nan[i]
                              : got_lo[i] <= d[k] && d[k] <= got_hi[i];
      if (!within) {
        ++wrong;
        ADD_FAILURE() << where << ", box " << i << ": " << d[k] << " at ("
                      << x[k] << ", " << y[k] << ", " << z[k] << ") outside ["
                      << got_lo[i] << ", " << got_hi[i] << "]"
                      << (got_nan[i] ? " or NaN" : "");
      }
    }
  }
}

TEST(FieldProgram, BoundsOverManyBoxesAreEachBoxsOwn) {
  // Boxes anywhere over the whole program, with zeros, infinities and NaN
  // for ends, and boxes within pieces over the program pruned for them,
  // small ones as the mesher bounds and tiny ones.
  for (const SolidCase& c : Solids()) {
    SCOPED_TRACE(c.name);
    solid_internal::FieldProgram program(c.solid);
    const Box3 all = c.solid.Bounds();
    const Vec3 extent = all.max - all.min;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> u(-0.2, 1.2);
    std::uniform_real_distribution<double> size(0, 0.3);
    const double specials[] = {0.0, -0.0, kInf, -kInf, kNaN};
    std::vector<Box3> boxes;
    for (int i = 0; i < 200; ++i) {
      double min[3];
      double max[3];
      const double from[3] = {all.min.x, all.min.y, all.min.z};
      const double span[3] = {extent.x, extent.y, extent.z};
      for (int a = 0; a < 3; ++a) {
        min[a] = from[a] + u(random) * span[a];
        max[a] = min[a] + (i % 5 == 0 ? 0.0 : size(random) * span[a]);
      }
      if (i % 7 == 1) min[i % 3] = specials[(i / 7) % 5];
      if (i % 11 == 2) max[(i + 1) % 3] = specials[(i / 11) % 5];
      if (i % 13 == 3) min[0] = max[0] = 0.0;
      if (i % 17 == 4) min[1] = -kInf, max[1] = kInf;
      // A box's ends in order, where neither is NaN.
      for (int a = 0; a < 3; ++a) {
        if (min[a] > max[a]) std::swap(min[a], max[a]);
      }
      boxes.push_back({{min[0], min[1], min[2]}, {max[0], max[1], max[2]}});
    }
    CheckBoundsOverBoxes(program, boxes, "whole");

    const Result<mesh_internal::Grid> grid =
        mesh_internal::MakeGrid(c.solid, 100);
    if (!grid.ok()) continue;  // no grid, nothing meshed
    const mesh_internal::Grid& g = grid.value;
    for (unsigned level : {mesh_internal::kPieceLevel, 4u}) {
      const std::vector<mesh_internal::Cube> pieces = Pieces(c.solid, g, level);
      for (std::size_t p = 0; p < pieces.size(); p += 1 + pieces.size() / 40) {
        const mesh_internal::Cube& piece = pieces[p];
        const std::int64_t span = std::int64_t{1} << piece.level;
        const mesh_internal::Index& b = piece.base;
        program.Restrict(
            {g.Point(b), g.Point({b[0] + span, b[1] + span, b[2] + span})});
        // Cubes of the second level and the first, and single grid points,
        // in the piece.
        std::uniform_int_distribution<std::int64_t> at(0, span - 4);
        std::vector<Box3> within;
        for (int i = 0; i < 64; ++i) {
          const std::int64_t side = i % 3 == 0 ? 4 : i % 3 == 1 ? 2 : 0;
          const mesh_internal::Index lo{b[0] + at(random), b[1] + at(random),
                                        b[2] + at(random)};
          within.push_back({g.Point(lo), g.Point({lo[0] + side, lo[1] + side,
                                                  lo[2] + side})});
        }
        CheckBoundsOverBoxes(
            program, within,
            "level " + std::to_string(level) + " piece " + std::to_string(p));
      }
    }
  }
}

TEST(FieldProgram, PrunesWhatCannotWinOverTheExamplesPieces) {
  // The shell is the outer box, cut at the top of the closing, less the
  // recess. Over the floor the box alone makes the distance; below the
  // cut, the box less the recess; over the recess's walls, within a cube of
  // the fourth level, the recess alone.
  const Solid shell = Shell(100, 0, 0.5);
  const Result<mesh_internal::Grid> grid = mesh_internal::MakeGrid(shell, 300);
  ASSERT_TRUE(grid.ok());
  solid_internal::FieldProgram program(shell);
  const std::size_t all = program.steps();
  EXPECT_EQ(all, 6u);
  for (unsigned level : {mesh_internal::kPieceLevel, 4u}) {
    const std::vector<mesh_internal::Cube> pieces =
        Pieces(shell, grid.value, level);
    std::map<std::size_t, int> pieces_with;  // steps -> pieces
    for (const mesh_internal::Cube& piece : pieces) {
      const std::int64_t span = std::int64_t{1} << piece.level;
      const mesh_internal::Index& b = piece.base;
      program.Restrict(
          {grid.value.Point(b),
           grid.value.Point({b[0] + span, b[1] + span, b[2] + span})});
      ++pieces_with[program.steps()];
    }
    SCOPED_TRACE(level);
    EXPECT_GT(pieces_with[1], 0);
    EXPECT_GT(pieces_with[5], 0);
    EXPECT_GT(pieces_with[all], 0);
    if (level == 4) {
      EXPECT_GT(pieces_with[4], 0);
    }
  }
}

}  // namespace
}  // namespace dorvik
