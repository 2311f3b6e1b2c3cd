// Expectations on solids shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solid/solid.h"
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

/// Where f changes sign between a and b, to the last bit, by bisection;
/// a failure when it does not.
inline double Crossing(const std::function<double(double)>& f, double a,
                       double b) {
  const bool a_inside = f(a) < 0;
  EXPECT_NE(a_inside, f(b) < 0) << "no crossing between " << a << " and " << b;
  for (int i = 0; i < 200; ++i) {
    const double m = a + (b - a) * 0.5;
    if (m == a || m == b) break;
    ((f(m) < 0) == a_inside ? a : b) = m;
  }
  return a + (b - a) * 0.5;
}

/// The field of `solid` along the line through `from` in direction `u`.
inline std::function<double(double)> Along(const Solid& solid, const Vec3& from,
                                           const Vec3& u) {
  return [=](double t) {
    return solid.Distance(
        {from.x + t * u.x, from.y + t * u.y, from.z + t * u.z});
  };
}

/// The samples from `from` to `to`, `step` apart: from + i step for each
/// whole i from 0 that does not pass `to`.
inline std::vector<double> Steps(double from, double to, double step) {
  std::vector<double> at;
  const double n = std::floor((to - from) / step + 1e-9);
  for (int i = 0; i <= static_cast<int>(n); ++i) at.push_back(from + i * step);
  return at;
}

}  // namespace dorvik::testing
