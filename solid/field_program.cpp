#include "solid/field_program.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include "solid/fields.h"
#include "solid/lane_interval.h"
#include "solid/node.h"
#include "solid/portable.h"
#include "solid/wide_vectors.h"

namespace dorvik::solid_internal {
namespace {

constexpr std::size_t kLanes = FieldProgram::kLanes;

// Each loop runs over all the lanes, whether or not they hold points, so
// that its length is known and it vectorizes without a remainder.

template <unsigned Terms, PointShape Node>
DORVIK_WIDE_VECTORS_TEMPLATE void PointStep(const Node& n, const double* x,
                                            const double* y, const double* z,
                                            double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    if constexpr (kTermCount<Node> == 0) {
      out[i] = PointField(n, x[i], y[i], z[i]);
    } else {
      out[i] = PointField<Terms>(n, x[i], y[i], z[i]);
    }
  }
}

// The point step built with the terms given, each set of them compiled
// apart.
template <PointShape Node, unsigned... Terms>
void PointStepWith(const Node& n, unsigned terms,
                   std::integer_sequence<unsigned, Terms...> /*all*/,
                   const double* x, const double* y, const double* z,
                   double* out) {
  (void)((terms == Terms ? (PointStep<Terms>(n, x, y, z, out), true) : false) ||
         ...);
}

// Every term of a shape.
template <class Node>
constexpr unsigned kEveryTerm = (1u << kTermCount<Node>)-1;

DORVIK_WIDE_VECTORS void TransformStep(const Mat4& m, const double* x,
                                       const double* y, const double* z,
                                       double* out) {
  double* ox = out;
  double* oy = out + kLanes;
  double* oz = out + 2 * kLanes;
  for (std::size_t i = 0; i < kLanes; ++i) {
    ox[i] = TransformRow(m[0], x[i], y[i], z[i]);
    oy[i] = TransformRow(m[1], x[i], y[i], z[i]);
    oz[i] = TransformRow(m[2], x[i], y[i], z[i]);
  }
}

// The coordinate a row of a matrix moves by, when it has one coefficient
// other than 0 of the three, or -1.
int OneTerm(const std::array<double, 4>& row) {
  int term = -1;
  for (int j = 0; j < 3; ++j) {
    if (row[j] == 0) continue;
    if (term >= 0) return -1;
    term = j;
  }
  return term;
}

// The same as TransformStep where each row has one coefficient other than
// 0, at points where the coordinates the others take are finite: there
// the terms of 0 add zeros, which change no sum that is not 0. Where the
// sum is 0, the translation decides: one other than 0 is the result, and
// +0 makes any zero +0, with the terms of 0 or without. A translation of
// -0 leaves the sum's zero as it is: that zero is -0 only when every term
// is, so such a row is taken as it is where its one term is never 0, or
// where the terms of 0 are all -0, and with +0 for its translation where
// one of them is +0 (OneTermRow). Bit r of `plus_zero` marks the rows
// translated by +0 instead.
enum class OneTermKind { kNone, kAsIs, kPlusZero };

// How a row of a matrix gives the same bits as its one term and a
// translation at every point of the box whose coordinates' bounds are
// `in`, if it does.
OneTermKind OneTermRow(const std::array<double, 4>& row,
                       const Interval* const in[3]) {
  const int j = OneTerm(row);
  if (j < 0) return OneTermKind::kNone;
  for (int k = 0; k < 3; ++k) {
    const Interval& v = *in[k];
    const bool finite = !v.nan && std::isfinite(v.lo) && std::isfinite(v.hi);
    if (k != j && !finite) return OneTermKind::kNone;
  }
  if (row[3] != 0 || !std::signbit(row[3])) return OneTermKind::kAsIs;
  // The term is never 0 where its coordinate keeps away from 0 and the
  // product nearest 0, rounded, is not 0: rounding is monotone.
  const Interval& v = *in[j];
  if (!v.nan && (v.lo > 0 || v.hi < 0)) {
    const double nearest = v.lo > 0 ? v.lo : -v.hi;
    if (std::fabs(row[j]) * nearest != 0) return OneTermKind::kAsIs;
  }
  // A term of 0 has the sign of its coefficient times its coordinate's,
  // known where the coordinate keeps to one side of 0.
  bool all_negative_zeros = true;
  for (int k = 0; k < 3; ++k) {
    if (k == j) continue;
    const Interval& w = *in[k];
    if (!(w.lo > 0 || w.hi < 0)) return OneTermKind::kNone;
    all_negative_zeros =
        all_negative_zeros && (std::signbit(row[k]) != (w.hi < 0));
  }
  return all_negative_zeros ? OneTermKind::kAsIs : OneTermKind::kPlusZero;
}

DORVIK_WIDE_VECTORS void OneTermTransformStep(const Mat4& m, unsigned plus_zero,
                                              const double* x, const double* y,
                                              const double* z, double* out) {
  const double* const in[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    const int j = OneTerm(m[r]);
    const double c = m[r][j];
    const double t = ((plus_zero >> r) & 1u) != 0 ? 0.0 : m[r][3];
    const double* const v = in[j];
    double* const o = out + r * kLanes;
    for (std::size_t i = 0; i < kLanes; ++i) o[i] = c * v[i] + t;
  }
}

DORVIK_WIDE_VECTORS void DifferenceStep(const double* a, const double* b,
                                        double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = DifferenceField(a[i], b[i]);
}

DORVIK_WIDE_VECTORS void NegateStep(const double* b, double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = -b[i];
}

DORVIK_WIDE_VECTORS void UnionStep(const double* a, const double* b,
                                   double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = UnionField(a[i], b[i]);
}

// A glyph shape's prism. Its shape's field, which costs most, depends on x
// and y alone, and the points of a pass often run along z: where a point
// has the last one's x and y, to the bit, the field found there is used
// again, which is the same bits.
void ExtrudeStep(const ExtrudeNode& n, const double* x, const double* y,
                 const double* z, double* out) {
  std::uint64_t last_x = ~BitCast<std::uint64_t>(x[0]);
  std::uint64_t last_y = 0;
  double d = 0;
  for (std::size_t i = 0; i < kLanes; ++i) {
    const auto bx = BitCast<std::uint64_t>(x[i]);
    const auto by = BitCast<std::uint64_t>(y[i]);
    if (bx != last_x || by != last_y) {
      d = GlyphDistance(*n.glyphs, x[i], y[i]);
      last_x = bx;
      last_y = by;
    }
    out[i] = ExtrudeField(n, d, z[i]);
  }
}

DORVIK_WIDE_VECTORS void CutStep(const CutNode& n, const double* x,
                                 const double* y, const double* z,
                                 const double* inner, double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    out[i] = CutField(n, x[i], y[i], z[i], inner[i]);
  }
}

