// Interval (solid/interval.h) written without branches, for loops that
// bound a field over many boxes at once: every case of an operation is
// computed and the one that applies is selected, so that a loop of these
// compiles to vector instructions like the fields' own loops. Each
// operation gives the same bits as Interval's: the same operations in the
// same order on the same ends, the same NaN flags, and the same choice
// between ends that compare equal (std::min and std::max keep the first).
#pragma once

#include <cmath>

#include "solid/interval.h"

namespace dorvik::solid_internal {

/// A condition held as a double, true where other than 0: tests joined as
/// bools turn to bytes that a loop over doubles cannot vectorize, as
/// doubles they keep to the lanes' one size.
using LaneFlag = double;

namespace lane_internal {

inline constexpr double kInfinity = Interval::kInfinity;

inline LaneFlag Flag(bool c) { return c ? 1.0 : 0.0; }
inline bool On(LaneFlag f) { return f != 0; }

// Whether any, or all, of the flags hold: their sum or their product,
// other than 0 just where one of them is, or all are. A flag made of
// others is a whole number, so neither rounds (a chain of a few hundred
// operations stays far below the largest double). As arithmetic, not
// tests, they keep the compiler from turning the flags back to bools.
inline LaneFlag Any(LaneFlag a) { return a; }
template <class... F>
LaneFlag Any(LaneFlag a, F... b) {
  return a + Any(b...);
}
inline LaneFlag All(LaneFlag a) { return a; }
template <class... F>
LaneFlag All(LaneFlag a, F... b) {
  return a * All(b...);
}

}  // namespace lane_internal

/// The numbers from `lo` to `hi`, and NaN too where the flag `nan` holds,
/// as Interval.
struct LaneInterval {
  double lo;
  double hi;
  LaneFlag nan;

  LaneInterval(double value)  // NOLINT(google-explicit-constructor): a constant
      : LaneInterval(value, value, 0.0) {}
  LaneInterval(double low, double high, LaneFlag maybe_nan) {
    // Either end NaN makes it anything, as Interval's constructor does.
    const LaneFlag any = lane_internal::Any(lane_internal::Flag(low != low),
                                            lane_internal::Flag(high != high));
    lo = lane_internal::On(any) ? -lane_internal::kInfinity : low;
    // NOLINTNEXTLINE(bugprone-narrowing-conversions): double to double
    hi = lane_internal::On(any) ? lane_internal::kInfinity : high;
    nan = lane_internal::Any(any, maybe_nan);
  }

  /// The interval of ends known not to be NaN, as they are.
  static LaneInterval Ends(double low, double high, LaneFlag maybe_nan) {
    LaneInterval i(0.0);
    i.lo = low;
    i.hi = high;
    i.nan = maybe_nan;
    return i;
  }

  /// Any number, or NaN.
  static LaneInterval Anything() {
    return Ends(Interval::kMinusInfinity, Interval::kInfinity, 1.0);
  }

