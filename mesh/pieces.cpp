#include "mesh/pieces.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "parallel/processors.h"
#include "parallel/thread_start.h"

// The pipeline's protocol.
//
// Pieces are numbered in the walk's order as threads take them, under the
// walk's mutex. Piece k uses slot k % window, and a slot goes through these
// states for each piece it serves:
//
//   free      `free_for` reads k (modulo 2^32) and `ready` 0. Its bytes
//             are empty, their chunks back in the pool; no thread owns it.
//   meshing   The thread that took piece k has seen `free_for == k` by an
//             acquire load. It alone writes the bytes, the facet count
//             and the positions passed.
//   ready     That thread has stored `ready = k + 1`, sequentially
//             consistent (so also a release): the bytes are published
//             and from now on read only, by the thread holding the sink.
//   given     The holder of the sink has passed them to PieceSink::Take();
//             the sink may point into them until its next Flush() returns.
//   released  After that Flush(), the holder empties the bytes (their
//             chunks go to its own cache), sets `ready` to 0 and stores
//             `free_for = k + window` with release, so that the thread of
//             piece k + window, acquiring it, sees the slot empty before
//             it writes. Then `released_` moves past k.
//
// Two things are taken in turn, and they are not the same. A slot's turn
// is `free_for`: the one piece that may use the slot now; the thread of a
// later piece waits on it, and a release wakes that one thread only. The
// sink is held by one thread at a time, whichever wins `holding_sink_`;
// it gives the sink every piece ready in order, in batches of about
// kWriteBatch bytes, each ended by Flush(), and releases them.
//
// No ready piece is left with no one to give it: a thread that makes a
// piece ready then looks at the piece `released_` names and, if it is
// ready, tries to take the sink; a holder lets the sink go and then looks
// again. `ready`, `released_` and `holding_sink_` are all sequentially
// consistent, so in their single order either the holder's look comes
// after the piece was made ready (and the holder gives it), or the holder
// let the sink go and stored `released_` before the other thread looked,
// which then sees the right piece and takes the sink.
//
// `ready` holds the piece's index, not a flag, so that a slot is taken as
// ready only for the piece it holds: a thread that read an old `released_`
// sees a later piece there and does nothing. A batch also ends before
// released + window, the slot of its own first piece. Debug builds assert
// the index wherever a slot is given or released.
//
// No thread waits on itself. A thread waits for a slot only while the piece
// a window before its own is not released. With others running, each gives
// what is ready after every piece it meshes; a thread alone gives once half
// the window or a batch's bytes are waiting, and all at the walk's end, so
// the slot of its next piece is always free. Past the byte budget a thread
// waits before meshing unless its piece is among the next `threads_` in
// order: those never wait, so the piece to be given next is always being
// meshed by some thread. Stop() sets `stopped_` and moves every slot's turn
// on, so that every waiting thread wakes, sees it and ends.
//
// Each thread has a cache of free chunks in the pool, which no other
// thread touches: it takes the chunks of the pieces it meshes from it,
// and the chunks of the pieces it releases while holding the sink go back
// to it. A slot's bytes are told the cache to use each time, by the thread
// that owns the slot then: the meshing thread, or the holder of the sink.

namespace dorvik::mesh_internal {

using parallel_internal::ChunkedBytes;
using parallel_internal::ChunkPool;
using parallel_internal::Processors;
namespace {

// Pieces in flight for each thread: enough that the threads seldom wait
// for the pieces before theirs while one of those is slow or a batch is
// being written, and at most a few hundred in all; the byte budget bounds
// their bytes.
constexpr std::size_t kWindowPerThread = 16;
constexpr std::size_t kMostInFlight = 256;

// The chunks a slot lists without allocating: 400 KiB of a piece.
constexpr std::size_t kSlotChunks = 8;

// How long a piece waiting for the byte budget sleeps before it looks again.
constexpr std::chrono::microseconds kBudgetPause{200};

}  // namespace

namespace {

// The counting level: the pieces' own, unless the octree has more than
// 2^63 positions of that level.
unsigned CountLevel(unsigned top, unsigned piece_level) {
  return std::max(piece_level, top > piece_level + 21 ? top - 21 : 0u);
}

}  // namespace

PieceWalk::PieceWalk(const Solid& solid, const Grid& grid, unsigned piece_level,
                     const std::atomic<bool>* cancel)
    : solid_(solid),
      grid_(grid),
      top_(grid.top_level),
      piece_level_(std::min(piece_level, grid.top_level)),
      count_level_(CountLevel(top_, piece_level_)),
      cancel_(cancel) {
  path_.reserve(top_ + 1);
}

bool PieceWalk::Next(Cube& piece, std::uint64_t& passed) {
  for (;;) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
      return false;
    }
    Cube cube;
    if (!started_) {
      started_ = true;
      cube = {{0, 0, 0}, top_};
    } else {
      if (path_.empty()) {
        assert(passed_ == total());
        return false;
      }
      Frame& frame = path_.back();
      if (frame.next_child == 8) {
        if (frame.cube.level == count_level_) ++passed_;
        path_.pop_back();
        continue;
      }
      cube = Child(frame.cube, frame.next_child++);
    }
    if (IsEmpty(solid_, grid_, cube, stats_)) {
      if (cube.level >= count_level_) {
        passed_ += std::uint64_t{1} << (3 * (cube.level - count_level_));
      }
      continue;
    }
    if (cube.level <= piece_level_) {
      if (cube.level == count_level_) ++passed_;
      piece = cube;
      passed = passed_;
      return true;
    }
    path_.push_back({cube, 0});
  }
}

