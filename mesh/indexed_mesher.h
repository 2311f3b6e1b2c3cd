// Meshing a solid into one indexed mesh, each vertex once, named by the
// grid edge or corner it lies on.
//
// The octree's pieces are meshed on a pipeline as the exports mesh them,
// with the same facets in the same order. Each piece lists its vertices in
// the order its facets first name them; those within the piece, off its
// faces, which no other piece meets, are numbered by the piece alone, and
// those on its faces are gathered once, in the order the facets first name
// them, by the one thread that holds the pipeline's sink, while the others
// go on meshing. Once every piece is meshed, the pieces are copied into
// the mesh on all threads: every piece's inner vertices, piece by piece,
// then the shared ones, and the facets in their order. A facet that names
// one vertex twice (it has no area) is left out. A piece may be reduced,
// its shared vertices kept, by the thread that meshed it, before it is
// stored; the inner vertices it no longer names are then left out. So the
// mesh is the same for any number of threads.
//
// Between the threads: an encoder adds its piece's facets to the store's
// atomic count (past IndexedMeshing::most_facets it throws instead, which
// stops the pipeline) and puts its piece in the store under a lock;
// the sink takes piece k after the pipeline has given it piece k (so after
// its encoder is done with it) and alone writes the numbers of its shared
// vertices, then drops their keys and places; the copy reads the pieces
// once the pipeline's threads have ended, each piece read and dropped by
// one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mesh/grid.h"
#include "mesh/indexed_mesh.h"
#include "mesh/pieces.h"
#include "simplify/piece_reducer.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::mesh_internal {

struct IndexedMeshing {
  /// Threads, the calling thread one of them; 0 is one per processor
  /// the process may use.
  unsigned threads = 0;
  /// When set and it turns true, the meshing stops; the result then fails.
  const std::atomic<bool>* cancel = nullptr;
  /// When set, called from one thread at a time, in order, as pieces are
  /// meshed, with the octree's positions passed, of `total`, and the
  /// facets meshed so far (before the last piece, not after it); false
  /// stops the meshing.
  std::function<bool(std::uint64_t passed, std::uint64_t total,
                     std::uint64_t facets)>
      on_progress = nullptr;
  /// When set, makes one reducer for each thread that meshes pieces, which
  /// reduces each piece it meshes; the inner vertices its facets no longer
  /// name are left out of the mesh.
  std::function<std::unique_ptr<simplify_internal::PieceReducer>()> reducers =
      nullptr;
  /// The level of the pieces, or the top cube's when it is lower. The mesh
  /// is the same for any, but for its vertices' order.
  unsigned piece_level = kPieceLevel;
  /// When not 0, the meshing stops and fails with "more than N facets"
  /// once the pieces it has gathered hold more facets than this, reduced
  /// as they are kept: a bound on the memory the mesh takes.
  std::uint64_t most_facets = 0;
};

/// What the meshing saw besides the mesh.
struct IndexedMeshStats {
  /// Field evaluations, and bounds of the field over boxes.
  std::uint64_t evaluations = 0;
  std::uint64_t bounds = 0;
  /// The octree's positions that `on_progress` counts.
  std::uint64_t total = 0;
  /// The pieces are the cubes of this side, from the grid's origin.
  double piece_side = 0;
  /// True when the meshing stopped at IndexedMeshing::most_facets.
  bool too_many_facets = false;
};

/// An indexed mesh's arrays, as IndexedMesh holds them, made without
/// being zeroed first: a vector's are zeroed on one thread, which for a
/// fine part is hundreds of MB.
struct IndexedArrays {
  std::unique_ptr<std::array<float, 3>[]> vertices;
  std::size_t vertex_count = 0;
  std::unique_ptr<std::array<std::uint32_t, 3>[]> triangles;
  std::size_t triangle_count = 0;
};

/// The mesh of `solid` on `grid`. Fails with "the mesh has a coordinate
/// that is not finite", "cancelled", "the grid is too fine to name its
/// vertices", "more than 2^32 - 1 vertices" or "more than N facets".
Result<IndexedArrays> MeshIndexedArrays(const Solid& solid, const Grid& grid,
                                        const IndexedMeshing& options,
                                        IndexedMeshStats* stats = nullptr);

/// The same mesh as an IndexedMesh named `name`.
Result<IndexedMesh> MeshIndexed(const Solid& solid, const Grid& grid,
                                const std::string& name,
                                const IndexedMeshing& options,
                                IndexedMeshStats* stats = nullptr);

}  // namespace dorvik::mesh_internal
