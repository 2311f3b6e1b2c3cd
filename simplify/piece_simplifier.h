// Simplifying a mesh as it is meshed: the first pass of Simplify() made on
// the mesher's pieces, each by the thread that meshed it, its vertices on
// the piece's faces held; the other passes then run over the whole mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "simplify/mesh_view.h"
#include "simplify/piece_reducer.h"
#include "simplify/simplify.h"
#include "solid/error.h"
#include "solid/indexed_mesh.h"
#include "solid/solid.h"
#include "solid/vec3.h"

namespace dorvik::simplify_internal {

/// What a first pass made on cubes of side `side` from `origin` leaves to
/// the others: the input's own error, the largest |field| at its vertices
/// and facets' centroids, and the regions it simplified and kept.
struct FirstPass {
  Vec3 origin;
  double side = 0;
  double surface_error = 0;
  std::uint64_t regions = 0;
  std::uint64_t regions_kept = 0;
};

/// The reducers of one mesh's pieces, which simplify each piece as the
/// first pass does a region, within `tolerance` of the surface beyond the
/// piece's own error; `step` is the step along each axis that measures the
/// field's slope. Each reducer is used by one thread; they share their
/// totals under a lock.
class PieceSimplification {
 public:
  PieceSimplification(Solid solid, double tolerance, double step);

  /// A reducer for one thread, which must not outlive this.
  std::unique_ptr<simplify_internal::PieceReducer> Reducer();

  /// The pass made so far, on the pieces, cubes of side `side` from
  /// `origin`.
  FirstPass Done(const Vec3& origin, double side) const;

  /// For the reducers: what they share, and their totals.
  const Solid& solid() const { return solid_; }
  double tolerance() const { return tolerance_; }
  double step() const { return step_; }
  void Add(double error, bool simplified, bool kept);

 private:
  const Solid solid_;
  const double tolerance_;
  const double step_;
  mutable std::mutex mutex_;
  double error_ = 0;
  std::uint64_t regions_ = 0;
  std::uint64_t regions_kept_ = 0;
};

/// Simplify() of `mesh` after `first`: the other passes, over grids shifted
/// against the first's, with the first's error.
Result<IndexedMesh> Simplify(const std::string& name, const MeshView& mesh,
                             const Solid& solid, const SimplifyOptions& options,
                             const FirstPass& first,
                             SimplifyStats* stats = nullptr);

}  // namespace dorvik::simplify_internal