DORVIK_WIDE_VECTORS void PlaneStep(const CutNode& n, const double* x,
                                   const double* y, const double* z,
                                   double* out) {
  for (std::size_t i = 0; i < kLanes; ++i)
    out[i] = CutPlane(n, x[i], y[i], z[i]);
}

// A field of the caller's own is asked only for the points given.
void FieldStep(const FieldNode& n, const double* x, const double* y,
               const double* z, double* out, std::size_t lanes) {
  for (std::size_t i = 0; i < lanes; ++i) out[i] = n.field({x[i], y[i], z[i]});
  std::fill(out + lanes, out + kLanes, 0.0);
}

// The bounds' steps are many small operations on intervals, too many for
// the inliner to take into a loop by itself: each step's loop takes them
// all in, or it calls each operation lane by lane.
#if defined(__GNUC__)
#define DORVIK_FLATTEN __attribute__((flatten))
#else
#define DORVIK_FLATTEN
#endif

// The bounds' steps. A register of bounds holds, for Bounds, a pass of
// lanes of LaneInterval as three arrays (WideLanes), and for BoundsOver
// one Interval (OneLane); each step is written once for both. A step
// writes registers no other one it reads shares: told so, the compiler
// tests nothing for it before a loop.
struct WideLanes {
  using Number = LaneInterval;
  using Register = double*;
  static constexpr std::size_t kCount = kLanes;
  static LaneInterval Load(const double* r, std::size_t i) {
    LaneInterval v(0.0);
    v.lo = r[i];
    v.hi = r[kLanes + i];
    v.nan = r[2 * kLanes + i];
    return v;
  }
  static void Store(double* r, std::size_t i, const LaneInterval& v) {
    r[i] = v.lo;
    r[kLanes + i] = v.hi;
    r[2 * kLanes + i] = v.nan;
  }
  // The next register of three, a transform's moved point's.
  static double* Next(double* r, int k) {
    return r + static_cast<std::size_t>(k) * 3 * kLanes;
  }
  double* storage;
  double* At(int r) const {
    return storage + static_cast<std::size_t>(r) * 3 * kLanes;
  }
};

