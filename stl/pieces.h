// Meshing the octree in pieces on a pool of threads, delivered in order.
//
// The levels above the pieces are walked first, on the caller's thread;
// each piece the emptiness tests keep is then meshed by one thread into the
// records of its own slot, and the slots go to a sink strictly in the order
// of the octree's depth-first walk, so the output is the same for any
// number of threads. A thread takes the next piece only while it lies
// within a window ahead of the last piece given, so memory stays bounded
// however large the mesh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "solid/solid.h"
#include "stl/grid.h"
#include "stl/mesher.h"
#include "stl/record.h"

namespace dorvik::detail {

/// The level of the pieces: 32 leaf cubes along each axis, large enough
/// that few corners are shared with another piece, small enough that a
/// window of pieces stays a few megabytes.
inline constexpr unsigned kPieceLevel = 6;

/// The bytes of records a pipeline holds at most, give or take a piece per
/// thread, however large the pieces. More only costs fresh memory: at 15
/// threads 8 MiB exported the example as fast as 32 MiB, or faster.
inline constexpr std::size_t kMostBytesInFlight = std::size_t{8} << 20;

/// Appends to `pieces`, in depth-first order, the cubes of `piece_level`
/// (or `cube` itself, when it is no higher) that the emptiness tests of
/// their own level and the levels above keep.
void CollectPieces(const Solid& solid, const Grid& grid, const Cube& cube,
                   unsigned piece_level, std::vector<Cube>& pieces,
                   MeshStats& stats);

/// Takes the records of the pieces of a pipeline, in order, from whichever
/// of the pipeline's threads has the turn: one thread at a time, each call
/// seeing all that the calls before it did.
class PieceSink {
 public:
  virtual ~PieceSink() = default;

  /// Takes the next piece's records and facet count. They stay valid until
  /// the next Flush() returns. False stops the pipeline.
  virtual bool Take(const RecordChunks& records, std::uint64_t facets) = 0;

  /// Finishes with all the records taken since the last Flush(), about
  /// kWriteBatch bytes or fewer. False stops the pipeline.
  virtual bool Flush() = 0;
};

/// The bytes of records a sink is given between flushes, at most, give or
/// take a piece: one system call per small piece costs more than copying.
inline constexpr std::size_t kWriteBatch = std::size_t{1} << 20;

class PiecePipeline {
 public:
  /// A pipeline for `pieces`, which must have passed their emptiness tests
  /// and be of at most `piece_level`, on `threads` threads, the caller's
  /// one of them. Past `byte_budget` bytes of records in flight, a thread
  /// starts a piece only when it is among the next `threads` in order.
  /// At most `window` pieces are in flight; 0 chooses by the threads.
  PiecePipeline(const Solid& solid, const Grid& grid,
                const std::vector<Cube>& pieces, unsigned piece_level,
                unsigned threads, std::size_t byte_budget = kMostBytesInFlight,
                std::size_t window = 0);
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  /// Meshes every piece and gives `sink` their records in order, once per
  /// pipeline; returns once the sink has all, or has stopped the pipeline,
  /// and every thread but the caller's has ended. A thread that finishes the
  /// next piece in order gives the sink that one and any ready after it, so no
  /// thread does nothing but wait for the others.
  void Run(PieceSink& sink);

  /// The field evaluations of all the pieces meshed.
  std::uint64_t evaluations() const { return evaluations_.load(); }

 private:
  // Piece k uses slot k % window. The slot is free for it once `turn`
  // reads k (modulo 2^32): the piece a window before it was released.
  struct Slot {
    RecordChunks records;
    std::uint64_t facets = 0;
    // The piece whose records it holds, plus one, once they are complete;
    // 0 while it holds none.
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint32_t> turn{0};
  };

  void Work(SubtreeMesher& mesher, PieceSink& sink);
  bool WaitForRoom(std::size_t k);
  void Mesh(SubtreeMesher& mesher, std::size_t k);
  bool IsReady(std::size_t k) const;
  void Give(PieceSink& sink);
  bool GiveReady(PieceSink& sink);
  void Release(std::size_t end);
  void Stop();

  const std::vector<Cube>& pieces_;
  const std::size_t window_;
  const std::size_t threads_;
  const std::size_t byte_budget_;

  ChunkPool pool_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};      // the next piece to mesh
  std::atomic<std::size_t> released_{0};  // pieces given and released
  std::atomic<bool> giving_{false};       // a thread has the sink's turn
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> evaluations_{0};
  std::vector<std::unique_ptr<SubtreeMesher>> meshers_;
};

}  // namespace dorvik::detail
