// The field of each shape at one point, written without branches: every
// case is computed and the one that applies is selected, so that a loop of
// these over many points compiles to vector instructions. The scalar
// evaluation of a solid, the batched one and the bounds over a box share
// these formulas, written once for any number type T: double, where the
// scalar and the batched evaluations give the same bits, and Interval
// (solid/interval.h), where the same operations in the same order bound
// what the doubles give anywhere in a box.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "solid/interval.h"
#include "solid/node.h"
#include "solid/portable.h"

namespace dorvik::solid_internal {

/// The larger of two numbers, NaN if either is NaN: a field that is not a
/// number somewhere stays so through every combination.
inline double MaxKeepingNaN(double a, double b) {
  const double larger = a > b ? a : b;
  return std::isunordered(a, b) ? std::numeric_limits<double>::quiet_NaN()
                                : larger;
}

/// The smaller of two numbers, NaN if either is NaN, as MaxKeepingNaN.
inline double MinKeepingNaN(double a, double b) {
  const double smaller = a < b ? a : b;
  return std::isunordered(a, b) ? std::numeric_limits<double>::quiet_NaN()
                                : smaller;
}

inline double Abs(double x) { return std::fabs(x); }
inline double Sqrt(double x) { return std::sqrt(x); }
inline double Select(bool c, double a, double b) { return c ? a : b; }

inline double Square(double x) { return x * x; }
inline Interval Square(const Interval& x) {
  const Interval a = Abs(x);
  return {a.lo * a.lo, a.hi * a.hi, a.nan};
}

/// The root of `squares`, or, where it underflows (every term below about
/// 1e-135), of `scaled`, the same sum of terms scaled up by 2^600, scaled
/// back down: a tiny shape keeps its distances, and no term of a sensible
/// size takes that path.
inline double RootOf(double squares, double scaled) {
  const bool tiny = squares < 0x1p-900;
  // The sum to take the root of is chosen by its bits: chosen as a
  // number, the compiler takes the root of both sums in vector lanes and
  // chooses after, which costs a second root.
  const std::uint64_t take_scaled = tiny ? ~std::uint64_t{0} : 0;
  const double sum =
      BitCast<double>((BitCast<std::uint64_t>(scaled) & take_scaled) |
                      (BitCast<std::uint64_t>(squares) & ~take_scaled));
  const double root = std::sqrt(sum);
  return tiny ? root * 0x1p-600 : root;
}

/// The bounds of the same. Where the root is scaled back, the terms' sum
/// is below 2^-900 give or take a few roundings, so the root is below
/// 2^-449.
inline Interval RootOf(const Interval& squares, const Interval& scaled) {
  if (squares.lo >= 0x1p-900) return Sqrt(squares);
  const double high = squares.hi >= 0 ? std::sqrt(squares.hi) : 0.0;
  return {0.0, std::max(0x1p-449, high),
          squares.nan || scaled.nan || squares.lo < 0};
}

/// The square root of the sum of the squares, summed in the order given.
template <class T>
T RootOfSquares(const T& a, const T& b, const T& c) {
  const T sa = a * 0x1p600;
  const T sb = b * 0x1p600;
  const T sc = c * 0x1p600;
  return RootOf(Square(a) + Square(b) + Square(c),
                Square(sa) + Square(sb) + Square(sc));
}

/// The same for two terms. It is the three-term root with a third term of
/// 0: adding +0 to a sum of squares, which is never -0, changes no bit.
template <class T>
T RootOfSquares(const T& a, const T& b) {
  const T sa = a * 0x1p600;
  const T sb = b * 0x1p600;
  return RootOf(Square(a) + Square(b), Square(sa) + Square(sb));
}

/// The costly terms of a formula, a bit each, that a field may be built
/// without: a term a Select never chooses at the points asked for can be
/// left out, and the field there is the same bits. Which terms the points
/// of a box need, bounds over the box show (NeededTerms); a formula takes
/// the terms to build as its first template argument, all by default.
inline constexpr unsigned kAllTerms = ~0u;

/// How many terms a shape's formula has that may be left out.
template <class Node>
inline constexpr unsigned kTermCount = 0;

/// A shape with no such term needs none.
template <class Node>
unsigned NeededTerms(const Node& /*n*/, const Interval& /*x*/,
                     const Interval& /*y*/, const Interval& /*z*/) {
  return 0;
}

/// A rounded rectangle's one term: the root of its corners.
inline constexpr unsigned kRectCorner = 1;

template <unsigned Terms = kAllTerms, class T>
T RoundedRectField(const RoundedRectNode& n, const T& x, const T& y) {
  const T qx = Abs(x) - n.core.x;
  const T qy = Abs(y) - n.core.y;
  const T side = Select(Abs(y) - Abs(x) > n.core.y - n.core.x, qy, qx);
  if constexpr ((Terms & kRectCorner) == 0) {
    return side - n.radius;
  } else {
    const T corner = RootOfSquares(qx, qy);
    const T d = Select(qx > 0.0 && qy > 0.0, corner, side);
    return d - n.radius;
  }
}

/// Whether a point of the box may be nearest a corner of the rectangle.
inline bool NeedsCorner(const RoundedRectNode& n, const Interval& x,
                        const Interval& y) {
  const Interval qx = Abs(x) - n.core.x;
  const Interval qy = Abs(y) - n.core.y;
  return (qx > 0.0 && qy > 0.0).yes;
}

/// A rounded box's terms: the root of its edges and corners, where two
/// or three components are positive, and the tests of each component.
inline constexpr unsigned kBoxOutside = 1;
inline constexpr unsigned kBoxPositiveX = 2;
inline constexpr unsigned kBoxPositiveY = 4;
inline constexpr unsigned kBoxPositiveZ = 8;
template <>
inline constexpr unsigned kTermCount<RoundedBoxNode> = 4;

/// `q > 0 ? yes : no`, where `Tested` is set; where it is not, q is never
/// above 0, and this is `no`.
template <bool Tested, class T, class A, class B>
T IfPositive(const T& q, const A& yes, const B& no) {
  if constexpr (Tested) {
    return Select(q > 0.0, yes, no);
  } else {
    return T(no);
  }
}

template <unsigned Terms = kAllTerms, class T>
T PointField(const RoundedBoxNode& n, const T& x, const T& y, const T& z) {
  constexpr bool kX = (Terms & kBoxPositiveX) != 0;
  constexpr bool kY = (Terms & kBoxPositiveY) != 0;
  constexpr bool kZ = (Terms & kBoxPositiveZ) != 0;
  const T q0 = Abs(x) - n.core.x;
  const T q1 = Abs(y) - n.core.y;
  const T q2 = Abs(z) - n.core.z;
  // How many components are positive: a sum of ones and zeros, exact in
  // any order, and the same without the zeros of those never positive.
  T positive = 0.0;
  if constexpr (kX) positive = IfPositive<kX>(q0, 1.0, 0.0);
  if constexpr (kY) positive = positive + IfPositive<kY>(q1, 1.0, 0.0);
  if constexpr (kZ) positive = positive + IfPositive<kZ>(q2, 1.0, 0.0);
  const T last = IfPositive<kZ>(q2, q2, IfPositive<kY>(q1, q1, q0));
  const T inside = MaxKeepingNaN(MaxKeepingNaN(q0, q1), q2);
  if constexpr ((Terms & kBoxOutside) == 0) {
    return Select(positive == 1.0, last, inside) - n.radius;
  } else {
    // The positive components, the others 0.
    const T o0 = IfPositive<kX>(q0, q0, 0.0);
    const T o1 = IfPositive<kY>(q1, q1, 0.0);
    const T o2 = IfPositive<kZ>(q2, q2, 0.0);
    const T outside = RootOfSquares(o0, o1, o2);
    const T d =
        Select(positive == 1.0, last, Select(positive > 1.0, outside, inside));
    return d - n.radius;
  }
}

inline unsigned NeededTerms(const RoundedBoxNode& n, const Interval& x,
                            const Interval& y, const Interval& z) {
  const Interval q0 = Abs(x) - n.core.x;
  const Interval q1 = Abs(y) - n.core.y;
  const Interval q2 = Abs(z) - n.core.z;
  const Interval positive = Select(q0 > 0.0, 1.0, 0.0) +
                            Select(q1 > 0.0, 1.0, 0.0) +
                            Select(q2 > 0.0, 1.0, 0.0);
  return ((positive > 1.0).yes ? kBoxOutside : 0) |
         ((q0 > 0.0).yes ? kBoxPositiveX : 0) |
         ((q1 > 0.0).yes ? kBoxPositiveY : 0) |
         ((q2 > 0.0).yes ? kBoxPositiveZ : 0);
}

/// A loft's terms: the corner roots of its bottom and top profiles, and
/// the root beyond its ends.
inline constexpr unsigned kLoftBottomCorner = 1;
inline constexpr unsigned kLoftTopCorner = 2;
inline constexpr unsigned kLoftBeyond = 4;
template <>
inline constexpr unsigned kTermCount<LoftNode> = 3;

/// The loft's profile at the point's height, from its two profiles'
/// fields there.
template <class T>
T LoftProfile(const LoftNode& n, const T& z, const T& a0, const T& a1) {
  T k = z * 0.5 / n.half_height + 0.5;
  k = Select(k < 0.0, 0.0, k);
  k = Select(k > 1.0, 1.0, k);
  return (a1 - a0) * k + a0;
}

/// The loft's field from the point and its two profiles' fields there.
template <unsigned Terms = kAllTerms, class T>
T LoftField(const LoftNode& n, const T& z, const T& a0, const T& a1) {
  const T a = LoftProfile(n, z, a0, a1);
  const T w = Abs(z) - n.half_height;
  const T within = Select(a < 0.0, MaxKeepingNaN(a, w), a);
  if constexpr ((Terms & kLoftBeyond) == 0) {
    return within - n.radius;
  } else {
    const T beyond = Select(a < 0.0, w, RootOfSquares(a, w));
    const T d = Select(w > 0.0, beyond, within);
    return d - n.radius;
  }
}

template <unsigned Terms = kAllTerms, class T>
T PointField(const LoftNode& n, const T& x, const T& y, const T& z) {
  constexpr unsigned kBottom = (Terms & kLoftBottomCorner) != 0 ? kAllTerms : 0;
  constexpr unsigned kTop = (Terms & kLoftTopCorner) != 0 ? kAllTerms : 0;
  return LoftField<Terms>(n, z, RoundedRectField<kBottom>(n.bottom_shape, x, y),
                          RoundedRectField<kTop>(n.top_shape, x, y));
}

inline unsigned NeededTerms(const LoftNode& n, const Interval& x,
                            const Interval& y, const Interval& z) {
  // Beyond the ends, the root is taken only where the profile's field is
  // not below 0.
  const Interval a = LoftProfile(n, z, RoundedRectField(n.bottom_shape, x, y),
                                 RoundedRectField(n.top_shape, x, y));
  const Interval w = Abs(z) - n.half_height;
  return (NeedsCorner(n.bottom_shape, x, y) ? kLoftBottomCorner : 0) |
         (NeedsCorner(n.top_shape, x, y) ? kLoftTopCorner : 0) |
         ((w > 0.0).yes && (a < 0.0).no ? kLoftBeyond : 0);
}

template <class T>
T PointField(const SphereNode& n, const T& x, const T& y, const T& z) {
  return RootOfSquares(x, y, z) - n.radius;
}

/// A glyph shape's field at a point (solid/glyph_field.cpp): the distance
/// to its segments, negative where their winding number is not 0.
double GlyphDistance(const GlyphsNode& n, double x, double y);

/// Bounds of GlyphDistance over the box of x and y.
Interval GlyphBounds(const GlyphsNode& n, const Interval& x, const Interval& y);

/// GlyphDistance for any number type: the bounds for intervals, one lane
/// at a time for those in vector lanes.
template <class T>
T GlyphField(const GlyphsNode& n, const T& x, const T& y) {
  if constexpr (std::is_same_v<T, double>) {
    return GlyphDistance(n, x, y);
  } else if constexpr (std::is_same_v<T, Interval>) {
    return GlyphBounds(n, x, y);
  } else {
    const Interval b = GlyphBounds(n, x.ToInterval(), y.ToInterval());
    return T::Ends(b.lo, b.hi, b.nan ? 1.0 : 0.0);
  }
}

/// The prism over a glyph shape from the shape's field d at the point:
/// within its height the shape's own field, beyond it the distance to its
/// end face, and where the point is beyond both, the root of the two.
template <class T>
T ExtrudeField(const ExtrudeNode& n, const T& d, const T& z) {
  const T w = Abs(z) - n.half_height;
  return Select(d > 0.0 && w > 0.0, RootOfSquares(d, w), MaxKeepingNaN(d, w));
}

template <class T>
T PointField(const ExtrudeNode& n, const T& x, const T& y, const T& z) {
  return ExtrudeField(n, GlyphField(*n.glyphs, x, y), z);
}

/// A shape whose field is a formula of the point alone.
template <class Node>
concept PointShape = requires(const Node& n, double v) {
  { PointField(n, v, v, v) } -> std::same_as<double>;
};

/// One coordinate of the point moved by a row of the inverse matrix.
template <class T>
T TransformRow(const std::array<double, 4>& row, const T& x, const T& y,
               const T& z) {
  return row[0] * x + row[1] * y + row[2] * z + row[3];
}

/// The cut's plane: the distance of the point beyond it.
template <class T>
T CutPlane(const CutNode& n, const T& x, const T& y, const T& z) {
  const T rx = x - n.point.x;
  const T ry = y - n.point.y;
  const T rz = z - n.point.z;
  return rx * n.direction.x + ry * n.direction.y + rz * n.direction.z;
}

/// The cut's field from the point and the field of the solid it cuts.
template <class T>
T CutField(const CutNode& n, const T& x, const T& y, const T& z,
           const T& inner) {
  return MaxKeepingNaN(CutPlane(n, x, y, z), inner);
}

template <class T>
T DifferenceField(const T& a, const T& b) {
  return MaxKeepingNaN(a, -b);
}

template <class T>
T UnionField(const T& a, const T& b) {
  return MinKeepingNaN(a, b);
}

}  // namespace dorvik::solid_internal
