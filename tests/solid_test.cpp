#include "solid/solid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "tests/support/solid_expect.h"

namespace dorvik {
namespace {

using testing::Describe;
using testing::ExpectBox;
using testing::PointCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Rounded box

TEST(SolidRoundedBox, RefusesSizeBeforeRadius) {
  struct Case {
    Vec3 size;
    double radius;
    const char* text;
  };
  const Case cases[] = {
      {{0, 1, 1}, 0, "RoundedBox: size <= 0"},
      {{1, -1, 1}, 0, "RoundedBox: size <= 0"},
      {{1, 1, 0}, 0, "RoundedBox: size <= 0"},
      // A bad size wins over a bad radius.
      {{1, 1, -2}, -1, "RoundedBox: size <= 0"},
      {{1, 1, 1}, -1, "RoundedBox: round < 0"},
      {{1, 1, 1}, -1e-300, "RoundedBox: round < 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Solid> r = RoundedBox(c.size, c.radius);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->Text(), c.text);
    EXPECT_FALSE(r.value);
  }
}

TEST(SolidRoundedBox, AcceptsNaNAndZeroRadiusAndOversizedRadius) {
  const Result<Solid> nan_size = RoundedBox({kNaN, 2, 2}, 0.5);
  EXPECT_TRUE(nan_size.ok());
  ASSERT_TRUE(nan_size.value);
  EXPECT_TRUE(std::isnan(nan_size.value.Bounds().max.x));
  EXPECT_DOUBLE_EQ(nan_size.value.Bounds().max.y, 1);

  const Result<Solid> nan_radius = RoundedBox({2, 2, 2}, kNaN);
  EXPECT_TRUE(nan_radius.ok());
  ASSERT_TRUE(nan_radius.value);
  ExpectBox(nan_radius.value.Bounds(), {-1, -1, -1}, {1, 1, 1});
  EXPECT_TRUE(std::isnan(nan_radius.value.Distance({0, 0, 0})));

  EXPECT_TRUE(RoundedBox({2, 2, 2}, 0).ok());

  // A radius above half the size is not refused: the core turns inside out
  // and the solid shrinks inside its unchanged box. Here the core half-size
  // is -2 on every axis, so even the centre lies outside.
  const Result<Solid> big = RoundedBox({2, 2, 2}, 3);
  ASSERT_TRUE(big.ok());
  ExpectBox(big.value.Bounds(), {-1, -1, -1}, {1, 1, 1});
  EXPECT_NEAR(big.value.Distance({0, 0, 0}), std::sqrt(12.0) - 3, 1e-15);
}

TEST(SolidRoundedBox, FieldAndBounds) {
  // Half-size (2, 3, 4), radius 1, so the core half-size is (1, 2, 3).
  const Result<Solid> r = RoundedBox({4, 6, 8}, 1);
  ASSERT_TRUE(r.ok());
  const Solid& box = r.value;
  ExpectBox(box.Bounds(), {-2, -3, -4}, {2, 3, 4});

  const PointCase cases[] = {
      // No component of q positive: the largest one, less the radius.
      {{0, 0, 0}, -2},
      {{0.5, 0, 2.5}, -1.5},
      {{1, 0, 0}, -1},  // q.x = 0 is not positive
      {{2, 0, 0}, 0},   // on a face
      {{0, 0, -4}, 0},
      // Exactly one positive component.
      {{3, 0, 0}, 1},
      {{0, -4.5, 0}, 1.5},
      {{0, 0, 3.5}, -0.5},
      // Two and three positive components: the Euclidean length.
      {{3, 5, 0}, std::sqrt(13.0) - 1},
      {{-3, 0, -7}, std::sqrt(20.0) - 1},
      {{3, 5, 7}, std::sqrt(29.0) - 1},
      {{-3, -5, -7}, std::sqrt(29.0) - 1},
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(box.Distance(c.p), c.expected, 1e-15) << Describe(c.p);
  }
}

TEST(SolidRoundedBox, SinglePositiveComponentIsTakenAsIs) {
  // Squaring 1e200 would overflow to infinity; a lone positive component
  // must be used directly.
  const Result<Solid> r = RoundedBox({4, 6, 8}, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(r.value.Distance({1e200, 0, 0}), 1e200);
  EXPECT_DOUBLE_EQ(r.value.Distance({0, 0, -1e200}), 1e200);
}

TEST(SolidRoundedBox, NaNPointGivesNaN) {
  const Result<Solid> r = RoundedBox({4, 6, 8}, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r.value.Distance({kNaN, 0, 0})));
  EXPECT_TRUE(std::isnan(r.value.Distance({0, 0, kNaN})));
}

// ---------------------------------------------------------------------------
// Rounded rectangle

TEST(SolidRoundedRect, FieldAndBounds) {
  // Half-size (5, 3), radius 1, core half-size (4, 2).
  const Profile rect = RoundedRect(10, 6, 1);
  ASSERT_TRUE(rect);
  const Box2& b = rect.Bounds();
  EXPECT_DOUBLE_EQ(b.min.x, -5);
  EXPECT_DOUBLE_EQ(b.min.y, -3);
  EXPECT_DOUBLE_EQ(b.max.x, 5);
  EXPECT_DOUBLE_EQ(b.max.y, 3);

  struct Case {
    Vec2 p;
    double expected;
  };
  const Case cases[] = {
      {{0, 0}, -3},      // nearer the long sides: q.y
      {{3, 1}, -2},      // q.x = q.y = -1
      {{1, 2.5}, -0.5},  // q.y
      {{4.5, 0.5}, -0.5},
      {{5, 0}, 0},
      {{6, 0}, 1},
      {{-6, 0}, 1},
      {{0, 4}, 1},
      {{0, -3}, 0},
      {{7, 6}, 4},  // both positive: the corner arc, sqrt(3^2 + 4^2) - 1
      {{-4.5, -2.5}, std::sqrt(0.5) - 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(rect.Distance(c.p), c.expected, 1e-15)
        << "at (" << c.p.x << ", " << c.p.y << ")";
  }
}

TEST(SolidRoundedRect, ChoosesBetweenAxesByComparingCoordinates) {
  // The choice between q.y and q.x compares |y| - |x| with k.y - k.x; a
  // comparison with NaN is false, so a NaN y falls back to q.x while a NaN
  // x gives NaN.
  const Profile rect = RoundedRect(10, 6, 1);
  EXPECT_DOUBLE_EQ(rect.Distance({0, kNaN}), -5);
  EXPECT_DOUBLE_EQ(rect.Distance({3, kNaN}), -2);
  EXPECT_TRUE(std::isnan(rect.Distance({kNaN, 0})));
}

TEST(SolidRoundedRect, InvertedWhenWidthIsNegative) {
  const Profile rect = RoundedRect(-4, 6, 0);
  const Box2& b = rect.Bounds();
  EXPECT_DOUBLE_EQ(b.min.x, 2);
  EXPECT_DOUBLE_EQ(b.max.x, -2);
  EXPECT_DOUBLE_EQ(b.min.y, -3);
  EXPECT_DOUBLE_EQ(b.max.y, 3);
}

// ---------------------------------------------------------------------------
// Loft

TEST(SolidLoft, RefusesInOrder) {
  const Profile p = RoundedRect(2, 2, 0);
  struct Case {
    double height;
    double radius;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "height <= 0"},          {-1, 0, "height <= 0"},
      {0, -1, "height <= 0"},  // height before radius
      {2, -1, "round < 0"},           {2, -1e-300, "round < 0"},
      {2, 1.5, "height < 2 * round"}, {2, 1.0000001, "height < 2 * round"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " for height " +
                 std::to_string(c.height) + ", radius " +
                 std::to_string(c.radius));
    const Result<Solid> r = Loft(p, p, c.height, c.radius);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->Text(), c.text);
    EXPECT_FALSE(r.value);
  }

  EXPECT_TRUE(Loft(p, p, 2, 1).ok());  // 2 * round == height is allowed
  EXPECT_TRUE(Loft(p, p, kNaN, 0).ok());
  EXPECT_TRUE(Loft(p, p, 2, kNaN).ok());
}

TEST(SolidLoft, RefusesAbsentProfilesFirst) {
  const Profile p = RoundedRect(2, 2, 0);
  const Result<Solid> no_bottom = Loft(Profile(), p, 0, -1);
  const Result<Solid> no_top = Loft(p, Profile(), 0, -1);
  const Result<Solid> neither = Loft(Profile(), Profile(), 1, 0);
  for (const Result<Solid>* r : {&no_bottom, &no_top, &neither}) {
    ASSERT_TRUE(r->error.has_value());
    EXPECT_NE(r->error->Text(), "height <= 0");
    EXPECT_NE(r->error->Text(), "round < 0");
    EXPECT_FALSE(r->value);
  }
  // The bottom is tested before the top.
  EXPECT_EQ(neither.error->Text(), no_bottom.error->Text());
  EXPECT_NE(no_bottom.error->Text(), no_top.error->Text());
}

TEST(SolidLoft, BoundsAreUnionOfProfilesGrownByRadius) {
  // Half-height 2.5 - 0.5 = 2, so z spans -2.5 to 2.5.
  const Result<Solid> r =
      Loft(RoundedRect(10, 6, 1), RoundedRect(4, 8, 0), 5, 0.5);
  ASSERT_TRUE(r.ok());
  ExpectBox(r.value.Bounds(), {-5.5, -4.5, -2.5}, {5.5, 4.5, 2.5});

  // An inverted bottom rectangle takes no part in the union.
  const Result<Solid> inverted =
      Loft(RoundedRect(-10, -10, 0), RoundedRect(6, 6, 0), 2, 0);
  ASSERT_TRUE(inverted.ok());
  ExpectBox(inverted.value.Bounds(), {-3, -3, -1}, {3, 3, 1});
}

TEST(SolidLoft, Field) {
  // Bottom square of half-size 5, top square of half-size 3, sharp edges.
  // With height 4 and radius 0 the half-height is 2; with height 5 and
  // radius 0.5 it is also 2, and every distance is 0.5 smaller.
  const Profile bottom = RoundedRect(10, 10, 0);
  const Profile top = RoundedRect(6, 6, 0);
  const Result<Solid> sharp = Loft(bottom, top, 4, 0);
  const Result<Solid> rounded = Loft(bottom, top, 5, 0.5);
  ASSERT_TRUE(sharp.ok());
  ASSERT_TRUE(rounded.ok());

  const PointCase cases[] = {
      // w <= 0 and a < 0: the larger of a and w.
      {{0, 0, 0}, -2},     // a = -4, w = -2
      {{0, 0, 1}, -1},     // a = -3.5, w = -1
      {{4, 0, -1}, -0.5},  // k = 0.25, a = -0.5, w = -1
      {{0, 0, -2}, 0},     // w = 0
      // w <= 0 and a >= 0: a.
      {{4, 0, 0}, 0},    // a = (1 - (-1)) * 0.5 - 1 = 0
      {{4, 0, 1}, 0.5},  // k = 0.75
      {{6, 0, -2}, 1},   // k = 0: the bottom alone (the top gives 3)
      {{4, 0, 2}, 1},    // k = 1: the top alone (the bottom gives -1)
      // w > 0 and a < 0: w.
      {{0, 0, 3}, 1},
      {{4, 0, -3}, 1},
      // w > 0 and a >= 0: sqrt(a^2 + w^2), with k clamped to [0, 1]; an
      // unclamped k would give sqrt(1.25) and sqrt(8).
      {{6, 0, -3}, std::sqrt(2.0)},   // k = -0.25 -> 0, a = 1, w = 1
      {{4, 0, 4}, std::sqrt(5.0)},    // k = 1.5 -> 1, a = 1, w = 2
      {{-4, -4, 4}, std::sqrt(6.0)},  // a = sqrt(2) at the top's corner
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(sharp.value.Distance(c.p), c.expected, 1e-15) << Describe(c.p);
    EXPECT_NEAR(rounded.value.Distance(c.p), c.expected - 0.5, 1e-15)
        << Describe(c.p);
  }
}

TEST(SolidLoft, NaNHeightGivesNaNField) {
  const Profile p = RoundedRect(2, 2, 0);
  const Result<Solid> r = Loft(p, p, kNaN, 0);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value);
  EXPECT_TRUE(std::isnan(r.value.Distance({0, 0, 0})));
  EXPECT_TRUE(std::isnan(r.value.Bounds().max.z));
  EXPECT_DOUBLE_EQ(r.value.Bounds().max.x, 1);
}

// ---------------------------------------------------------------------------
// Transform

TEST(SolidTransform, Translation) {
  const Result<Solid> r = RoundedBox({2, 2, 2}, 0);
  ASSERT_TRUE(r.ok());
  const Solid moved = Transform(r.value, TranslationMatrix({10, 20, -30}));
  ExpectBox(moved.Bounds(), {9, 19, -31}, {11, 21, -29});

  const PointCase cases[] = {
      {{10, 20, -30}, -1},
      {{12, 20, -30}, 1},
      {{10, 20, -31}, 0},
      {{0, 0, 0}, std::sqrt(9.0 * 9 + 19.0 * 19 + 29.0 * 29)},
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(moved.Distance(c.p), c.expected, 1e-12) << Describe(c.p);
  }
}

TEST(SolidTransform, ScaleIsNotRescaled) {
  const Solid scaled = Transform(Sphere(1), ScaleMatrix({2, 3, 4}));
  ExpectBox(scaled.Bounds(), {-2, -3, -4}, {2, 3, 4});
  // The field samples the unit sphere at the point scaled back, so it is
  // the unit sphere's distance, not the Euclidean distance to the
  // ellipsoid.
  const PointCase cases[] = {
      {{4, 0, 0}, 1}, {{0, 6, 0}, 1},  {{0, 0, -8}, 1},
      {{2, 0, 0}, 0}, {{0, 0, 0}, -1},
  };
  for (const PointCase& c : cases) {
    EXPECT_DOUBLE_EQ(scaled.Distance(c.p), c.expected) << Describe(c.p);
  }
}

TEST(SolidTransform, BoundsAreExactBoxOfMovedCorners) {
  // A general affine matrix with mixed signs; per axis the bound sums the
  // smaller (or larger) of each column's products with lo and hi.
  const Mat4 m = {{{1, 2, 0, 1}, {0, -1, 3, 0}, {-2, 0, 1, 5}, {0, 0, 0, 1}}};
  const Solid base =
      FieldSolid({{-1, 0, 1}, {2, 3, 4}}, [](const Vec3&) { return 0.0; });
  ExpectBox(Transform(base, m).Bounds(), {0, 0, 2}, {9, 12, 11});

  // The fourth row plays no part in the box.
  Mat4 odd = m;
  odd[3] = {7, 7, 7, 7};
  ExpectBox(Transform(base, odd).Bounds(), {0, 0, 2}, {9, 12, 11});

  // A quarter turn about z swaps the x and y extents.
  const Mat4 turn = {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Solid slab =
      FieldSolid({{-1, -2, -3}, {1, 2, 3}}, [](const Vec3&) { return 0.0; });
  ExpectBox(Transform(slab, turn).Bounds(), {-2, -1, -3}, {2, 1, 3});
}

TEST(SolidTransform, SamplesAtInversePoint) {
  // The field of the moved solid at M q must be the field of the original
  // at q. The original records where it was sampled.
  const Mat4 m = {{{1, 2, 0, 1}, {0, -1, 3, 0}, {-2, 0, 1, 5}, {0, 0, 0, 1}}};
  Vec3 seen{kNaN, kNaN, kNaN};
  const Solid probe =
      FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [&seen](const Vec3& q) {
        seen = q;
        return q.x + 10 * q.y + 100 * q.z;
      });
  const Solid moved = Transform(probe, m);

  struct Case {
    Vec3 q;  // the point in the original's frame
    Vec3 p;  // M q
  };
  const Case cases[] = {
      {{1, 2, 3}, {6, 7, 6}},
      {{0, 0, 0}, {1, 0, 5}},
      {{-1, 0.5, 2}, {1, 5.5, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.p));
    const double d = moved.Distance(c.p);
    EXPECT_NEAR(seen.x, c.q.x, 1e-12);
    EXPECT_NEAR(seen.y, c.q.y, 1e-12);
    EXPECT_NEAR(seen.z, c.q.z, 1e-12);
    EXPECT_NEAR(d, c.q.x + 10 * c.q.y + 100 * c.q.z, 1e-10);
  }
}

// ---------------------------------------------------------------------------
// Difference

TEST(SolidDifference, FieldAndBounds) {
  const Result<Solid> a = RoundedBox({4, 4, 4}, 0);
  ASSERT_TRUE(a.ok());
  // b reaches far beyond a; the box is still a's.
  const Solid hollow = Difference(a.value, Sphere(1));
  ExpectBox(hollow.Bounds(), {-2, -2, -2}, {2, 2, 2});
  EXPECT_DOUBLE_EQ(Difference(a.value, Sphere(10)).Bounds().max.x, 2);

  const PointCase cases[] = {
      {{0, 0, 0}, 1},       // max(-2, 1): inside b
      {{1, 0, 0}, 0},       // on b's surface
      {{1.5, 0, 0}, -0.5},  // max(-0.5, -0.5)
      {{0, 1.8, 0}, -0.2},  // max(-0.2, -0.8)
      {{0, 0, -3}, 1},      // outside a
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(hollow.Distance(c.p), c.expected, 1e-15) << Describe(c.p);
  }
}

TEST(SolidDifference, AbsentOperands) {
  const Solid a = Sphere(1);
  // An absent b gives a itself, not a copy of its shape.
  const Solid same = Difference(a, Solid());
  ASSERT_TRUE(same);
  EXPECT_EQ(&same.Bounds(), &a.Bounds());

  EXPECT_FALSE(Difference(Solid(), a));
  EXPECT_FALSE(Difference(Solid(), Solid()));
}

TEST(SolidDifference, NaNInEitherOperandGivesNaN) {
  const Solid nan_field =
      FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [](const Vec3&) { return kNaN; });
  const Solid ball = Sphere(1);
  for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{5, 0, 0}}) {
    SCOPED_TRACE(Describe(p));
    EXPECT_TRUE(std::isnan(Difference(ball, nan_field).Distance(p)));
    EXPECT_TRUE(std::isnan(Difference(nan_field, ball).Distance(p)));
  }
}

