// Meshing a solid into memory: the mesh the exports write, for a program
// that wants the triangles themselves.
//
// The solid is meshed as ExportSTL meshes it (stl/export.h): its field
// sampled on a grid of `cells` cells along the longest side of its
// bounding box, an octree skipping the cubes the surface cannot reach and
// marching cubes meshing the rest, in pieces on several threads. The
// facets, their order and their coordinates' bits are those of the STL
// file of the same solid and cell count, for any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "mesh/indexed_mesh.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik {

/// How far a meshing has come.
struct MeshProgress {
  /// The positions of the octree passed so far, of `total`: cubes of one
  /// level (the pieces' that are meshed apart, or a coarser one for grids
  /// of more than 2^63 pieces), each passed once its facets are handed on
  /// or it is skipped as empty. It never falls, and the last call has
  /// `done == total`.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  /// The facets meshed so far; when the mesh is simplified, those left at
  /// the last call.
  std::uint64_t facets = 0;
};

/// How a solid is meshed. The mesh is the same whatever `threads` says.
struct MeshOptions {
  /// Threads that mesh the solid, the calling thread one of them; 0 uses
  /// one per processor the process may use, and no more are used than it
  /// may use or the mesh has pieces.
  unsigned threads = 0;
  /// When set and it turns true, the meshing stops and fails with
  /// "cancelled".
  const std::atomic<bool>* cancel = nullptr;
  /// When set, called in order, from one thread at a time, as the pieces
  /// are meshed, and once more with `done == total` when the mesh is
  /// complete. It must be cheap. Returning false cancels the meshing as
  /// `cancel` does, even at that last call.
  std::function<bool(const MeshProgress&)> on_progress = nullptr;
  /// When set, the mesh is reduced as ExportOptions::simplify reduces the
  /// exports' (simplify/simplify.h): within this many millimetres of the
  /// surface beyond the mesh's own error, 0 merging only the facets that
  /// lie in one plane. A tolerance that is negative or not finite fails
  /// the meshing before it starts.
  std::optional<double> simplify = std::nullopt;
};

/// A piece of a mesh as MeshSolidPieces hands it on: its facets, in the
/// mesh's order, three corners each, counter-clockwise seen from outside,
/// and the vertex each corner is. A vertex has the same number in every
/// piece that names it; two corners of one number may differ in the last
/// bits of their coordinates, when two cubes of the grid computed them.
struct MeshPiece {
  /// 3 per facet.
  std::span<const std::array<float, 3>> corners;
  /// The vertex of each corner.
  std::span<const std::uint64_t> vertices;
};

/// Takes the pieces of a mesh, in order.
class MeshSink {
 public:
  virtual ~MeshSink() = default;
  /// Takes the next piece, from one thread at a time, each call seeing
  /// all that the calls before it did; what it is given stays valid only
  /// during the call. False stops the meshing, which then fails with
  /// "cancelled".
  virtual bool Take(const MeshPiece& piece) = 0;
};

/// What a meshing made and did.
struct MeshSolidStats {
  /// The facets handed on.
  std::uint64_t facets = 0;
  /// Field evaluations made while meshing.
  std::uint64_t evaluations = 0;
  /// Bounds of the field over boxes made while meshing.
  std::uint64_t bounds = 0;
};

/// Meshes `solid` with `cells` cells along its longest side and hands the
/// facets to `sink` piece by piece, as they are made, without holding the
/// whole mesh: the pieces together are the facets of the STL file of the
/// same solid, in the file's order. Simplified (`options.simplify`), the
/// mesh is held whole while it is reduced, and handed on as one piece,
/// whose vertices are numbered from 0. Fails, as the exports do, when the
/// cell count is below 1, when the bounding box has no positive finite
/// extent or does not fit in 32-bit floats, when the grid cannot be
/// indexed, when a vertex coordinate is not finite, or with "cancelled".
/// Never throws: running out of memory fails with "out of memory".
Result<MeshSolidStats> MeshSolidPieces(const Solid& solid, long long cells,
                                       MeshSink& sink,
                                       const MeshOptions& options = {});

/// The mesh of `solid` with `cells` cells along its longest side, as
/// MeshSolidPieces makes it: its triangles are the STL file's facets, in
/// the file's order; each vertex is listed once, in the order the
/// triangles first name it, with the coordinates of its first corner in
/// that order. Fails as MeshSolidPieces does, and with "more than 2^32 - 1
/// vertices".
Result<IndexedMesh> MeshSolid(const Solid& solid, long long cells,
                              const MeshOptions& options = {});

}  // namespace dorvik