  /// The same bounds as an Interval.
  Interval ToInterval() const { return {lo, hi, lane_internal::On(nan)}; }
};

namespace lane_internal {

// std::min and std::max of two, and of four as their initializer-list
// forms: the first of those that compare equal.
inline double Min(double a, double b) { return b < a ? b : a; }
inline double Max(double a, double b) { return a < b ? b : a; }
inline double Min(double a, double b, double c, double d) {
  double m = a;
  m = b < m ? b : m;
  m = c < m ? c : m;
  return d < m ? d : m;
}
inline double Max(double a, double b, double c, double d) {
  double m = a;
  m = m < b ? b : m;
  m = m < c ? c : m;
  return m < d ? d : m;
}

// `c ? a : b` of whole intervals.
inline LaneInterval Choose(LaneFlag c, const LaneInterval& a,
                           const LaneInterval& b) {
  return LaneInterval::Ends(On(c) ? a.lo : b.lo, On(c) ? a.hi : b.hi,
                            On(c) ? a.nan : b.nan);
}

inline LaneFlag IsInf(double x) { return Flag(std::fabs(x) == kInfinity); }

}  // namespace lane_internal

/// What a comparison of intervals may give, as Maybe.
struct LaneMaybe {
  LaneFlag yes;
  LaneFlag no;
};

inline LaneMaybe operator&&(LaneMaybe a, LaneMaybe b) {
  return {lane_internal::All(a.yes, b.yes), lane_internal::Any(a.no, b.no)};
}

// Where the ends an operation gives are never NaN, they are taken as they
// are: Interval's constructor would leave them as they are too.

inline LaneInterval operator-(const LaneInterval& a) {
  return LaneInterval::Ends(-a.hi, -a.lo, a.nan);
}

inline LaneInterval operator+(const LaneInterval& a, const LaneInterval& b) {
  using lane_internal::Flag;
  // Infinities of both signs add up to NaN: the ends are not NaN, so a sum
  // of an upper and a lower end is NaN just where one is +inf and the other
  // -inf, which is where Interval's test finds them opposed.
  const double up = a.hi + b.lo;
  const double down = a.lo + b.hi;
  const LaneFlag opposed =
      lane_internal::Any(Flag(up != up), Flag(down != down));
  return {a.lo + b.lo, a.hi + b.hi, lane_internal::Any(a.nan, b.nan, opposed)};
}

inline LaneInterval operator-(const LaneInterval& a, const LaneInterval& b) {
  return a + -b;
}

inline LaneInterval operator*(const LaneInterval& a, const LaneInterval& b) {
  using lane_internal::All;
  using lane_internal::Any;
  using lane_internal::Flag;
  using lane_internal::IsInf;
  using lane_internal::Max;
  using lane_internal::Min;
  const LaneFlag zero_a = All(Flag(a.lo <= 0), Flag(a.hi >= 0));
  const LaneFlag zero_b = All(Flag(b.lo <= 0), Flag(b.hi >= 0));
  const LaneFlag infinite_a = Any(IsInf(a.lo), IsInf(a.hi));
  const LaneFlag infinite_b = Any(IsInf(b.lo), IsInf(b.hi));
  const LaneFlag any =
      Any(a.nan, b.nan, All(zero_a, infinite_b), All(zero_b, infinite_a));
  const double p0 = a.lo * b.lo;
  const double p1 = a.lo * b.hi;
  const double p2 = a.hi * b.lo;
  const double p3 = a.hi * b.hi;
  // A product is NaN only where `any` holds.
  return lane_internal::Choose(
      any, LaneInterval::Anything(),
      LaneInterval::Ends(Min(p0, p1, p2, p3), Max(p0, p1, p2, p3), 0.0));
}

namespace lane_internal {

// Whether a constant factor c takes the general product: where it is 0, or
// not finite. The test is made on c plus 0 times the lane's flag, c in
// value (a flag is finite), so that the compiler tests it lane by lane
// like the rest: tested once for all lanes, it would not vectorize.
inline LaneFlag General(double c, const LaneInterval& a) {
  const double probe = c + a.nan * 0.0;
  return 1.0 - All(Flag(probe != 0), Flag(std::isfinite(probe)));
}

}  // namespace lane_internal

/// A constant times an interval, as Interval's: the products of the ends
/// for a finite c other than 0, the general product for any other. Both
/// are computed and one chosen, the same in every lane: a branch in the
/// loop would keep it from being vectorized.
inline LaneInterval operator*(double c, const LaneInterval& a) {
  const LaneFlag general = lane_internal::General(c, a);
  const LaneInterval product = LaneInterval(c) * a;
  const double low = c * a.lo;
  const double high = c * a.hi;
  const bool rising = c > 0;
  return lane_internal::Choose(
      general, product,
      LaneInterval::Ends(rising ? low : high, rising ? high : low, a.nan));
}

inline LaneInterval operator*(const LaneInterval& a, double c) {
  const LaneFlag general = lane_internal::General(c, a);
  const LaneInterval product = a * LaneInterval(c);
  const double low = a.lo * c;
  const double high = a.hi * c;
  const bool rising = c > 0;
  return lane_internal::Choose(
      general, product,
      LaneInterval::Ends(rising ? low : high, rising ? high : low, a.nan));
}

inline LaneInterval operator/(const LaneInterval& a, const LaneInterval& b) {
  using lane_internal::All;
  using lane_internal::Any;
  using lane_internal::Flag;
  using lane_internal::Max;
  using lane_internal::Min;
  const double q0 = a.lo / b.lo;
  const double q1 = a.lo / b.hi;
  const double q2 = a.hi / b.lo;
  const double q3 = a.hi / b.hi;
  const LaneFlag any =
      Any(a.nan, b.nan, All(Flag(b.lo <= 0), Flag(b.hi >= 0)), Flag(q0 != q0),
          Flag(q1 != q1), Flag(q2 != q2), Flag(q3 != q3));
  return lane_internal::Choose(
      any, LaneInterval::Anything(),
      LaneInterval::Ends(Min(q0, q1, q2, q3), Max(q0, q1, q2, q3), 0.0));
}

inline LaneMaybe operator>(const LaneInterval& a, const LaneInterval& b) {
  using lane_internal::Flag;
  return {Flag(a.hi > b.lo),
          lane_internal::Any(Flag(!(a.lo > b.hi)), a.nan, b.nan)};
}

inline LaneMaybe operator<(const LaneInterval& a, const LaneInterval& b) {
  return b > a;
}

inline LaneMaybe operator==(const LaneInterval& a, const LaneInterval& b) {
  using lane_internal::All;
  using lane_internal::Any;
  using lane_internal::Flag;
  const LaneFlag one =
      All(Flag(a.lo == a.hi), Flag(b.lo == b.hi), Flag(a.lo == b.lo));
  return {All(Flag(a.lo <= b.hi), Flag(b.lo <= a.hi)),
          Any(Flag(!lane_internal::On(one)), a.nan, b.nan)};
}

inline LaneInterval Abs(const LaneInterval& a) {
  using lane_internal::Max;
  // Interval's three cases at once. At or above 0 (-0 among them), the
  // lower end stays, as no larger is found after it; at or below 0 it is
  // -hi, then 0 between. The upper end is hi at or above 0, else the
  // larger of -lo and hi, which is -lo at or below 0.
  const double low = Max(Max(a.lo, -a.hi), 0.0);
  const double high = a.lo >= 0 ? a.hi : Max(-a.lo, a.hi);
  return LaneInterval::Ends(low, high, a.nan);
}

inline LaneInterval Sqrt(const LaneInterval& a) {
  using lane_internal::Flag;
  const LaneInterval root =
      LaneInterval::Ends(a.lo > 0 ? std::sqrt(a.lo) : 0.0, std::sqrt(a.hi),
                         lane_internal::Any(a.nan, Flag(a.lo < 0)));
  return lane_internal::Choose(Flag(a.hi < 0), LaneInterval::Anything(), root);
}

/// The interval of `c ? a : b`.
inline LaneInterval Select(LaneMaybe c, const LaneInterval& a,
                           const LaneInterval& b) {
  using lane_internal::Flag;
  using lane_internal::On;
  const LaneInterval both = LaneInterval::Ends(
      lane_internal::Min(a.lo, b.lo), lane_internal::Max(a.hi, b.hi),
      lane_internal::Any(a.nan, b.nan));
  return lane_internal::Choose(
      Flag(!On(c.no)), a, lane_internal::Choose(Flag(!On(c.yes)), b, both));
}

inline LaneInterval MaxKeepingNaN(const LaneInterval& a,
                                  const LaneInterval& b) {
  return LaneInterval::Ends(lane_internal::Max(a.lo, b.lo),
                            lane_internal::Max(a.hi, b.hi),
                            lane_internal::Any(a.nan, b.nan));
}

inline LaneInterval MinKeepingNaN(const LaneInterval& a,
                                  const LaneInterval& b) {
  return LaneInterval::Ends(lane_internal::Min(a.lo, b.lo),
                            lane_internal::Min(a.hi, b.hi),
                            lane_internal::Any(a.nan, b.nan));
}

inline LaneInterval Square(const LaneInterval& x) {
  const LaneInterval a = Abs(x);
  return LaneInterval::Ends(a.lo * a.lo, a.hi * a.hi, a.nan);
}

/// The bounds of RootOf (solid/fields.h), as Interval's.
inline LaneInterval RootOf(const LaneInterval& squares,
                           const LaneInterval& scaled) {
  using lane_internal::Flag;
  const double high = squares.hi >= 0 ? std::sqrt(squares.hi) : 0.0;
  const LaneInterval tiny = LaneInterval::Ends(
      0.0, lane_internal::Max(0x1p-449, high),
      lane_internal::Any(squares.nan, scaled.nan, Flag(squares.lo < 0)));
  return lane_internal::Choose(Flag(squares.lo >= 0x1p-900), Sqrt(squares),
                               tiny);
}

}  // namespace dorvik::solid_internal