PiecePipeline::PiecePipeline(const Solid& solid, const Grid& grid,
                             PieceWalk& walk, unsigned threads,
                             const EncoderFactory& encoders,
                             std::size_t byte_budget, std::size_t window)
    : walk_(walk),
      window_(std::max<std::size_t>(
          window != 0 ? window
                      : std::min(kWindowPerThread * threads, kMostInFlight),
          2)),
      threads_(std::max(1u, threads)),
      byte_budget_(byte_budget),
      pool_(threads_),
      slots_(window_) {
  for (std::size_t i = 0; i < window_; ++i) {
    slots_[i].bytes = ChunkedBytes(&pool_);
    slots_[i].bytes.Reserve(kSlotChunks);
    slots_[i].free_for.store(static_cast<std::uint32_t>(i));
  }
  // All the memory the threads need is set up before any starts: when
  // threads allocate at once, or while others are being made, they wait
  // on each other in the kernel. The chunks are enough for the budget.
  const std::size_t chunks =
      byte_budget_ / ChunkPool::kChunkBytes + 2 * threads_;
  pool_.Reserve(walk.total() < chunks / 2 ? walk.total() * 2 : chunks);
  for (std::size_t t = 0; t < threads_; ++t) {
    meshers_.push_back(
        std::make_unique<SubtreeMesher>(solid, grid, walk.PieceLevel()));
    encoders_.push_back(encoders());
  }
}

void PiecePipeline::Run(PieceSink& sink) {
  // The threads are all made before any starts meshing, for the same
  // reason.
  std::atomic<bool> go{false};
  const Processors processors = Processors::OfCaller();
  std::vector<std::thread> workers;
  bool failed = false;
  try {
    workers.reserve(threads_ - 1);
    for (unsigned t = 1; t < threads_; ++t) {
      workers.push_back(
          parallel_internal::StartThread(t, [this, t, &sink, &go, &processors] {
            processors.Spread(t);
            go.wait(false);
            WorkOrStop(t, sink);
          }));
    }
  } catch (const std::system_error&) {
    // The system has no more threads to give: those made are enough.
  } catch (...) {
    failure_ = std::current_exception();
    failed = true;
    Stop();
  }
  running_ = workers.size() + 1;
  go.store(true);
  go.notify_all();
  if (!failed) WorkOrStop(0, sink);
  for (std::thread& w : workers) w.join();
  if (failure_) std::rethrow_exception(failure_);
}

// Work(), keeping what it throws for Run() and stopping the others.
void PiecePipeline::WorkOrStop(std::size_t t, PieceSink& sink) {
  try {
    Work(t, sink);
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    Stop();
  }
}

void PiecePipeline::Work(std::size_t t, PieceSink& sink) {
  // A thread alone meshes a batch's worth, or half a window, before it
  // gives any, so that the sink is not flushed after every small piece.
  const std::size_t batch = std::min(kWriteBatch, byte_budget_);
  Cube piece;
  std::uint64_t passed = 0;
  std::size_t k = 0;
  while (Take(piece, passed, k) && WaitForRoom(k)) {
    Mesh(t, k, piece, passed);
    if (running_ > 1 || pool_.BytesOut() >= batch ||
        k + 1 - released_.load(std::memory_order_relaxed) >= window_ / 2) {
      Give(sink, t);
    }
  }
  // The last pieces are given by the thread that finds the walk at its end.
  Give(sink, t);
  evaluations_.fetch_add(meshers_[t]->stats().evaluations);
  bounds_.fetch_add(meshers_[t]->stats().bounds);
}

