// The field of each shape at one point, written without branches: every
// case is computed and the one that applies is selected, so that a loop of
// these over many points compiles to vector instructions. The scalar
// evaluation of a solid and the batched one share these functions, and so
// give the same bits.
#pragma once

#include <cmath>
#include <limits>

#include "solid/node.h"

namespace dorvik::detail {

/// The larger of two numbers, NaN if either is NaN: a field that is not a
/// number somewhere stays so through every combination.
inline double Max(double a, double b) {
  const double larger = a > b ? a : b;
  return std::isunordered(a, b) ? std::numeric_limits<double>::quiet_NaN()
                                : larger;
}

/// The smaller of two numbers, NaN if either is NaN, as Max.
inline double Min(double a, double b) {
  const double smaller = a < b ? a : b;
  return std::isunordered(a, b) ? std::numeric_limits<double>::quiet_NaN()
                                : smaller;
}

/// The root of `squares`, or, where it underflows (every term below about
/// 1e-135), of `scaled`, the same sum of terms scaled up by 2^600, scaled
/// back down: a tiny shape keeps its distances, and no term of a sensible
/// size takes that path.
inline double RootOf(double squares, double scaled) {
  const bool tiny = squares < 0x1p-900;
  const double root = std::sqrt(tiny ? scaled : squares);
  return tiny ? root * 0x1p-600 : root;
}

/// The square root of the sum of the squares, summed in the order given.
inline double RootOfSquares(double a, double b, double c) {
  const double sa = a * 0x1p600;
  const double sb = b * 0x1p600;
  const double sc = c * 0x1p600;
  return RootOf(a * a + b * b + c * c, sa * sa + sb * sb + sc * sc);
}

/// The same for two terms. It is the three-term root with a third term of
/// 0: adding +0 to a sum of squares, which is never -0, changes no bit.
inline double RootOfSquares(double a, double b) {
  const double sa = a * 0x1p600;
  const double sb = b * 0x1p600;
  return RootOf(a * a + b * b, sa * sa + sb * sb);
}

inline double RoundedRectField(const RoundedRectNode& n, double x, double y) {
  const double qx = std::fabs(x) - n.core.x;
  const double qy = std::fabs(y) - n.core.y;
  const double corner = RootOfSquares(qx, qy);
  const double side =
      std::fabs(y) - std::fabs(x) > n.core.y - n.core.x ? qy : qx;
  const double d = qx > 0 && qy > 0 ? corner : side;
  return d - n.radius;
}

inline double RoundedBoxField(const RoundedBoxNode& n, double x, double y,
                              double z) {
  const double q0 = std::fabs(x) - n.core.x;
  const double q1 = std::fabs(y) - n.core.y;
  const double q2 = std::fabs(z) - n.core.z;
  // The positive components, the others 0, and the last positive one.
  const double o0 = q0 > 0 ? q0 : 0;
  const double o1 = q1 > 0 ? q1 : 0;
  const double o2 = q2 > 0 ? q2 : 0;
  const double positive =
      (q0 > 0 ? 1.0 : 0.0) + (q1 > 0 ? 1.0 : 0.0) + (q2 > 0 ? 1.0 : 0.0);
  const double last = q2 > 0 ? q2 : q1 > 0 ? q1 : q0;
  const double outside = RootOfSquares(o0, o1, o2);
  const double inside = Max(Max(q0, q1), q2);
  const double d = positive == 1 ? last : positive > 1 ? outside : inside;
  return d - n.radius;
}

/// The loft's field from the point and its two profiles' fields there.
inline double LoftField(const LoftNode& n, double z, double a0, double a1) {
  double k = z * 0.5 / n.half_height + 0.5;
  k = k < 0 ? 0 : k;
  k = k > 1 ? 1 : k;
  const double a = (a1 - a0) * k + a0;
  const double w = std::fabs(z) - n.half_height;
  const double beyond = a < 0 ? w : RootOfSquares(a, w);
  const double within = a < 0 ? Max(a, w) : a;
  const double d = w > 0 ? beyond : within;
  return d - n.radius;
}

/// One coordinate of the point moved by a row of the inverse matrix.
inline double TransformRow(const std::array<double, 4>& row, double x, double y,
                           double z) {
  return row[0] * x + row[1] * y + row[2] * z + row[3];
}

/// The cut's field from the point and the field of the solid it cuts.
inline double CutField(const CutNode& n, double x, double y, double z,
                       double inner) {
  const double rx = x - n.point.x;
  const double ry = y - n.point.y;
  const double rz = z - n.point.z;
  const double plane =
      rx * n.direction.x + ry * n.direction.y + rz * n.direction.z;
  return Max(plane, inner);
}

inline double DifferenceField(double a, double b) { return Max(a, -b); }

inline double UnionField(double a, double b) { return Min(a, b); }

inline double SphereField(const SphereNode& n, double x, double y, double z) {
  return RootOfSquares(x, y, z) - n.radius;
}

}  // namespace dorvik::detail
