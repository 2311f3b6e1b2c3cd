// A solid's field flattened into a list of steps that each run over a batch
// of points: one pass over the shape graph serves many points, and the
// loops over the points compile to vector instructions. The distances are
// those of Solid::Distance, bit for bit.
//
// A program may be pruned for the points of one box: bounds of every
// step's distances over the box (solid/interval.h) show where a larger or
// a smaller of two distances is always the same one, and the steps of the
// other are dropped. The one kept is what the combination returns, so the
// pruned program gives the same bits at every point of the box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solid/interval.h"
#include "solid/solid.h"

namespace dorvik::solid_internal {

class FieldProgram {
 public:
  /// The points one pass of the steps evaluates.
  static constexpr std::size_t kLanes = 64;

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

  /// Prunes the program for points within `box` (bounds included), until
  /// the next call: Distances then gives the same bits as before at such
  /// points, and anything elsewhere. Returns the bounds of those distances
  /// over the box: every distance Distances gives at a point of the box
  /// lies within them, and is NaN only where they allow it. Allocates
  /// nothing.
  Interval Restrict(const Box3& box);

  /// Boxes to bound at once: box i spans lo[a][i] to hi[a][i] along axis
  /// a. Each array holds Padded(n) numbers, those past n of any value.
  struct Boxes {
    const double* lo[3];
    const double* hi[3];
  };

  /// Sets lo[i], hi[i] and nan[i] to the bounds of the distances Distances
  /// gives, as pruned now, at the points of box i, for i below n: every
  /// such distance lies within them, and is NaN only where nan[i] allows
  /// it, for a box within the one the program was pruned for. The steps
  /// run on intervals over a whole pass of boxes at a time, each bounded
  /// as BoundsOver bounds it alone, to the bit. A field of the caller's is
  /// not asked: its bounds are anything. Allocates nothing.
  void Bounds(const Boxes& boxes, double* lo, double* hi, bool* nan,
              std::size_t n);

  /// The same bounds over one box, the steps run on Interval one at a
  /// time.
  Interval BoundsOver(const Box3& box);

  /// The steps Distances runs.
  std::size_t steps() const { return active_.size(); }

 private:
  // What a step of a combination computes: all of it, or, pruned, only
  // the negated second distance (a difference) or the plane (a cut); for
  // a transform, all, or, pruned, one term a row where the others are 0.
  enum class Part : std::uint8_t { kAll, kNegatedSecond, kPlane, kOneTerm };

  // One step reads the point in the registers from `point` on and, for a
  // combination, the distances in registers a and b; it writes register
  // `out` (three from `out` on for a transform). What it computes is its
  // node's shape, for a shape of the point with the costly terms of its
  // formula in `terms` (solid/fields.h): all, or, pruned, those the box
  // needs; for a transform cut down to a term a row, `terms` marks the
  // rows translated by +0 instead of their -0.
  struct Step {
    const SolidNode* node;
    int point;
    int a;
    int b;
    int out;
    Part part;
    unsigned terms;
  };

  int Compile(const Solid& solid, int point);
  int NewRegisters(int count);
  void Run(const Step& s, std::size_t lanes);
  template <class Lanes>
  void Bound(const Step& s, Lanes& lanes);
  double* Storage(int r) {
    return storage_.data() + static_cast<std::size_t>(r) * kLanes;
  }

  Solid solid_;
  // Restrict's two passes: one step bounded over the box and cut down,
  // and the steps no kept step reads dropped.
  void BoundAndCut(Step& s);
  void KeepStepsRead();

  std::vector<Step> steps_;
  int result_ = 0;
  int count_ = 0;
  // The lanes of each register: those of the point and of the result are
  // the caller's arrays, set for each pass; the others are `storage_`.
  std::vector<double> storage_;
  std::vector<const double*> in_;
  std::vector<double*> out_;

  // The steps Distances runs, and the register of their result: all of
  // `steps_`, or those Restrict keeps. Restrict's working space, one entry
  // per register: the bounds of its distances, the register that holds
  // them once steps are dropped, and whether a kept step reads it.
  std::vector<Step> active_;
  int active_result_ = 0;
  std::vector<Interval> bounds_;
  std::vector<int> source_;
  std::vector<std::uint8_t> read_;
  // The registers of Bounds: each a pass's lower ends, upper ends and NaN
  // flags (0 or 1), one after the other.
  std::vector<double> bound_storage_;
};

}  // namespace dorvik::solid_internal