struct OneLane {
  using Number = Interval;
  using Register = Interval*;
  static constexpr std::size_t kCount = 1;
  static Interval Load(const Interval* r, std::size_t i) { return r[i]; }
  static void Store(Interval* r, std::size_t i, const Interval& v) { r[i] = v; }
  static Interval* Next(Interval* r, int k) { return r + k; }
  Interval* storage;
  Interval* At(int r) const { return storage + r; }
};

template <class L, unsigned Terms, PointShape Node>
DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_FLATTEN void PointBoundStep(
    const Node& n, const typename L::Register x, const typename L::Register y,
    const typename L::Register z, typename L::Register __restrict out) {
  for (std::size_t i = 0; i < L::kCount; ++i) {
    const auto px = L::Load(x, i);
    const auto py = L::Load(y, i);
    const auto pz = L::Load(z, i);
    if constexpr (kTermCount<Node> == 0) {
      L::Store(out, i, PointField(n, px, py, pz));
    } else {
      L::Store(out, i, PointField<Terms>(n, px, py, pz));
    }
  }
}

template <class L, PointShape Node, unsigned... Terms>
void PointBoundStepWith(const Node& n, unsigned terms,
                        std::integer_sequence<unsigned, Terms...> /*all*/,
                        const typename L::Register x,
                        const typename L::Register y,
                        const typename L::Register z,
                        typename L::Register __restrict out) {
  (void)((terms == Terms ? (PointBoundStep<L, Terms>(n, x, y, z, out), true)
                         : false) ||
         ...);
}

// Sets o to c v, or, accumulating, to o + c v, lane by lane, as the
// operations on Interval give them. The case of c, the same in every lane,
// is chosen once for the loop: the compiler vectorizes no loop that
// chooses it in each lane.
template <class L, bool Accumulate>
DORVIK_FLATTEN void ScaleAdd(double c, const typename L::Register v,
                             typename L::Register __restrict o) {
  using T = typename L::Number;
  const auto put = [&](std::size_t i, const T& product) {
    if constexpr (Accumulate) {
      L::Store(o, i, L::Load(o, i) + product);
    } else {
      L::Store(o, i, product);
    }
  };
  if (c == 0 || !std::isfinite(c)) {
    const T factor(c);
    for (std::size_t i = 0; i < L::kCount; ++i) put(i, factor * L::Load(v, i));
  } else if (c > 0) {
    for (std::size_t i = 0; i < L::kCount; ++i) {
      const T x = L::Load(v, i);
      put(i, T(c * x.lo, c * x.hi, x.nan));
    }
  } else {
    for (std::size_t i = 0; i < L::kCount; ++i) {
      const T x = L::Load(v, i);
      put(i, T(c * x.hi, c * x.lo, x.nan));
    }
  }
}

// Adds the constant t to o, lane by lane.
template <class L>
DORVIK_FLATTEN void AddConstant(double t, typename L::Register __restrict o) {
  using T = typename L::Number;
  const T constant(t);
  for (std::size_t i = 0; i < L::kCount; ++i) {
    L::Store(o, i, L::Load(o, i) + constant);
  }
}

