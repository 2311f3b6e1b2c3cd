// Meshing the octree in pieces on a pool of threads, delivered in order.
//
// The levels above the pieces are walked first, on the caller's thread;
// each piece the emptiness tests keep is then meshed by one thread into the
// records of its own slot, and the caller takes the slots strictly in the
// order of the octree's depth-first walk, so the output is the same for any
// number of threads. A thread takes the next piece only while it lies
// within a window ahead of the caller, so memory stays bounded however
// large the mesh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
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

class PiecePipeline {
 public:
  /// Meshes `pieces`, which must have passed their emptiness tests and be
  /// of at most `piece_level`, on `threads` threads of its own; with 1, on
  /// the caller, in Take().
  /// Past `byte_budget` bytes of records in flight, a thread starts a
  /// piece only when it is among the next `threads` the caller will take.
  PiecePipeline(const Solid& solid, const Grid& grid,
                const std::vector<Cube>& pieces, unsigned piece_level,
                unsigned threads, std::size_t byte_budget = kMostBytesInFlight);
  ~PiecePipeline();
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  std::size_t size() const { return pieces_.size(); }

  /// Waits for piece k, which lies within the window of pieces after the
  /// last released, and returns its records and facet count; they stay
  /// valid until Release(k).
  const RecordChunks& Take(std::size_t k, std::uint64_t& facets);

  /// True when Take(k) would return without waiting for another thread.
  bool Ready(std::size_t k) const;

  /// Frees the slots of the pieces before k + 1 and moves the window on.
  void Release(std::size_t k);

  /// Makes the threads stop after the pieces they are meshing.
  void Stop();

  /// Waits for the threads to end and returns all field evaluations.
  std::uint64_t Join();

 private:
  // Piece k uses slot k % window. The slot is free for it once `turn`
  // reads k (modulo 2^32): the piece a window before it was released.
  struct Slot {
    RecordChunks records;
    std::uint64_t facets = 0;
    std::atomic<std::uint32_t> ready{0};
    std::atomic<std::uint32_t> turn{0};
  };

  void Work(SubtreeMesher& mesher);
  bool MeshNext(SubtreeMesher& mesher);
  void Mesh(SubtreeMesher& mesher, std::size_t k);

  const std::vector<Cube>& pieces_;
  const std::size_t window_;
  const std::size_t threads_;
  const std::size_t byte_budget_;

  ChunkPool pool_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};      // the next piece to mesh
  std::atomic<std::size_t> released_{0};  // pieces released so far
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> evaluations_{0};
  std::optional<SubtreeMesher> own_;  // the caller's, when it meshes alone
  std::vector<std::unique_ptr<SubtreeMesher>> meshers_;  // the threads'
  std::vector<std::thread> workers_;
};

}  // namespace dorvik::detail
