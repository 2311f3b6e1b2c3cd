// Meshing the octree in pieces on a pool of threads, delivered in order.
//
// A walk finds the pieces the emptiness tests keep, in depth-first order,
// as the threads ask for them; each piece is meshed by one thread into the
// bytes of its own slot, and the slots go to a sink strictly in the
// walk's order, so the output is the same for any number of threads. A
// thread takes a piece only while it lies within a window ahead of the last
// piece given, and the bytes in flight are bounded in bytes too, so
// memory stays bounded however fine the grid. The protocol between the
// threads is written at the top of pieces.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesher.h"
#include "parallel/chunked_bytes.h"
#include "solid/solid.h"

namespace dorvik::mesh_internal {

/// The level of the pieces: 32 leaf cubes along each axis, large enough
/// that few corners are shared with another piece, small enough that a
/// window of pieces stays a few megabytes.
inline constexpr unsigned kPieceLevel = 6;

/// The encoded bytes a pipeline holds at most, give or take a piece per
/// thread, however large the pieces. More only costs fresh memory: at 15
/// threads 8 MiB exported the example as fast as 32 MiB, or faster.
inline constexpr std::size_t kMostBytesInFlight = std::size_t{8} << 20;

/// The pieces of the octree that the emptiness tests keep, in depth-first
/// order, found as they are asked for: the levels above the pieces are
/// walked a step at a time, so that a walk holds no more than the path to
/// its current cube, however many pieces the grid has. One thread at a time.
///
/// A walk also counts the positions it has passed, for progress: the cubes
/// of a counting level (the pieces' own, or a coarser one where the grid
/// has more than 2^63 of those), each passed once it has been skipped, or
/// given as a piece, or walked through.
class PieceWalk {
 public:
  /// A walk of the grid's octree, with pieces of `piece_level` (or the top
  /// cube, when it is no higher). It ends early once `cancel` (when set)
  /// reads true.
  PieceWalk(const Solid& solid, const Grid& grid, unsigned piece_level,
            const std::atomic<bool>* cancel = nullptr);

  /// The next piece kept and the positions passed once it is; false at the
  /// end of the walk or once cancelled.
  bool Next(Cube& piece, std::uint64_t& passed);

  /// The level of the pieces.
  unsigned PieceLevel() const { return piece_level_; }
  /// The positions of the whole octree.
  std::uint64_t total() const {
    return std::uint64_t{1} << (3 * (top_ - count_level_));
  }
  /// The emptiness tests made so far.
  const MeshStats& stats() const { return stats_; }

 private:
  struct Frame {
    Cube cube;
    int next_child;
  };

  const Solid& solid_;
  const Grid& grid_;
  const unsigned top_;
  const unsigned piece_level_;
  const unsigned count_level_;
  const std::atomic<bool>* cancel_;
  std::vector<Frame> path_;  // the cubes being walked through, top first
  bool started_ = false;
  std::uint64_t passed_ = 0;
  MeshStats stats_;
};

/// What an encoder made of a piece.
struct EncodedPiece {
  std::uint64_t facets = 0;
  /// False when a vertex has a coordinate that is not finite as a 32-bit
  /// float: the pipeline then stops.
  bool finite = true;
  /// True when the encoder stops the pipeline.
  bool stop = false;
};

/// Turns a piece's facets into the bytes its sink takes, in some format:
/// each thread of a pipeline has one of its own.
class PieceEncoder {
 public:
  virtual ~PieceEncoder() = default;

  /// Meshes piece k, `cube`, with `mesher` and encodes its facets into
  /// `out`, which is empty.
  virtual EncodedPiece Encode(SubtreeMesher& mesher, std::size_t k,
                              const Cube& cube,
                              parallel_internal::ChunkedBytes& out) = 0;
};

/// Makes the encoder of one thread.
using EncoderFactory = std::function<std::unique_ptr<PieceEncoder>()>;

/// Takes the encoded bytes of the pieces of a pipeline, in order, from
/// whichever of the pipeline's threads holds it: one thread at a time, each
/// call seeing all that the calls before it did.
class PieceSink {
 public:
  virtual ~PieceSink() = default;

  /// Takes the next piece's bytes and facet count. They stay valid until
  /// the next Flush() returns. False stops the pipeline.
  virtual bool Take(const parallel_internal::ChunkedBytes& bytes,
                    std::uint64_t facets) = 0;