// A row of the matrix is row[0] x + row[1] y + row[2] z + row[3], added
// in that order (TransformRow), here one term at a time.
template <class L>
DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_FLATTEN void TransformBoundStep(
    const Mat4& m, const typename L::Register x, const typename L::Register y,
    const typename L::Register z, typename L::Register __restrict out) {
  for (int r = 0; r < 3; ++r) {
    typename L::Register o = L::Next(out, r);
    ScaleAdd<L, false>(m[r][0], x, o);
    ScaleAdd<L, true>(m[r][1], y, o);
    ScaleAdd<L, true>(m[r][2], z, o);
    AddConstant<L>(m[r][3], o);
  }
}

template <class L>
DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_FLATTEN void OneTermTransformBoundStep(
    const Mat4& m, unsigned plus_zero, const typename L::Register x,
    const typename L::Register y, const typename L::Register z,
    typename L::Register __restrict out) {
  const typename L::Register in[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    const int j = OneTerm(m[r]);
    typename L::Register o = L::Next(out, r);
    ScaleAdd<L, false>(m[r][j], in[j], o);
    AddConstant<L>(((plus_zero >> r) & 1u) != 0 ? 0.0 : m[r][3], o);
  }
}

// A step of two distances, or of the point and one distance.
template <class L, class F>
DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_FLATTEN void PairBoundStep(
    const typename L::Register a, const typename L::Register b,
    typename L::Register __restrict out, F f) {
  for (std::size_t i = 0; i < L::kCount; ++i) {
    L::Store(out, i, f(L::Load(a, i), L::Load(b, i)));
  }
}

template <class L>
DORVIK_WIDE_VECTORS_TEMPLATE DORVIK_FLATTEN void CutBoundStep(
    const CutNode& n, bool plane_only, const typename L::Register x,
    const typename L::Register y, const typename L::Register z,
    const typename L::Register inner, typename L::Register __restrict out) {
  if (plane_only) {
    for (std::size_t i = 0; i < L::kCount; ++i) {
      L::Store(out, i,
               CutPlane(n, L::Load(x, i), L::Load(y, i), L::Load(z, i)));
    }
    return;
  }
  for (std::size_t i = 0; i < L::kCount; ++i) {
    L::Store(out, i,
             CutField(n, L::Load(x, i), L::Load(y, i), L::Load(z, i),
                      L::Load(inner, i)));
  }
}

// Which of two distances a larger or a smaller of them always is over a
// box, if either: only where neither can be NaN, as one NaN makes the
// combination NaN whatever the other. Strictly apart, the two are never
// equal, so which of +0 and -0 comes out does not arise either.
enum class Winner : std::uint8_t { kNeither, kFirst, kSecond };

Winner Larger(const Interval& a, const Interval& b) {
  if (a.nan || b.nan) return Winner::kNeither;
  if (a.lo > b.hi) return Winner::kFirst;
  if (b.lo > a.hi) return Winner::kSecond;
  return Winner::kNeither;
}

Winner Smaller(const Interval& a, const Interval& b) { return Larger(-a, -b); }

}  // namespace

FieldProgram::FieldProgram(Solid solid) : solid_(std::move(solid)) {
  const int point = NewRegisters(3);
  result_ = Compile(solid_, point);
  const auto count = static_cast<std::size_t>(count_);
  storage_.assign(count * kLanes, 0.0);
  in_.resize(count);
  out_.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    out_[r] = storage_.data() + r * kLanes;
    in_[r] = out_[r];
  }
  active_ = steps_;
  active_result_ = result_;
  bounds_.assign(count, Interval(0.0));
  source_.assign(count, 0);
  read_.assign(count, 0);
  bound_storage_.assign(count * 3 * kLanes, 0.0);
}

int FieldProgram::NewRegisters(int count) {
  const int first = count_;
  count_ += count;
  return first;
}

