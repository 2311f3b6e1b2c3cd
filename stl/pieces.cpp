#include "stl/pieces.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <thread>

#include "stl/record.h"

namespace dorvik::detail {
namespace {

// Pieces in flight for each thread: enough that the threads seldom wait
// for the pieces before theirs while one of those is slow or a batch is
// being written, and at most a few hundred in all; the byte budget bounds
// their records.
constexpr std::size_t kWindowPerThread = 16;
constexpr std::size_t kMostInFlight = 256;

// The chunks a slot lists without allocating: a piece of 8192 records.
constexpr std::size_t kSlotChunks = 8;

// How long a piece waiting for the byte budget sleeps before it looks again.
constexpr std::chrono::microseconds kBudgetPause{200};

}  // namespace

void CollectPieces(const Solid& solid, const Grid& grid, const Cube& cube,
                   unsigned piece_level, std::vector<Cube>& pieces,
                   MeshStats& stats) {
  if (IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level <= piece_level) {
    pieces.push_back(cube);
    return;
  }
  for (int c = 0; c < 8; ++c) {
    CollectPieces(solid, grid, Child(cube, c), piece_level, pieces, stats);
  }
}

PiecePipeline::PiecePipeline(const Solid& solid, const Grid& grid,
                             const std::vector<Cube>& pieces,
                             unsigned piece_level, unsigned threads,
                             std::size_t byte_budget, std::size_t window)
    : pieces_(pieces),
      window_(std::max<std::size_t>(
          window != 0 ? window
                      : std::min(kWindowPerThread * threads, kMostInFlight),
          2)),
      threads_(std::max(1u, threads)),
      byte_budget_(byte_budget),
      slots_(window_) {
  for (std::size_t i = 0; i < window_; ++i) {
    slots_[i].records = RecordChunks(&pool_);
    slots_[i].records.Reserve(kSlotChunks);
    slots_[i].turn.store(static_cast<std::uint32_t>(i));
  }
  // All the memory the threads need is set up before any starts: when
  // threads allocate at once, or while others are being made, they wait
  // on each other in the kernel. The chunks are enough for the budget.
  pool_.Reserve(std::min(pieces.size() * 2,
                         byte_budget_ / ChunkPool::kChunkBytes + 2 * threads_));
  for (std::size_t t = 0; t < threads_; ++t) {
    meshers_.push_back(
        std::make_unique<SubtreeMesher>(solid, grid, piece_level));
  }
}

void PiecePipeline::Run(PieceSink& sink) {
  // The threads are all made before any starts meshing, for the same
  // reason.
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads_; ++t) {
    workers.emplace_back([this, t, &sink, &go] {
      go.wait(false);
      Work(*meshers_[t], sink);
    });
  }
  go.store(true);
  go.notify_all();
  Work(*meshers_[0], sink);
  for (std::thread& w : workers) w.join();
}

void PiecePipeline::Work(SubtreeMesher& mesher, PieceSink& sink) {
  // A thread alone meshes a batch's worth, or half a window, before it
  // gives any, so that the sink is not flushed after every small piece.
  const std::size_t batch = std::min(kWriteBatch, byte_budget_);
  for (;;) {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= pieces_.size() || !WaitForRoom(k)) break;
    Mesh(mesher, k);
    if (threads_ > 1 || k + 1 == pieces_.size() || pool_.BytesOut() >= batch ||
        k + 1 - released_.load(std::memory_order_relaxed) >= window_ / 2) {
      Give(sink);
    }
  }
  evaluations_.fetch_add(mesher.stats().evaluations);
}

