#include "solid/field_program.h"

#include <algorithm>

#include "solid/fields.h"
#include "solid/node.h"
#include "solid/wide_vectors.h"

namespace dorvik::detail {
namespace {

constexpr std::size_t kLanes = FieldProgram::kLanes;

// Each loop runs over all the lanes, whether or not they hold points, so
// that its length is known and it vectorizes without a remainder.

DORVIK_WIDE_VECTORS void RoundedBoxStep(const RoundedBoxNode& n,
                                        const double* x, const double* y,
                                        const double* z, double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    out[i] = RoundedBoxField(n, x[i], y[i], z[i]);
  }
}

DORVIK_WIDE_VECTORS void LoftStep(const LoftNode& n,
                                  const RoundedRectNode& bottom,
                                  const RoundedRectNode& top, const double* x,
                                  const double* y, const double* z,
                                  double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    const double a0 = RoundedRectField(bottom, x[i], y[i]);
    const double a1 = RoundedRectField(top, x[i], y[i]);
    out[i] = LoftField(n, z[i], a0, a1);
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

DORVIK_WIDE_VECTORS void SphereStep(const SphereNode& n, const double* x,
                                    const double* y, const double* z,
                                    double* out) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    out[i] = SphereField(n, x[i], y[i], z[i]);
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
  Step step{Kind::kField, node, point, 0, 0, 0};
  switch (node->shape.index()) {
    case 0:
      step.kind = Kind::kRoundedBox;
      break;
    case 1:
      step.kind = Kind::kLoft;
      break;
    case 2: {
      // The moved point, then the solid at it.
      step.kind = Kind::kTransform;
      step.out = NewRegisters(3);
      steps_.push_back(step);
      return Compile(std::get_if<2>(&node->shape)->solid, step.out);
    }
    case 3: {
      const auto& n = *std::get_if<3>(&node->shape);
      step.kind = Kind::kDifference;
      step.a = Compile(n.a, point);
      step.b = Compile(n.b, point);
      break;
    }
    case 4:
      step.kind = Kind::kCut;
      step.a = Compile(std::get_if<4>(&node->shape)->solid, point);
      break;
    case 5:
      step.kind = Kind::kSphere;
      break;
    case 6:
      break;
    default: {
      const auto& n = *std::get_if<7>(&node->shape);
      step.kind = Kind::kUnion;
      step.a = Compile(n.a, point);
      step.b = Compile(n.b, point);
      break;
    }
  }
  step.out = NewRegisters(1);
  steps_.push_back(step);
  return step.out;
}

void FieldProgram::Distances(const double* x, const double* y, const double* z,
                             double* d, std::size_t n) {
  const auto result = static_cast<std::size_t>(result_);
  for (std::size_t first = 0; first < n; first += kLanes) {
    const std::size_t lanes = std::min(kLanes, n - first);
    in_[0] = x + first;
    in_[1] = y + first;
    in_[2] = z + first;
    out_[result] = d + first;

    for (const Step& s : steps_) {
      const double* sx = in_[s.point];
      const double* sy = in_[s.point + 1];
      const double* sz = in_[s.point + 2];
      double* out = out_[s.out];
      const auto& shape = s.node->shape;
      switch (s.kind) {
        case Kind::kRoundedBox:
          RoundedBoxStep(*std::get_if<0>(&shape), sx, sy, sz, out);
          break;
        case Kind::kLoft: {
          const auto& loft = *std::get_if<1>(&shape);
          LoftStep(loft, loft.bottom.node_->shape, loft.top.node_->shape, sx,
                   sy, sz, out);
          break;
        }
        case Kind::kTransform:
          TransformStep(std::get_if<2>(&shape)->inverse, sx, sy, sz, out);
          break;
        case Kind::kDifference:
          DifferenceStep(in_[s.a], in_[s.b], out);
          break;
        case Kind::kCut:
          CutStep(*std::get_if<4>(&shape), sx, sy, sz, in_[s.a], out);
          break;
        case Kind::kSphere:
          SphereStep(*std::get_if<5>(&shape), sx, sy, sz, out);
          break;
        case Kind::kField:
          FieldStep(*std::get_if<6>(&shape), sx, sy, sz, out, lanes);
          break;
        case Kind::kUnion:
          UnionStep(in_[s.a], in_[s.b], out);
          break;
      }
    }
  }
}

}  // namespace dorvik::detail