// Appends the steps of `solid` at the point in registers `point` on, the
// solids it is built on first, and returns the register of its distance.
int FieldProgram::Compile(const Solid& solid, int point) {
  const SolidNode* node = solid.node_.get();
  Step step{node, point, 0, 0, 0, Part::kAll, kAllTerms};
  auto combine = [&](const Solid& a, const Solid& b) {
    step.a = Compile(a, point);
    step.b = Compile(b, point);
  };
  const bool moves = std::visit(
      Overloaded{
          [](const PointShape auto&) { return false; },
          [](const FieldNode&) { return false; },
          [](const TransformNode&) { return true; },
          [&](const DifferenceNode& n) { return combine(n.a, n.b), false; },
          [&](const UnionNode& n) { return combine(n.a, n.b), false; },
          [&](const CutNode& n) {
            step.a = Compile(n.solid, point);
            return false;
          },
      },
      node->shape);
  if (moves) {
    // The moved point, then the solid at it.
    step.out = NewRegisters(3);
    steps_.push_back(step);
    return Compile(std::get<TransformNode>(node->shape).solid, step.out);
  }
  step.out = NewRegisters(1);
  steps_.push_back(step);
  return step.out;
}

void FieldProgram::Run(const Step& s, std::size_t lanes) {
  const double* x = in_[s.point];
  const double* y = in_[s.point + 1];
  const double* z = in_[s.point + 2];
  double* out = out_[s.out];
  std::visit(
      Overloaded{
          [&]<PointShape Node>(const Node& n) {
            PointStepWith(
                n, s.terms & kEveryTerm<Node>,
                std::make_integer_sequence<unsigned, kEveryTerm<Node> + 1>(), x,
                y, z, out);
          },
          [&](const ExtrudeNode& n) { ExtrudeStep(n, x, y, z, out); },
          [&](const TransformNode& n) {
            if (s.part == Part::kOneTerm) {
              OneTermTransformStep(n.inverse, s.terms, x, y, z, out);
            } else {
              TransformStep(n.inverse, x, y, z, out);
            }
          },
          [&](const DifferenceNode&) {
            if (s.part == Part::kNegatedSecond) {
              NegateStep(in_[s.b], out);
            } else {
              DifferenceStep(in_[s.a], in_[s.b], out);
            }
          },
          [&](const UnionNode&) { UnionStep(in_[s.a], in_[s.b], out); },
          [&](const CutNode& n) {
            if (s.part == Part::kPlane) {
              PlaneStep(n, x, y, z, out);
            } else {
              CutStep(n, x, y, z, in_[s.a], out);
            }
          },
          [&](const FieldNode& n) { FieldStep(n, x, y, z, out, lanes); },
      },
      s.node->shape);
}

void FieldProgram::Distances(const double* x, const double* y, const double* z,
                             double* d, std::size_t n) {
  for (std::size_t first = 0; first < n; first += kLanes) {
    const std::size_t lanes = std::min(kLanes, n - first);
    in_[0] = x + first;
    in_[1] = y + first;
    in_[2] = z + first;
    out_[static_cast<std::size_t>(active_result_)] = d + first;
    for (const Step& s : active_) Run(s, lanes);
  }
  out_[static_cast<std::size_t>(active_result_)] = Storage(active_result_);
}

