#include "objects/box.h"
#include "objects/base_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "tests/support/solid_expect.h"

namespace dorvik {
namespace {

using testing::Describe;
using testing::ExpectBox;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The record the program is built with: a 100-cube inside 3-thick walls,
// the closing at the bottom with no height.
BoxParams BuiltIn() {
  BoxParams p;
  p.Size = {100, 100, 100};
  p.Wall = 3;
  p.BottomTopRatio = 1;
  return p;
}

// The built-in record with a 10-high closing at the centre and a clearance.
BoxParams Centred() {
  BoxParams p = BuiltIn();
  p.BottomTopRatio = 0.5;
  p.ClosingHeight = 10;
  p.Margin = 0.5;
  return p;
}

// A box that is not a cube, with a tapered closing in its upper half.
BoxParams Tapered() {
  BoxParams p;
  p.Size = {100, 80, 60};
  p.Wall = 2;
  p.BottomTopRatio = 0.25;
  p.CornerRadius = 1;
  p.Taper = 0.1;
  p.ClosingHeight = 6;
  p.Margin = 0.4;
  return p;
}

struct PointCase {
  Vec3 p;
  double expected;
  double tolerance;
};

template <std::size_t N>
void ExpectField(const Solid& s, const PointCase (&cases)[N]) {
  for (const PointCase& c : cases) {
    EXPECT_NEAR(s.Distance(c.p), c.expected, c.tolerance) << Describe(c.p);
  }
}

// The closing enlarged by the clearance, built the way the bottom shell
// builds it.
Solid EnlargedClosing(const BoxParams& p) {
  const Result<Solid> closing = InnerClosing(p);
  EXPECT_TRUE(closing.ok());
  return Transform(closing.value, ScaleMatrix({(p.Margin + p.Size.x) / p.Size.x,
                                               (p.Margin + p.Size.y) / p.Size.y,
                                               (0 + p.Size.z) / p.Size.z}));
}

// ---------------------------------------------------------------------------
// The built-in record

TEST(BoxBuiltIn, OuterBoxIs106Cube) {
  const Result<Solid> box = objects_internal::baseBox3D(BuiltIn());
  ASSERT_TRUE(box.ok());
  ExpectBox(box.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase cases[] = {
      {{0, 0, 0}, -53, 0},
      {{53, 0, 0}, 0, 0},
      {{0, -54, 0}, 1, 0},
      {{54, 54, 0}, std::sqrt(2.0), 1e-15},  // sharp edge: no rounding
  };
  ExpectField(box.value, cases);
}

TEST(BoxBuiltIn, ClosingRefusesZeroHeight) {
  const Result<Solid> closing = InnerClosing(BuiltIn());
  ASSERT_TRUE(closing.error.has_value());
  EXPECT_EQ(closing.error->Text(), "height <= 0");
  EXPECT_FALSE(closing.value);
}

TEST(BoxBuiltIn, BottomShellReturnsErrorWithCutOuterBox) {
  const Result<Solid> shell = BottomBox3D(BuiltIn());
  ASSERT_TRUE(shell.error.has_value());
  EXPECT_EQ(shell.error->Text(), "height <= 0");

  // What comes with the error is the outer box cut at z = -50, the top of
  // the zero-high closing at the bottom of the inner space.
  ASSERT_TRUE(shell.value);
  ExpectBox(shell.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase cases[] = {
      {{0, 0, 0}, 50, 0},        // above the cut
      {{0, 0, -50}, 0, 0},       // in the cut plane
      {{0, 0, -51}, -1, 0},      // nearer the plane
      {{0, 0, -52.5}, -0.5, 0},  // nearer the floor: nothing was taken out
      {{53, 0, -51.5}, 0, 0},    // the side wall
      {{0, 0, -54}, 1, 0},       // under the floor
  };
  ExpectField(shell.value, cases);
}

// ---------------------------------------------------------------------------
// A closing at the centre, sharp edges

TEST(BoxCentred, ClosingSpansItsHeightWithoutShift) {
  const BoxParams p = Centred();
  const Result<Solid> closing = InnerClosing(p);
  ASSERT_TRUE(closing.ok());
  // Both footprints are 103 by 103: no taper offset.
  ExpectBox(closing.value.Bounds(), {-51.5, -51.5, -5}, {51.5, 51.5, 5});
  const PointCase cases[] = {
      {{0, 0, 0}, -5, 0},   {{51.5, 0, -5}, 0, 0},  // bottom rim
      {{51.5, 0, 5}, 0, 0},  // top rim: the same footprint
      {{0, 51.5, 0}, 0, 0}, {{52.5, 0, 0}, 1, 0},  {{0, 0, 6}, 1, 0},
  };
  ExpectField(closing.value, cases);

  const Solid enlarged = EnlargedClosing(p);
  ExpectBox(enlarged.Bounds(), {-51.5 * 1.005, -51.5 * 1.005, -5},
            {51.5 * 1.005, 51.5 * 1.005, 5});
}

TEST(BoxCentred, BottomShell) {
  const Result<Solid> shell = BottomBox3D(Centred());
  EXPECT_TRUE(shell.ok());
  ASSERT_TRUE(shell.value);
  // The cut and the difference leave the outer box's bounds, which reach
  // above the cut at z = 5.
  ExpectBox(shell.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase cases[] = {
      {{0, 0, 0}, 5, 0},            // inside the recess
      {{0, 0, -10}, -5, 0},         // the floor under the recess
      {{0, 0, -5}, 0, 0},           // the recess floor
      {{0, 0, 5.5}, 0.5, 1e-15},    // above the cut
      {{52, 0, 0}, -0.241, 5e-4},   // the rim
      {{51.7, 0, 0}, 0.057, 5e-4},  // in the recess, just inside the rim
      // The recess wall lies at 51.5 * 1.005 = 51.7575, not at 51.5 + 0.5.
      {{51.7575, 0, 0}, 0, 1e-12},
      {{0, -51.7575, 2}, 0, 1e-12},
  };
  ExpectField(shell.value, cases);
}

// ---------------------------------------------------------------------------
// A closing at the centre, rounded edges and corners

TEST(BoxRounded, PartsAndBounds) {
  BoxParams p = Centred();
  p.CornerRadius = 2;

  // The outer box's core half-size is 53 - 2 = 51.
  const Result<Solid> box = objects_internal::baseBox3D(p);
  ASSERT_TRUE(box.ok());
  ExpectBox(box.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase box_cases[] = {
      {{0, 0, 0}, -53, 0},
      {{52, 52, 52}, std::sqrt(3.0) - 2, 1e-15},
      {{53, 53, 0}, 0.828427125, 1e-9},
  };
  ExpectField(box.value, box_cases);

  // Both footprints are 103 by 103 with radius 2: core half-size 49.5.
  const Result<Solid> closing = InnerClosing(p);
  ASSERT_TRUE(closing.ok());
  ExpectBox(closing.value.Bounds(), {-51.5, -51.5, -5}, {51.5, 51.5, 5});
  const PointCase closing_cases[] = {
      {{51.5, 0, 0}, 0, 0},
      {{51, 51, -5}, std::sqrt(4.5) - 2, 1e-14},
      {{51, 51, 5}, std::sqrt(4.5) - 2, 1e-14},
      {{49.5 + std::sqrt(2.0), 49.5 + std::sqrt(2.0), 0}, 0, 1e-13},
  };
  ExpectField(closing.value, closing_cases);

  // The clearance scale is applied to the bounds exactly as computed.
  const Solid enlarged = EnlargedClosing(p);
  EXPECT_EQ(enlarged.Bounds().max.x, 51.75749999999999);
  EXPECT_EQ(enlarged.Bounds().max.y, 51.75749999999999);
  EXPECT_EQ(enlarged.Bounds().min.x, -51.75749999999999);
  EXPECT_EQ(enlarged.Bounds().min.y, -51.75749999999999);
  EXPECT_EQ(enlarged.Bounds().min.z, -5);
  EXPECT_EQ(enlarged.Bounds().max.z, 5);

  const Result<Solid> shell = BottomBox3D(p);
  EXPECT_TRUE(shell.ok());
  ASSERT_TRUE(shell.value);
  ExpectBox(shell.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
}

TEST(BoxRounded, BottomShellField) {
  BoxParams p = Centred();
  p.CornerRadius = 2;
  const Result<Solid> shell = BottomBox3D(p);
  ASSERT_TRUE(shell.ok());
  const PointCase cases[] = {
      {{0, 0, 0}, 5, 0},
      {{0, 0, -5}, 0, 0},  // the recess floor
      {{0, 0, -20}, -15, 0},
      {{52.4, 0, 0}, -0.6, 1e-9},
      {{52, 0, 0}, -0.241293532, 1e-9},
      {{51.5, 0, 0}, 0.256218905, 1e-9},
      {{51, 51, 0}, 0.237509963, 1e-9},  // the rounded corner of the recess
      {{52.4, 0, 5}, 0, 1e-12},          // the top face of the wall
      {{0, 0, 5.5}, 0.5, 1e-15},
      {{53, 53, 0}, 0.828427125, 1e-9},  // outside the rounded outer edge
  };
  ExpectField(shell.value, cases);
}

// ---------------------------------------------------------------------------
// A closing at the bottom: the recess passes through the floor

TEST(BoxThroughFloor, OnlyARimRemains) {
  BoxParams p = Centred();
  p.BottomTopRatio = 1;

  const Result<Solid> closing = InnerClosing(p);
  ASSERT_TRUE(closing.ok());
  ExpectBox(closing.value.Bounds(), {-51.5, -51.5, -55}, {51.5, 51.5, -45});

  const Result<Solid> shell = BottomBox3D(p);
  ASSERT_TRUE(shell.ok());
  ExpectBox(shell.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  const PointCase cases[] = {
      {{0, 0, -50}, 5, 0},          {{0, 0, -53.5}, 1.5, 0},
      {{0, 0, -53}, 2, 0},           // no floor where the bottom face would be
      {{0, 0, -44}, 1, 0},           // above the cut at -45
      {{52, 0, -50}, -0.241, 5e-4},  // the rim
  };
  ExpectField(shell.value, cases);
}

// ---------------------------------------------------------------------------
// A tapered closing in a box that is not a cube

TEST(BoxTapered, OuterBoxAndClosing) {
  const BoxParams p = Tapered();
  const Result<Solid> box = objects_internal::baseBox3D(p);
  ASSERT_TRUE(box.ok());
  ExpectBox(box.value.Bounds(), {-52, -42, -32}, {52, 42, 32});

  // d = 3 tan(0.1) ~ 0.301: the bottom footprint is ~101.699 by 81.699,
  // the top one ~102.301 by 82.301, and the box is the top one's.
  const Result<Solid> closing = InnerClosing(p);
  ASSERT_TRUE(closing.ok());
  const Box3& b = closing.value.Bounds();
  EXPECT_NEAR(b.max.x, 102.301 / 2, 5e-4);
  EXPECT_NEAR(b.min.x, -102.301 / 2, 5e-4);
  EXPECT_NEAR(b.max.y, 82.301 / 2, 5e-4);
  EXPECT_NEAR(b.min.y, -82.301 / 2, 5e-4);
  EXPECT_DOUBLE_EQ(b.min.z, 12);
  EXPECT_DOUBLE_EQ(b.max.z, 18);

  // On the side faces, at the bottom and top of the closing.
  const PointCase cases[] = {
      {{101.699 / 2, 0, 12}, 0, 5e-4},
      {{0, -81.699 / 2, 12}, 0, 5e-4},
      {{102.301 / 2, 0, 18}, 0, 5e-4},
      {{0, 82.301 / 2, 18}, 0, 5e-4},
      {{0, 0, 15}, -3, 0},
  };
  ExpectField(closing.value, cases);
}

TEST(BoxTapered, BottomShell) {
  const Result<Solid> shell = BottomBox3D(Tapered());
  ASSERT_TRUE(shell.ok());
  ExpectBox(shell.value.Bounds(), {-52, -42, -32}, {52, 42, 32});
  const PointCase cases[] = {
      {{51.3, 0, 17.9}, 0.050, 5e-4},   // in the recess near its wide top
      {{51.3, 0, 12.1}, -0.241, 5e-4},  // material: the recess narrows down
      {{0, 0, 15}, 3, 0},
      {{0, 0, 0}, -12, 0},
      {{0, 0, 18}, 0, 0},  // the cut at the closing's top face
      {{0, 0, 18.5}, 0.5, 0},
      {{0, 0, 12}, 0, 0},  // the recess floor
  };
  ExpectField(shell.value, cases);
}

// ---------------------------------------------------------------------------
// Errors

TEST(BoxErrors, OuterBoxFailsFirstAndReturnsNoSolid) {
  struct Case {
    const char* name;
    BoxParams params;
    const char* text;
  };
  BoxParams round = BuiltIn();
  round.CornerRadius = -1;  // with ClosingHeight 0
  BoxParams size_x = BuiltIn();
  size_x.Size.x = -6;  // 0 wide with the walls
  size_x.CornerRadius = -1;
  BoxParams size_y = Centred();
  size_y.Size.y = -7;
  BoxParams size_z = Centred();
  size_z.Size.z = -6.5;
  const Case cases[] = {
      {"round", round, "RoundedBox: round < 0"},
      {"size x", size_x, "RoundedBox: size <= 0"},
      {"size y", size_y, "RoundedBox: size <= 0"},
      {"size z", size_z, "RoundedBox: size <= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Solid> base = objects_internal::baseBox3D(c.params);
    ASSERT_TRUE(base.error.has_value());
    EXPECT_EQ(base.error->Text(), c.text);
    EXPECT_FALSE(base.value);

    // Passed up unchanged, and with no solid.
    const Result<Solid> shell = BottomBox3D(c.params);
    ASSERT_TRUE(shell.error.has_value());
    EXPECT_EQ(shell.error->Text(), c.text);
    EXPECT_FALSE(shell.value);
  }
}

TEST(BoxErrors, NegativeClosingHeightIsRefusedByTheLoft) {
  BoxParams p = Centred();
  p.ClosingHeight = -2;
  const Result<Solid> closing = InnerClosing(p);
  ASSERT_TRUE(closing.error.has_value());
  EXPECT_EQ(closing.error->Text(), "height <= 0");
  EXPECT_FALSE(closing.value);

  // The shell comes with the outer box cut at z = -1.
  const Result<Solid> shell = BottomBox3D(p);
  ASSERT_TRUE(shell.error.has_value());
  EXPECT_EQ(shell.error->Text(), "height <= 0");
  ASSERT_TRUE(shell.value);
  EXPECT_DOUBLE_EQ(shell.value.Distance({0, 0, 0}), 1);
  EXPECT_DOUBLE_EQ(shell.value.Distance({0, 0, -10}), -9);
}

// ---------------------------------------------------------------------------
// Degenerate records that are accepted

TEST(BoxDegenerate, OversizedCornerRadiusShrinksTheOuterBox) {
  BoxParams p = BuiltIn();
  p.CornerRadius = 60;
  p.ClosingHeight = 10;
  const Result<Solid> box = objects_internal::baseBox3D(p);
  ASSERT_TRUE(box.ok());
  ExpectBox(box.value.Bounds(), {-53, -53, -53}, {53, 53, 53});
  // Outside, although the bounding box reaches 53.
  EXPECT_NEAR(box.value.Distance({52.5, 0, 0}), 0.318, 5e-4);
  EXPECT_TRUE(BottomBox3D(p).ok());
}

TEST(BoxDegenerate, ZeroSizeGivesNaNEverywhere) {
  BoxParams p = BuiltIn();
  p.Size = {0, 100, 100};
  p.BottomTopRatio = 0.5;
  p.ClosingHeight = 10;
  const Result<Solid> shell = BottomBox3D(p);
  EXPECT_TRUE(shell.ok());
  ASSERT_TRUE(shell.value);
  ExpectBox(shell.value.Bounds(), {-3, -53, -53}, {3, 53, 53});
  for (const Vec3& q : {Vec3{0, 0, 0}, Vec3{2.9, 0, -50}, Vec3{0, 0, 100},
                        Vec3{-100, 100, -100}, Vec3{1, 2, 3}}) {
    EXPECT_TRUE(std::isnan(shell.value.Distance(q))) << Describe(q);
  }
}

TEST(BoxDegenerate, NaNClosingHeightIsAccepted) {
  BoxParams p = Centred();
  p.ClosingHeight = kNaN;
  EXPECT_TRUE(InnerClosing(p).ok());
  const Result<Solid> shell = BottomBox3D(p);
  EXPECT_TRUE(shell.ok());
  EXPECT_TRUE(shell.value);
}

}  // namespace
}  // namespace dorvik
