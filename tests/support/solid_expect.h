// Expectations on solids shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "solid/vec3.h"

namespace dorvik::testing {

/// A point and the distance a field is expected to give there.
struct PointCase {
  Vec3 p;
  double expected;
};

/// Expects `box` to run from `lo` to `hi`.
inline void ExpectBox(const Box3& box, const Vec3& lo, const Vec3& hi) {
  EXPECT_DOUBLE_EQ(box.min.x, lo.x);
  EXPECT_DOUBLE_EQ(box.min.y, lo.y);
  EXPECT_DOUBLE_EQ(box.min.z, lo.z);
  EXPECT_DOUBLE_EQ(box.max.x, hi.x);
  EXPECT_DOUBLE_EQ(box.max.y, hi.y);
  EXPECT_DOUBLE_EQ(box.max.z, hi.z);
}

/// "at (x, y, z)", for failure messages.
inline std::string Describe(const Vec3& p) {
  return "at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " +
         std::to_string(p.z) + ")";
}

}  // namespace dorvik::testing