  /// Finishes with all the bytes taken since the last Flush(), about
  /// kWriteBatch bytes or fewer; `passed` is the walk's count of positions
  /// passed once the last piece taken is. False stops the pipeline.
  virtual bool Flush(std::uint64_t passed) = 0;
};

/// The encoded bytes a sink is given between flushes, at most, give or
/// take a piece: one system call per small piece costs more than copying.
inline constexpr std::size_t kWriteBatch = std::size_t{1} << 20;

class PiecePipeline {
 public:
  /// A pipeline for the pieces of `walk`, on `threads` threads, the
  /// caller's one of them, each encoding with an encoder `encoders` makes.
  /// Past `byte_budget` encoded bytes in flight, a thread starts a piece
  /// only when it is among the next `threads` in order. At most `window`
  /// pieces are in flight; 0 chooses by the threads.
  PiecePipeline(const Solid& solid, const Grid& grid, PieceWalk& walk,
                unsigned threads, const EncoderFactory& encoders,
                std::size_t byte_budget = kMostBytesInFlight,
                std::size_t window = 0);
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  /// Meshes every piece and gives `sink` their bytes in order, once per
  /// pipeline; returns once the sink has all, or has stopped the pipeline,
  /// and every thread but the caller's has ended. A thread that finishes the
  /// next piece in order gives the sink that one and any ready after it, so no
  /// thread does nothing but wait for the others.
  /// When a thread cannot be started, the pipeline goes on with those that
  /// did, the caller's at least (parallel/thread_start.h).
  /// What a thread throws stops the pipeline and is thrown again from here
  /// once every thread has ended.
  void Run(PieceSink& sink);

  /// True when the pipeline stopped because a piece had a vertex with a
  /// coordinate that is not finite as a 32-bit float.
  bool NonFinite() const { return non_finite_.load(); }

  /// The field evaluations of all the pieces meshed.
  std::uint64_t evaluations() const { return evaluations_.load(); }
  /// The bounds of the field over boxes of all the pieces meshed.
  std::uint64_t bounds() const { return bounds_.load(); }

 private:
  // The encoded bytes of one piece in flight; the protocol is written at the
  // top of pieces.cpp.
  struct Slot {
    parallel_internal::ChunkedBytes bytes;
    std::uint64_t facets = 0;
    std::uint64_t passed = 0;  // the walk's positions passed with this piece
    // The piece whose bytes it holds, plus one, once they are complete;
    // 0 while it holds none.
    std::atomic<std::uint64_t> ready{0};
    // The piece that may use it now, modulo 2^32: the slot's turn.
    std::atomic<std::uint32_t> free_for{0};
  };

  void Work(std::size_t t, PieceSink& sink);
  void WorkOrStop(std::size_t t, PieceSink& sink);
  bool Take(Cube& piece, std::uint64_t& passed, std::size_t& k);
  bool WaitForRoom(std::size_t k);
  void Mesh(std::size_t t, std::size_t k, const Cube& piece,
            std::uint64_t passed);
  bool IsReady(std::size_t k) const;
  void Give(PieceSink& sink, std::size_t t);
  bool GiveReady(PieceSink& sink, std::size_t t);
  void Release(std::size_t end, std::size_t t);
  void Stop();

  PieceWalk& walk_;
  std::mutex walk_mutex_;
  std::size_t taken_ = 0;  // the pieces taken from the walk, with the mutex
  const std::size_t window_;
  const std::size_t threads_;
  const std::size_t byte_budget_;

  parallel_internal::ChunkPool pool_;  // with a cache for each thread
  std::vector<Slot> slots_;
  std::atomic<std::size_t> released_{0};   // pieces given and released
  std::atomic<bool> holding_sink_{false};  // a thread is giving the sink
  std::atomic<bool> stopped_{false};
  std::atomic<bool> non_finite_{false};
  std::size_t running_ = 1;  // the threads started, set before they go on
  std::mutex failure_mutex_;
  std::exception_ptr failure_;  // the first thing a thread threw
  std::atomic<std::uint64_t> evaluations_{0};
  std::atomic<std::uint64_t> bounds_{0};
  std::vector<std::unique_ptr<SubtreeMesher>> meshers_;
  std::vector<std::unique_ptr<PieceEncoder>> encoders_;
};

}  // namespace dorvik::mesh_internal