// Takes the next piece of the walk, its positions passed and its place in
// order; false at the end of the walk or once the pipeline stopped.
bool PiecePipeline::Take(Cube& piece, std::uint64_t& passed, std::size_t& k) {
  const std::lock_guard<std::mutex> lock(walk_mutex_);
  if (stopped_.load() || !walk_.Next(piece, passed)) return false;
  k = taken_++;
  return true;
}

// Waits until piece k may be meshed; false if the pipeline stopped first.
bool PiecePipeline::WaitForRoom(std::size_t k) {
  std::atomic<std::uint32_t>& free_for = slots_[k % window_].free_for;
  const auto mine = static_cast<std::uint32_t>(k);
  for (std::uint32_t t = free_for.load(std::memory_order_acquire);
       t != mine && !stopped_.load();
       t = free_for.load(std::memory_order_acquire)) {
    free_for.wait(t, std::memory_order_acquire);
  }
  while (pool_.BytesOut() > byte_budget_ &&
         k >= released_.load(std::memory_order_acquire) + threads_ &&
         !stopped_.load()) {
    std::this_thread::sleep_for(kBudgetPause);
  }
  return !stopped_.load();
}

void PiecePipeline::Mesh(std::size_t t, std::size_t k, const Cube& piece,
                         std::uint64_t passed) {
  Slot& slot = slots_[k % window_];
  assert(slot.ready.load() == 0);
  assert(slot.bytes.chunks() == 0);
  slot.bytes.UseCache(t);
  const EncodedPiece encoded =
      encoders_[t]->Encode(*meshers_[t], k, piece, slot.bytes);
  slot.facets = encoded.facets;
  slot.passed = passed;
  if (!encoded.finite) non_finite_.store(true);
  if (!encoded.finite || encoded.stop) Stop();
  slot.ready.store(k + 1, std::memory_order_seq_cst);
}

// True when piece k has been meshed and not yet released.
bool PiecePipeline::IsReady(std::size_t k) const {
  return slots_[k % window_].ready.load(std::memory_order_seq_cst) == k + 1;
}

// Gives the sink the pieces ready in order, unless another thread holds it.
void PiecePipeline::Give(PieceSink& sink, std::size_t t) {
  while (!stopped_.load() && IsReady(released_.load())) {
    if (holding_sink_.exchange(true, std::memory_order_seq_cst)) return;
    if (!GiveReady(sink, t)) Stop();
    holding_sink_.store(false, std::memory_order_seq_cst);
  }
}

// Holding the sink: gives it every piece ready in order, in batches; false
// when the sink stopped the pipeline.
bool PiecePipeline::GiveReady(PieceSink& sink, std::size_t t) {
  std::size_t k = released_.load(std::memory_order_relaxed);
  while (!stopped_.load(std::memory_order_relaxed) && IsReady(k)) {
    const std::size_t end = k + window_;
    std::size_t bytes = 0;
    std::uint64_t passed = 0;
    do {
      const Slot& slot = slots_[k % window_];
      assert(slot.ready.load(std::memory_order_relaxed) == k + 1);
      if (!sink.Take(slot.bytes, slot.facets)) return false;
      bytes += slot.bytes.bytes();
      passed = slot.passed;
      ++k;
    } while (bytes < kWriteBatch && k < end && IsReady(k));
    if (!sink.Flush(passed)) return false;
    Release(k, t);
  }
  return true;
}

// Frees the slots of the pieces before `end` and moves the window on; `t`
// is the thread holding the sink.
void PiecePipeline::Release(std::size_t end, std::size_t t) {
  for (std::size_t i = released_.load(std::memory_order_relaxed); i < end;
       ++i) {
    Slot& slot = slots_[i % window_];
    assert(slot.ready.load(std::memory_order_relaxed) == i + 1);
    // Its chunks go back for the pieces still to come, to the cache of
    // this thread, which has just written them out.
    slot.bytes.UseCache(t);
    slot.bytes.Clear();
    slot.ready.store(0, std::memory_order_relaxed);
    slot.free_for.store(static_cast<std::uint32_t>(i + window_),
                        std::memory_order_release);
    slot.free_for.notify_all();
  }
  released_.store(end, std::memory_order_seq_cst);
}

// Makes the threads stop after the pieces they are meshing.
void PiecePipeline::Stop() {
  stopped_.store(true);
  for (Slot& slot : slots_) {
    slot.free_for.fetch_add(1);
    slot.free_for.notify_all();
  }
}

}  // namespace dorvik::mesh_internal
