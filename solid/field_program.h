// A solid's field flattened into a list of steps that each run over a batch
// of points: one pass over the shape graph serves many points, and the
// loops over the points compile to vector instructions. The distances are
// those of Solid::Distance, bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "solid/solid.h"

namespace dorvik::detail {

class FieldProgram {
 public:
  /// The points one pass of the steps evaluates.
  static constexpr std::size_t kLanes = 32;

  /// The program of a present solid, which it keeps alive.
  explicit FieldProgram(Solid solid);

  /// Sets d[i] to the solid's field at (x[i], y[i], z[i]) for i below n.
  /// A program holds its own working space: one thread uses it at a time.
  void Distances(const double* x, const double* y, const double* z, double* d,
                 std::size_t n);

 private:
  enum class Kind {
    kRoundedBox,
    kLoft,
    kTransform,
    kDifference,
    kCut,
    kSphere,
    kField,
    kUnion
  };

  // One step reads the point in the registers from `point` on and, for a
  // combination, the distances in registers a and b; it writes register
  // `out` (three from `out` on for a transform).
  struct Step {
    Kind kind;
    const SolidNode* node;
    int point;
    int a;
    int b;
    int out;
  };

  int Compile(const Solid& solid, int point);
  int NewRegisters(int count);
  double* Register(int r) { return registers_.data() + r * kLanes; }

  Solid solid_;
  std::vector<Step> steps_;
  int result_ = 0;
  int count_ = 0;
  std::vector<double> registers_;
};

}  // namespace dorvik::detail
