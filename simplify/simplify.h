// Reducing a mesh of a solid within a tolerance of its surface.
//
// The mesh is cut into regions, cubes of a grid over its bounding box, and
// each region is simplified on its own with meshoptimizer's edge collapses,
// its rim (the facets with a corner that another region's facets use too)
// held as it is; a second and a third pass over grids shifted against the
// first take up the seams. A region's result is kept only when it passes
// the checks below; when new facets fail, their corners are held too and
// the region is tried again, and after a few tries it stays as it was, so
// the result is never worse than its input:
//  - every edge inside the region is used by two facets, once in each
//    direction, and the region's border is the same as before: the mesh
//    stays closed and consistently oriented wherever its input was; no two
//    facets have the same three corners;
//  - no new facet faces into the solid, against the slope of the field at
//    its centroid, nor crosses another facet of the region;
//  - the field of the solid at every new facet's centroid is within the
//    tolerance, plus the mesh's own error, of zero.
// Before meshoptimizer sees a region, the vertices inside its flat walls
// along the axes, where marching cubes leaves a regular grid of facets in
// one plane, are collapsed exactly: each facet made faces the way the
// facets it replaces did and covers only what they covered, so the
// surface there is the same set of points (see CollapsePlanar() in
// planar_collapse.h); the field at the new facets' centroids is checked
// all the same. Edge collapses keep vertices where they were, so every
// vertex of the result is a vertex of the input. The regions and their order
// depend on the mesh alone, so the result is the same for any number of
// threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "solid/error.h"
#include "solid/indexed_mesh.h"
#include "solid/solid.h"

namespace dorvik {

struct SimplifyOptions {
  /// How far, in the solid's units, the facets of the result may stray
  /// from the surface beyond the input's own error. At least 0.
  double tolerance = 0;
  /// Threads that simplify regions, the calling thread one of them; 0 uses
  /// one per processor the process may use, and no more are used than it
  /// may use. The result is the same whatever this says.
  unsigned threads = 0;
  /// When set and it turns true, the simplification stops between regions
  /// and fails with "cancelled".
  const std::atomic<bool>* cancel = nullptr;
};

struct SimplifyStats {
  std::uint64_t facets_before = 0;
  std::uint64_t facets_after = 0;
  /// The input's own error: the largest |field| at its vertices and its
  /// facets' centroids. Every centroid of the result is within
  /// `tolerance` + this of zero.
  double surface_error = 0;
  /// Regions simplified over all passes, and those of them left as they
  /// were because no simplification of theirs passed the checks.
  std::uint64_t regions = 0;
  std::uint64_t regions_kept = 0;
};

/// The mesh of `solid` reduced within `options.tolerance` of its surface,
/// with its name and only the vertices its facets use, in their order in
/// `mesh`. Fails
/// when the solid is absent, when the tolerance is negative or not finite,
/// when a facet names a vertex that `mesh` does not have (the error names
/// the largest such corner), or when a vertex is not finite.
Result<IndexedMesh> Simplify(const IndexedMesh& mesh, const Solid& solid,
                             const SimplifyOptions& options,
                             SimplifyStats* stats = nullptr);

}  // namespace dorvik