template <class Lanes>
void FieldProgram::Bound(const Step& s, Lanes& lanes) {
  using L = Lanes;
  using T = typename L::Number;
  const typename L::Register x = lanes.At(s.point);
  const typename L::Register y = lanes.At(s.point + 1);
  const typename L::Register z = lanes.At(s.point + 2);
  const typename L::Register out = lanes.At(s.out);
  std::visit(
      Overloaded{
          [&]<PointShape Node>(const Node& n) {
            PointBoundStepWith<L>(
                n, s.terms & kEveryTerm<Node>,
                std::make_integer_sequence<unsigned, kEveryTerm<Node> + 1>(), x,
                y, z, out);
          },
          [&](const TransformNode& n) {
            if (s.part == Part::kOneTerm) {
              OneTermTransformBoundStep<L>(n.inverse, s.terms, x, y, z, out);
            } else {
              TransformBoundStep<L>(n.inverse, x, y, z, out);
            }
          },
          [&](const DifferenceNode&) {
            if (s.part == Part::kNegatedSecond) {
              PairBoundStep<L>(lanes.At(s.b), lanes.At(s.b), out,
                               [](const T& /*b*/, const T& b) { return -b; });
            } else {
              PairBoundStep<L>(
                  lanes.At(s.a), lanes.At(s.b), out,
                  [](const T& a, const T& b) { return DifferenceField(a, b); });
            }
          },
          [&](const UnionNode&) {
            PairBoundStep<L>(
                lanes.At(s.a), lanes.At(s.b), out,
                [](const T& a, const T& b) { return UnionField(a, b); });
          },
          [&](const CutNode& n) {
            CutBoundStep<L>(n, s.part == Part::kPlane, x, y, z, lanes.At(s.a),
                            out);
          },
          [&](const FieldNode&) {
            for (std::size_t i = 0; i < L::kCount; ++i) {
              L::Store(out, i, T::Anything());
            }
          },
      },
      s.node->shape);
}

void FieldProgram::Bounds(const Boxes& boxes, double* lo, double* hi, bool* nan,
                          std::size_t n) {
  WideLanes lanes{bound_storage_.data()};
  const double* const result = lanes.At(active_result_);
  for (std::size_t first = 0; first < n; first += kLanes) {
    for (int a = 0; a < 3; ++a) {
      double* const r = lanes.At(a);
      for (std::size_t i = 0; i < kLanes; ++i) {
        WideLanes::Store(
            r, i,
            LaneInterval(boxes.lo[a][first + i], boxes.hi[a][first + i], 0.0));
      }
    }
    for (const Step& s : active_) Bound(s, lanes);
    const std::size_t count = std::min(kLanes, n - first);
    for (std::size_t i = 0; i < count; ++i) {
      lo[first + i] = result[i];
      hi[first + i] = result[kLanes + i];
      nan[first + i] = result[2 * kLanes + i] != 0;
    }
  }
}

Interval FieldProgram::BoundsOver(const Box3& box) {
  OneLane lanes{bounds_.data()};
  bounds_[0] = {box.min.x, box.max.x, false};
  bounds_[1] = {box.min.y, box.max.y, false};
  bounds_[2] = {box.min.z, box.max.z, false};
  for (const Step& s : active_) Bound(s, lanes);
  return bounds_[static_cast<std::size_t>(active_result_)];
}

Interval FieldProgram::Restrict(const Box3& box) {
  // Forward, then backward: each step bounded and cut down, then only the
  // steps whose distances are read kept.
  bounds_[0] = {box.min.x, box.max.x, false};
  bounds_[1] = {box.min.y, box.max.y, false};
  bounds_[2] = {box.min.z, box.max.z, false};
  for (std::size_t r = 0; r < source_.size(); ++r) {
    source_[r] = static_cast<int>(r);
  }
  active_ = steps_;
  for (Step& s : active_) BoundAndCut(s);
  KeepStepsRead();
  return bounds_[static_cast<std::size_t>(result_)];
}

