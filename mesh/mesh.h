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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "mesh/indexed_mesh.h"
#include "solid/error.h"
#include "solid/solid.h"
#include "solid/vec3.h"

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

/// A facet as the meshing computes it, before any rounding: a triangle
/// whose normal, by the right-hand rule from A over B to C, points out of
/// the solid. The STL records and the pieces' corners are these
/// coordinates rounded to 32-bit floats.
struct MeshFacet {
  Vec3 a;
  Vec3 b;
  Vec3 c;
};

/// The vertices of a MeshFacet's corners A, B and C, numbered as MeshPiece
/// numbers them.
struct MeshFacetVertices {
  std::uint64_t a;
  std::uint64_t b;
  std::uint64_t c;
};

namespace parallel_internal {
class ChunkedBytes;
}  // namespace parallel_internal
namespace mesh_internal {
struct BytesAccess;
}  // namespace mesh_internal

/// The bytes an encoder makes of one piece (see MeshStage), held in
/// chunks of a fixed size that a growing piece never moves: what has been
/// appended stays where it is until the piece is released.
class MeshBytes {
 public:
  /// The most bytes one Append() makes room for.
  static constexpr std::size_t kMostAppend = std::size_t{1024} * 50;

  /// Room for `n` bytes, at most kMostAppend, after those held, in one
  /// place; the caller writes them all there. They start a new chunk when
  /// the last one has less room, so a chunk holds whole appends.
  std::uint8_t* Append(std::size_t n);
  /// Appends `n` bytes, of any length, filling each chunk before the next.
  void Write(const void* data, std::size_t n);

  /// The bytes held.
  std::size_t size() const;
  /// The chunks, in order, each with the bytes it holds.
  std::size_t chunks() const;
  std::span<const std::uint8_t> chunk(std::size_t i) const;

 private:
  friend struct mesh_internal::BytesAccess;
  explicit MeshBytes(parallel_internal::ChunkedBytes& bytes) : bytes_(bytes) {}
  parallel_internal::ChunkedBytes& bytes_;
};

/// A piece of the grid as its meshing starts: the cube of cells it
/// covers and its place in the mesh's order.
struct MeshPieceInfo {
  /// The piece's place in order, from 0: the n-th piece taken from the
  /// walk, with or without facets.
  std::uint64_t index = 0;
  /// The cube's first cell, counted from the grid's origin along x, y and
  /// z, and its side in cells, a power of 2.
  std::array<std::int64_t, 3> first_cell{};
  std::int64_t side = 1;
};

/// Encodes the pieces one meshing thread meshes, on that thread: each
/// thread of a meshing has an encoder of its own, which no other thread
/// touches, and calls it for each piece it meshes as Begin(), Take() for
/// each batch of the piece's facets in order, then End().
class MeshEncoder {
 public:
  virtual ~MeshEncoder() = default;
  /// False when Take() needs no vertex numbers: they cost a little to make.
  virtual bool WantsVertices() const { return true; }
  /// Starts the piece `piece`, whose bytes, empty, are `out`: the encoder
  /// appends to them until End() returns, and not after.
  virtual void Begin(const MeshPieceInfo& piece, MeshBytes& out) = 0;
  /// Takes the piece's next facets, and their vertices (empty unless
  /// WantsVertices()); they stay valid only during the call.
  virtual void Take(std::span<const MeshFacet> facets,
                    std::span<const MeshFacetVertices> vertices) = 0;
  /// Ends the piece: its bytes are handed on to MeshStage::Take() in
  /// order. False stops the meshing, which then fails with "cancelled".
  virtual bool End() = 0;
};

/// A piece as an encoder made it, handed on in order.
struct EncodedMeshPiece {
  /// Its place in order, from 0, as MeshPieceInfo::index.
  std::uint64_t index = 0;
  /// Its facets.
  std::uint64_t facets = 0;
  /// What the encoder made of it.
  const MeshBytes& bytes;
};

/// The two stages of a meshing that encodes on its threads and takes the
/// result in order: each meshing thread encodes the pieces it meshes with
/// its own encoder, at once, beside the others; the encoded pieces are
/// then taken in the mesh's order, from one thread at a time, so that
/// what they make (a file, say) is the same for any number of threads.
///
/// Between the threads, in one meshing (MeshSolidPieces with a stage):
/// - MakeEncoder() is called on the calling thread, once for each thread
///   the meshing may run on, before any of them starts: no other call to
///   the stage or any encoder overlaps it. (Should the system start fewer
///   threads, the encoders of those it did not start are never called.)
/// - An encoder is called only from the thread it was made for, one piece
///   at a time, Begin() to End(); encoders of different threads run at
///   once, so what they share (the stage, say) they must guard, or only
///   read what was made before the meshing started.
/// - Take() and Flush() are called from one thread at a time, whichever
///   meshing thread holds the stage then, each call seeing all that the
///   calls before it did, and all that the encoder of the piece taken did
///   up to its End(). Take() gets every piece, with or without facets,
///   in order of index from 0; Flush() follows a batch of them, about
///   1 MiB of bytes or fewer, and the bytes of the pieces taken stay
///   valid, and unchanged, until it returns (or, once the meshing has
///   stopped, until MeshSolidPieces returns). A piece's bytes are released
///   after that, and its slot reused for a piece to come.
/// - Once MeshSolidPieces returns, no thread calls the stage or its
///   encoders again; the encoders are destroyed before it returns.
///
/// A false from End(), Take() or Flush() stops the meshing: the threads
/// finish the pieces they are meshing and take no more from the walk, and
/// MeshSolidPieces fails with "cancelled". After a false from Take() or
/// Flush() the stage is called no more; after one from End(), pieces
/// already encoded may still be taken, that one among them. What the stage
/// or an encoder throws stops the meshing too, and fails it with what the
/// exception says ("out of memory" for std::bad_alloc).
class MeshStage {
 public:
  virtual ~MeshStage() = default;
  /// The encoder of one meshing thread.
  virtual std::unique_ptr<MeshEncoder> MakeEncoder() = 0;
  /// Takes the next piece, in order. False stops the meshing.
  virtual bool Take(const EncodedMeshPiece& piece) = 0;
  /// Ends a batch of pieces taken: `progress` is the meshing's once the
  /// last of them is, its facets those taken so far. Its `done` may reach
  /// `total` only at the last Flush; the last call of MeshOptions'
  /// on_progress comes after that, once the meshing has ended. False stops
  /// the meshing.
  virtual bool Flush(const MeshProgress& /*progress*/) { return true; }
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

/// Meshes `solid` as the call above does, on `options.threads` threads,
/// each encoding the pieces it meshes with its own of `stage`'s encoders,
/// and hands the encoded pieces to `stage` in order (see MeshStage): the
/// facets, pieces and order are those the call above hands on, for any
/// number of threads. `options.on_progress`, when set, is called after
/// each Flush() that goes on, and once more at the end. The bytes in
/// flight are bounded, about 8 MiB and a piece a thread, whatever the
/// cell count. Fails as the call above does; simplified
/// (`options.simplify`) the one piece is meshed, reduced and encoded on
/// the calling thread.
Result<MeshSolidStats> MeshSolidPieces(const Solid& solid, long long cells,
                                       MeshStage& stage,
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