// ---------------------------------------------------------------------------
// Union

TEST(SolidUnion, FieldAndBounds) {
  const Result<Solid> a = RoundedBox({4, 4, 4}, 0);
  ASSERT_TRUE(a.ok());
  // A ball that pokes out of the box's top edge, in x and in z.
  const Solid ball = Transform(Sphere(1), TranslationMatrix({2, 0, 2.5}));
  const Solid both = Union(a.value, ball);
  ExpectBox(both.Bounds(), {-2, -2, -2}, {3, 2, 3.5});

  const PointCase cases[] = {
      {{0, 0, 0}, -2},    // deep in the box
      {{2, 0, 2.5}, -1},  // the ball's centre, out of the box
      {{1.8, 0, 1.8}, std::sqrt(0.53) - 1},  // in both, deeper in the ball
      {{-3, 0, 0}, 1},                       // outside both, nearer the box
      {{2, 0, 4}, 0.5},                      // outside both, nearer the ball
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(both.Distance(c.p), c.expected, 1e-15) << Describe(c.p);
  }

  // The box encloses both boxes also when one holds the other.
  ExpectBox(Union(Sphere(1), Sphere(5)).Bounds(), {-5, -5, -5}, {5, 5, 5});
}

TEST(SolidUnion, AbsentOperandGivesTheOther) {
  const Solid a = Sphere(1);
  const Solid left = Union(a, Solid());
  const Solid right = Union(Solid(), a);
  ASSERT_TRUE(left);
  ASSERT_TRUE(right);
  EXPECT_EQ(&left.Bounds(), &a.Bounds());
  EXPECT_EQ(&right.Bounds(), &a.Bounds());
  EXPECT_FALSE(Union(Solid(), Solid()));
}