// Waits until piece k may be meshed; false if the pipeline stopped first.
bool PiecePipeline::WaitForRoom(std::size_t k) {
  std::atomic<std::uint32_t>& turn = slots_[k % window_].turn;
  const auto mine = static_cast<std::uint32_t>(k);
  for (std::uint32_t t = turn.load(std::memory_order_acquire);
       t != mine && !stopped_.load();
       t = turn.load(std::memory_order_acquire)) {
    turn.wait(t, std::memory_order_acquire);
  }
  // Past the budget a piece waits for the pieces before it to be given,
  // unless it is among the next ones in order: those always go on, so the
  // piece to be given next never waits for one that waits for it.
  while (pool_.BytesOut() > byte_budget_ &&
         k >= released_.load(std::memory_order_acquire) + threads_ &&
         !stopped_.load()) {
    std::this_thread::sleep_for(kBudgetPause);
  }
  return !stopped_.load();
}

void PiecePipeline::Mesh(SubtreeMesher& mesher, std::size_t k) {
  Slot& slot = slots_[k % window_];
  assert(slot.ready.load() == 0);
  slot.records.Clear();
  mesher.MeshKept(pieces_[k], slot.records);
  slot.facets = slot.records.bytes() / kRecordSize;
  // Sequentially consistent, like the exchange of the turn in Give().
  slot.ready.store(k + 1, std::memory_order_seq_cst);
}

// True when piece k, at or after the last released and before the end of
// the window, has been meshed.
bool PiecePipeline::IsReady(std::size_t k) const {
  return k < pieces_.size() &&
         slots_[k % window_].ready.load(std::memory_order_seq_cst) == k + 1;
}

// Gives the sink the pieces ready in order, if no other thread is giving.
// One that is looks again once it has let its turn go, so a piece made
// ready meanwhile is not left behind: either this thread's store of the
// ready flag comes before that look, or that thread's release of the turn
// comes before this thread's exchange.
void PiecePipeline::Give(PieceSink& sink) {
  while (!stopped_.load() && IsReady(released_.load())) {
    if (giving_.exchange(true, std::memory_order_seq_cst)) return;
    if (!GiveReady(sink)) Stop();
    giving_.store(false, std::memory_order_seq_cst);
  }
}

// With the turn: gives the sink every piece ready in order, in batches;
// false when the sink stopped the pipeline.
bool PiecePipeline::GiveReady(PieceSink& sink) {
  std::size_t k = released_.load(std::memory_order_relaxed);
  while (!stopped_.load(std::memory_order_relaxed) && IsReady(k)) {
    // A batch ends with the window: the slot of piece released + window is
    // that of the batch's first piece, which is not free until released.
    const std::size_t end = k + window_;
    std::size_t bytes = 0;
    do {
      const Slot& slot = slots_[k % window_];
      assert(slot.ready.load(std::memory_order_relaxed) == k + 1);
      if (!sink.Take(slot.records, slot.facets)) return false;
      bytes += slot.records.bytes();
      ++k;
    } while (bytes < kWriteBatch && k < end && IsReady(k));
    if (!sink.Flush()) return false;
    Release(k);
  }
  return true;
}

// Frees the slots of the pieces before `end` and moves the window on. A
// thread waits on the slot of its own piece, so a release wakes the one
// thread it lets go on, not all that wait.
void PiecePipeline::Release(std::size_t end) {
  for (std::size_t i = released_.load(std::memory_order_relaxed); i < end;
       ++i) {
    Slot& slot = slots_[i % window_];
    assert(slot.ready.load(std::memory_order_relaxed) == i + 1);
    // Its chunks go back for the pieces still to come.
    slot.records.Clear();
    slot.ready.store(0, std::memory_order_relaxed);
    slot.turn.store(static_cast<std::uint32_t>(i + window_),
                    std::memory_order_release);
    slot.turn.notify_all();
  }
  // Sequentially consistent, so that a thread that makes a piece ready
  // after this and looks at `released_` sees `end`.
  released_.store(end, std::memory_order_seq_cst);
}

// Makes the threads stop after the pieces they are meshing.
void PiecePipeline::Stop() {
  stopped_.store(true);
  // Move every slot's turn on, so that no thread waits for one any longer.
  for (Slot& slot : slots_) {
    slot.turn.fetch_add(1);
    slot.turn.notify_all();
  }
}

}  // namespace dorvik::detail
