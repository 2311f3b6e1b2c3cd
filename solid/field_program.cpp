#include "solid/field_program.h"

#include <algorithm>
#include <variant>

#include "solid/fields.h"
#include "solid/node.h"
#include "solid/wide_vectors.h"

namespace dorvik::detail {
namespace {

constexpr std::size_t kLanes = FieldProgram::kLanes;

// Each loop runs over all the lanes, whether or not they hold points, so
// that its length is known and it vectorizes without a remainder.

template <PointShape Node>
DORVIK_WIDE_VECTORS void PointStep(const Node& n, const double* x,
                                   const double* y, const double* z,
                                   double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    out[i] = PointField(n, x[i], y[i], z[i]);
  }
}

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

DORVIK_WIDE_VECTORS void DifferenceStep(const double* a, const double* b,
                                        double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = DifferenceField(a[i], b[i]);
}

DORVIK_WIDE_VECTORS void UnionStep(const double* a, const double* b,
                                   double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = UnionField(a[i], b[i]);
}

DORVIK_WIDE_VECTORS void CutStep(const CutNode& n, const double* x,
                                 const double* y, const double* z,
                                 const double* inner, double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    out[i] = CutField(n, x[i], y[i], z[i], inner[i]);
  }
}

// A field of the caller's own is asked only for the points given.
void FieldStep(const FieldNode& n, const double* x, const double* y,
               const double* z, double* out, std::size_t lanes) {
  for (std::size_t i = 0; i < lanes; ++i) out[i] = n.field({x[i], y[i], z[i]});
  std::fill(out + lanes, out + kLanes, 0.0);
}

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
  Step step{node, point, 0, 0, 0};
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
  std::visit(Overloaded{
                 [&](const PointShape auto& n) { PointStep(n, x, y, z, out); },
                 [&](const TransformNode& n) {
                   TransformStep(n.inverse, x, y, z, out);
                 },
                 [&](const DifferenceNode&) {
                   DifferenceStep(in_[s.a], in_[s.b], out);
                 },
                 [&](const UnionNode&) { UnionStep(in_[s.a], in_[s.b], out); },
                 [&](const CutNode& n) { CutStep(n, x, y, z, in_[s.a], out); },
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
    out_[static_cast<std::size_t>(result_)] = d + first;
    for (const Step& s : steps_) Run(s, lanes);
  }
}

}  // namespace dorvik::detail
