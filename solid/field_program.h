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

  /// The room a batch of n points takes: n rounded up to whole passes.
  static constexpr std::size_t Padded(std::size_t n) {
    return (n + kLanes - 1) / kLanes * kLanes;
  }

  /// The program of a present solid, which it keeps alive.
  explicit FieldProgram(Solid solid);

  /// Sets d[i] to the solid's field at (x[i], y[i], z[i]) for i below n.
  /// The steps read the points where they are and write the distances in
  /// place, a whole pass at a time, so x, y, z and d (apart from the
  /// others) each hold Padded(n) numbers: those past n of any value (a
  /// field of the caller's is not asked for them), and d's past n are
  /// overwritten. A program holds its own working space: one thread uses
  /// it at a time.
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

  Solid solid_;
  std::vector<Step> steps_;
  int result_ = 0;
  int count_ = 0;
  // The lanes of each register: those of the point and of the result are
  // the caller's arrays, set for each pass; the others are `storage_`.
  std::vector<double> storage_;
  std::vector<const double*> in_;
  std::vector<double*> out_;
};

}  // namespace dorvik::detail