TEST(SolidUnion, NaNInEitherOperandGivesNaN) {
  // A NaN is not lost to a smaller number on the other side, as it is not
  // lost to a larger one in a difference.
  const Solid nan_field =
      FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [](const Vec3&) { return kNaN; });
  const Solid ball = Sphere(1);
  for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{5, 0, 0}}) {
    SCOPED_TRACE(Describe(p));
    EXPECT_TRUE(std::isnan(Union(ball, nan_field).Distance(p)));
    EXPECT_TRUE(std::isnan(Union(nan_field, ball).Distance(p)));
  }
}

// Joined as a tree, the solids are the chain of unions to the bit: of
// equal distances (+0 and -0 among them) and equal box sides the later
// one wins either way, and a NaN anywhere wins. Absent ones are left out.
TEST(SolidUnionOf, TheChainsFieldBoxAndSlopeToTheBit) {
  const auto constant = [](double v, const Box3& box) {
    return FieldSolid(box, [v](const Vec3&) { return v; });
  };
  const Box3 zero_box{{-0.0, -1, 0.0}, {0.0, 1, -0.0}};
  const Box3 negated{{0.0, -1, -0.0}, {-0.0, 1, 0.0}};
  const Solid pool[] = {
      constant(0.0, zero_box),
      constant(-0.0, negated),
      Transform(Sphere(1), TranslationMatrix({0.5, 0, 0})),
      Solid(),
      constant(-0.0, zero_box),
      Transform(Sphere(2), ScaleMatrix({2, 1, 1})),
      constant(0.0, negated),
      constant(kNaN, zero_box),
      Sphere(0.5),
  };
  const std::size_t all = std::size(pool);
  const Vec3 points[] = {{0, 0, 0}, {0.5, 0, 0}, {3, 1, -2}, {-1, 0.5, 0}};
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  // Every run of the pool, so that each mix of zeros, NaN and absent
  // solids falls on either side of the tree's splits.
  for (std::size_t first = 0; first <= all; ++first) {
    for (std::size_t last = first; last <= all; ++last) {
      SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
      const std::span<const Solid> run(pool + first, pool + last);
      Solid chain;
      for (const Solid& s : run) chain = Union(chain, s);
      const Solid tree = UnionOf(run);
      ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(chain));
      if (!chain) continue;
      const Box3& a = tree.Bounds();
      const Box3& b = chain.Bounds();
      for (const auto& [p, q] : {std::pair{a.min, b.min}, {a.max, b.max}}) {
        EXPECT_EQ(bits(p.x), bits(q.x));
        EXPECT_EQ(bits(p.y), bits(q.y));
        EXPECT_EQ(bits(p.z), bits(q.z));
      }
      EXPECT_EQ(bits(tree.Slope()), bits(chain.Slope()));
      for (const Vec3& p : points) {
        EXPECT_EQ(bits(tree.Distance(p)), bits(chain.Distance(p)))
            << Describe(p);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Cut

TEST(SolidCut, KeepsTheSideTheNormalPointsTo) {
  const Result<Solid> r = RoundedBox({4, 4, 4}, 0);
  ASSERT_TRUE(r.ok());
  // The normal (0, 0, -k) keeps what lies below the plane z = 1; its length
  // does not matter.
  for (double k : {1.0, 5.0}) {
    SCOPED_TRACE(k);
    const Solid below = Cut(r.value, {0, 0, 1}, {0, 0, -k});
    ExpectBox(below.Bounds(), {-2, -2, -2}, {2, 2, 2});
    const PointCase cases[] = {
        {{0, 0, 0}, -1},       // max(plane -1, box -2)
        {{0, 0, 1}, 0},        // on the plane
        {{0, 0, 1.5}, 0.5},    // above the plane
        {{0, 0, -1.5}, -0.5},  // the box is nearer
        {{3, 0, 0}, 1},        // outside the box
    };
    for (const PointCase& c : cases) {
      EXPECT_DOUBLE_EQ(below.Distance(c.p), c.expected) << Describe(c.p);
    }
  }
}

TEST(SolidCut, ObliqueNormalIsMadeUnit) {
  const Solid big = Sphere(100);
  // Keeps the half-space toward (3, 0, 4) from the origin.
  const Solid half = Cut(big, {0, 0, 0}, {3, 0, 4});
  ExpectBox(half.Bounds(), {-100, -100, -100}, {100, 100, 100});
  const PointCase cases[] = {
      {{3, 0, 4}, -5},
      {{-3, 0, -4}, 5},
      {{0, 7, 0}, 0},
      {{-0.3, 0, -0.4}, 0.5},
  };
  for (const PointCase& c : cases) {
    EXPECT_NEAR(half.Distance(c.p), c.expected, 1e-14) << Describe(c.p);
  }
}

// ---------------------------------------------------------------------------
// Sphere, field solid, and sharing

TEST(SolidSphere, FieldAndBounds) {
  const Solid ball = Sphere(2);
  ExpectBox(ball.Bounds(), {-2, -2, -2}, {2, 2, 2});
  const PointCase cases[] = {
      {{0, 0, 0}, -2},
      {{3, 4, 0}, 3},
      {{0, -2, 0}, 0},
      {{0, 0, 1}, -1},
  };
  for (const PointCase& c : cases) {
    EXPECT_DOUBLE_EQ(ball.Distance(c.p), c.expected) << Describe(c.p);
  }
}

TEST(SolidFieldSolid, UsesCallersFieldAndBounds) {
  const Solid s = FieldSolid({{-1, -2, -3}, {4, 5, 6}},
                             [](const Vec3& p) { return p.x - 2 * p.z; });
  ExpectBox(s.Bounds(), {-1, -2, -3}, {4, 5, 6});
  EXPECT_DOUBLE_EQ(s.Distance({1, 100, 3}), -5);
  EXPECT_DOUBLE_EQ(s.Distance({10, 0, 0}), 10);
}

TEST(SolidValue, AbsentByDefaultAndCopiesShareTheShape) {
  EXPECT_FALSE(Solid());
  EXPECT_FALSE(Profile());

  const Solid a = Sphere(1);
  // The copies are the point: they must share the original's node.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const Solid copy = a;
  EXPECT_EQ(&copy.Bounds(), &a.Bounds());
  const Profile p = RoundedRect(1, 1, 0);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const Profile pcopy = p;
  EXPECT_EQ(&pcopy.Bounds(), &p.Bounds());

  // A solid built on another keeps it alive after the caller lets it go.
  Solid moved;
  {
    const Solid inner = Sphere(1);
    moved = Transform(inner, TranslationMatrix({5, 0, 0}));
  }
  EXPECT_DOUBLE_EQ(moved.Distance({5, 0, 0}), -1);
}

// A solid's slope bounds how fast its field changes with distance; the
// mesher widens its emptiness test by it. Check each bound against the
// steepest change the field shows between nearby points.
double SteepestChange(const Solid& solid) {
  double steepest = 0;
  const double h = 1e-4;
  for (int i = 0; i <= 41; ++i) {
    for (int j = 0; j <= 70; ++j) {
      const double x = -60 + 2.9 * i;
      const double z = -60 + 1.7 * j;
      const Vec3 p{x, 0.37 * x - 1, z};
      const double d = solid.Distance(p);
      for (Vec3 u :
           {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 1},
            Vec3{1, 0, -1}, Vec3{0, 1, 1}, Vec3{1, 1, 1}, Vec3{1, -1, 0}}) {
        const double n = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z) / h;
        const Vec3 q{p.x + u.x / n, p.y + u.y / n, p.z + u.z / n};
        steepest = std::max(steepest, std::fabs(solid.Distance(q) - d) / h);
      }
    }
  }
  return steepest;
}

TEST(SolidSlope, BoundsTheFieldsChange) {
  const Profile small = RoundedRect(80, 80, 2);
  const Profile large = RoundedRect(100, 100, 2);
  struct Case {
    const char* name;
    Solid solid;
    double slope;  // the bound, where it is exact
  };
  const Case cases[] = {
      {"rounded box", RoundedBox({100, 100, 100}, 5).value, 1},
      {"moved", Transform(Sphere(30), TranslationMatrix({5, 6, 7})), 1},
      {"scaled up", Transform(Sphere(30), ScaleMatrix({2, 2, 2})), 0.5},
      {"scaled down", Transform(Sphere(30), ScaleMatrix({0.5, 1, 1})), 2},
      {"straight loft", Loft(large, large, 50, 0).value, 1},
      {"tapered loft", Loft(small, large, 10, 0).value, -1},
      {"cut", Cut(Transform(Sphere(30), ScaleMatrix({2, 2, 2})), {}, {0, 0, 1}),
       1},
  };
  for (const Case& c : cases) {
    if (c.slope > 0) {
      EXPECT_DOUBLE_EQ(c.solid.Slope(), c.slope) << c.name;
    }
    EXPECT_LE(SteepestChange(c.solid), c.solid.Slope() * (1 + 1e-6)) << c.name;
  }
  // The tapered loft is steeper than a distance, and its bound not loose.
  const Solid tapered = Loft(small, large, 10, 0).value;
  EXPECT_GT(SteepestChange(tapered), 1.3);
  EXPECT_LT(tapered.Slope(), 1.5 * SteepestChange(tapered));
  // A difference and a union are as steep as the steeper operand.
  EXPECT_DOUBLE_EQ(Difference(RoundedBox({1, 1, 1}, 0).value, tapered).Slope(),
                   tapered.Slope());
  const Solid joined = Union(tapered, Sphere(20));
  EXPECT_DOUBLE_EQ(joined.Slope(), tapered.Slope());
  EXPECT_DOUBLE_EQ(Union(Sphere(20), tapered).Slope(), tapered.Slope());
  EXPECT_LE(SteepestChange(joined), joined.Slope() * (1 + 1e-6));
}

}  // namespace
}  // namespace dorvik