// Restrict's forward pass over one step: the bounds of its distances, with
// a combination that always gives the same one of its two passed through.
// The step remembers, in its `part` and in `source_` for its register,
// what it was cut down to.
void FieldProgram::BoundAndCut(Step& s) {
  const auto at = [&](int r) -> const Interval& {
    return bounds_[static_cast<std::size_t>(r)];
  };
  const Interval& x = at(s.point);
  const Interval& y = at(s.point + 1);
  const Interval& z = at(s.point + 2);
  Interval& out = bounds_[static_cast<std::size_t>(s.out)];
  int& source = source_[static_cast<std::size_t>(s.out)];
  s.a = source_[static_cast<std::size_t>(s.a)];
  s.b = source_[static_cast<std::size_t>(s.b)];
  // A combination that passes one distance through.
  auto pass = [&](int r) {
    out = at(r);
    source = r;
  };
  std::visit(Overloaded{
                 [&](const PointShape auto& n) {
                   out = PointField(n, x, y, z);
                   s.terms = NeededTerms(n, x, y, z);
                 },
                 [&](const TransformNode& n) {
                   Interval* moved = &out;
                   for (int i = 0; i < 3; ++i) {
                     moved[i] = TransformRow(n.inverse[i], x, y, z);
                   }
                   const Interval* const in[3] = {&x, &y, &z};
                   bool one_term = true;
                   unsigned plus_zero = 0;
                   for (int i = 0; i < 3 && one_term; ++i) {
                     const OneTermKind kind = OneTermRow(n.inverse[i], in);
                     one_term = kind != OneTermKind::kNone;
                     if (kind == OneTermKind::kPlusZero) plus_zero |= 1u << i;
                   }
                   if (one_term) {
                     s.part = Part::kOneTerm;
                     s.terms = plus_zero;
                   }
                 },
                 [&](const DifferenceNode&) {
                   const Interval negated = -at(s.b);
                   switch (Larger(at(s.a), negated)) {
                     case Winner::kFirst:
                       return pass(s.a);
                     case Winner::kSecond:
                       s.part = Part::kNegatedSecond;
                       out = negated;
                       return;
                     case Winner::kNeither:
                       out = DifferenceField(at(s.a), at(s.b));
                       return;
                   }
                 },
                 [&](const UnionNode&) {
                   switch (Smaller(at(s.a), at(s.b))) {
                     case Winner::kFirst:
                       return pass(s.a);
                     case Winner::kSecond:
                       return pass(s.b);
                     case Winner::kNeither:
                       out = UnionField(at(s.a), at(s.b));
                       return;
                   }
                 },
                 [&](const CutNode& n) {
                   const Interval plane = CutPlane(n, x, y, z);
                   switch (Larger(plane, at(s.a))) {
                     case Winner::kFirst:
                       s.part = Part::kPlane;
                       out = plane;
                       return;
                     case Winner::kSecond:
                       return pass(s.a);
                     case Winner::kNeither:
                       out = MaxKeepingNaN(plane, at(s.a));
                       return;
                   }
                 },
                 [&](const FieldNode&) { out = Interval::Anything(); },
             },
             s.node->shape);
}

// Restrict's backward pass: keeps the steps whose registers a kept step
// reads, starting from the result's, and drops those passed through.
void FieldProgram::KeepStepsRead() {
  std::fill(read_.begin(), read_.end(), std::uint8_t{0});
  active_result_ = source_[static_cast<std::size_t>(result_)];
  read_[static_cast<std::size_t>(active_result_)] = 1;
  std::size_t kept = active_.size();
  for (std::size_t i = active_.size(); i-- > 0;) {
    const Step& s = active_[i];
    const auto r = static_cast<std::size_t>(s.out);
    const bool moves = std::holds_alternative<TransformNode>(s.node->shape);
    const bool wanted =
        source_[r] == s.out &&
        (read_[r] != 0 || (moves && (read_[r + 1] != 0 || read_[r + 2] != 0)));
    if (!wanted) continue;
    const auto read = [&](int r) { read_[static_cast<std::size_t>(r)] = 1; };
    const auto read_point = [&] {
      for (int c = 0; c < 3; ++c) read(s.point + c);
    };
    std::visit(Overloaded{
                   [&](const PointShape auto&) { read_point(); },
                   [&](const TransformNode&) { read_point(); },
                   [&](const DifferenceNode&) {
                     if (s.part == Part::kAll) read(s.a);
                     read(s.b);
                   },
                   [&](const UnionNode&) {
                     read(s.a);
                     read(s.b);
                   },
                   [&](const CutNode&) {
                     read_point();
                     if (s.part == Part::kAll) read(s.a);
                   },
                   [&](const FieldNode&) { read_point(); },
               },
               s.node->shape);
    active_[--kept] = s;
  }
  active_.erase(active_.begin(),
                active_.begin() + static_cast<std::ptrdiff_t>(kept));
}

}  // namespace dorvik::solid_internal
