// Bounds on what a field computes over a box: each operation of a field's
// formula, applied to intervals, bounds the results that the same
// operation gives in double arithmetic for any arguments within them.
// Rounding to nearest is monotone, so the bounds are computed with the
// same operations, in the same order, on the ends of the intervals; no
// rounding mode is changed. A NaN is tracked apart, as a flag.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvik::solid_internal {

/// The numbers from `lo` to `hi`, and NaN too if `nan` is set.
struct Interval {
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  static constexpr double kMinusInfinity = -kInfinity;

  double lo;
  double hi;
  bool nan;

  // A NaN end makes the interval Anything(). Written as selects, with no
  // branch: GCC 12 splits a branch's cold side out of an inline
  // constructor into a part of its own, and with some targets' code the
  // linker then drops that part while code still calls it.
  Interval(double value)  // NOLINT(google-explicit-constructor): a constant
      : lo(Unless(std::isnan(value), value, kMinusInfinity)),
        hi(Unless(std::isnan(value), value, kInfinity)),
        nan(std::isnan(value)) {}
  Interval(double low, double high, bool maybe_nan)
      : lo(Unless(std::isnan(low) || std::isnan(high), low, kMinusInfinity)),
        hi(Unless(std::isnan(low) || std::isnan(high), high, kInfinity)),
        nan(maybe_nan || std::isnan(low) || std::isnan(high)) {}

  /// Any number, or NaN.
  static Interval Anything() { return {kMinusInfinity, kInfinity, true}; }

 private:
  // `v`, or `instead` where `replace` is set.
  static double Unless(bool replace, double v, double instead) {
    return replace ? instead : v;
  }
};

/// What a comparison of intervals may give: true, false, or both.
struct Maybe {
  bool yes;
  bool no;
};

inline Maybe operator&&(Maybe a, Maybe b) {
  return {a.yes && b.yes, a.no || b.no};
}

inline Interval operator-(const Interval& a) { return {-a.hi, -a.lo, a.nan}; }

inline Interval operator+(const Interval& a, const Interval& b) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Infinities of both signs add up to NaN.
  const bool opposed =
      (a.hi == kInf && b.lo == -kInf) || (a.lo == -kInf && b.hi == kInf);
  return {a.lo + b.lo, a.hi + b.hi, a.nan || b.nan || opposed};
}

inline Interval operator-(const Interval& a, const Interval& b) {
  return a + -b;
}

inline Interval operator*(const Interval& a, const Interval& b) {
  const auto zero = [](const Interval& i) { return i.lo <= 0 && i.hi >= 0; };
  const auto infinite = [](const Interval& i) {
    return std::isinf(i.lo) || std::isinf(i.hi);
  };
  // Zero times an infinity is NaN.
  if (a.nan || b.nan || (zero(a) && infinite(b)) || (zero(b) && infinite(a))) {
    return Interval::Anything();
  }
  const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return {std::min({p[0], p[1], p[2], p[3]}),
          std::max({p[0], p[1], p[2], p[3]}), false};
}

/// A constant times an interval: for a finite c other than 0, the
/// rounded c x is monotone in x, rising for a positive c and falling for
/// a negative one, so the products of the ends bound it. Any other c
/// takes the general product, which knows zeros and infinities.
inline Interval operator*(double c, const Interval& a) {
  if (c == 0 || !std::isfinite(c)) return Interval(c) * a;
  if (c > 0) return {c * a.lo, c * a.hi, a.nan};
  return {c * a.hi, c * a.lo, a.nan};
}

inline Interval operator*(const Interval& a, double c) {
  if (c == 0 || !std::isfinite(c)) return a * Interval(c);
  if (c > 0) return {a.lo * c, a.hi * c, a.nan};
  return {a.hi * c, a.lo * c, a.nan};
}

inline Interval operator/(const Interval& a, const Interval& b) {
  if (a.nan || b.nan || (b.lo <= 0 && b.hi >= 0)) return Interval::Anything();
  const double q[4] = {a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi};
  if (std::isnan(q[0]) || std::isnan(q[1]) || std::isnan(q[2]) ||
      std::isnan(q[3])) {
    return Interval::Anything();
  }
  return {std::min({q[0], q[1], q[2], q[3]}),
          std::max({q[0], q[1], q[2], q[3]}), false};
}

inline Maybe operator>(const Interval& a, const Interval& b) {
  return {a.hi > b.lo, !(a.lo > b.hi) || a.nan || b.nan};
}

inline Maybe operator<(const Interval& a, const Interval& b) { return b > a; }

inline Maybe operator==(const Interval& a, const Interval& b) {
  const bool one = a.lo == a.hi && b.lo == b.hi && a.lo == b.lo;
  return {a.lo <= b.hi && b.lo <= a.hi, !one || a.nan || b.nan};
}

inline Interval Abs(const Interval& a) {
  if (a.lo >= 0) return a;
  if (a.hi <= 0) return -a;
  return {0.0, std::max(-a.lo, a.hi), a.nan};
}

inline Interval Sqrt(const Interval& a) {
  if (a.hi < 0) return Interval::Anything();
  return {a.lo > 0 ? std::sqrt(a.lo) : 0.0, std::sqrt(a.hi), a.nan || a.lo < 0};
}

/// The interval of `c ? a : b`.
inline Interval Select(Maybe c, const Interval& a, const Interval& b) {
  if (!c.no) return a;
  if (!c.yes) return b;
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi), a.nan || b.nan};
}

/// The intervals of the NaN-keeping larger and smaller of two numbers.
inline Interval MaxKeepingNaN(const Interval& a, const Interval& b) {
  return {std::max(a.lo, b.lo), std::max(a.hi, b.hi), a.nan || b.nan};
}

inline Interval MinKeepingNaN(const Interval& a, const Interval& b) {
  return {std::min(a.lo, b.lo), std::min(a.hi, b.hi), a.nan || b.nan};
}

}  // namespace dorvik::solid_internal
