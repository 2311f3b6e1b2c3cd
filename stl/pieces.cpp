#include "stl/pieces.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "stl/record.h"

namespace dorvik::detail {
namespace {

// Pieces in flight for each meshing thread: enough that the threads seldom
// wait for the caller while it waits for a slow piece or writes a batch,
// and at most a few hundred in all; the byte budget bounds their records.
constexpr std::size_t kWindowPerThread = 16;
constexpr std::size_t kMostInFlight = 256;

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
                             std::size_t byte_budget)
    : pieces_(pieces),
      window_(std::clamp<std::size_t>(kWindowPerThread * threads, 2,
                                      kMostInFlight)),
      threads_(threads),
      byte_budget_(byte_budget),
      slots_(window_) {
  for (std::size_t i = 0; i < window_; ++i) {
    slots_[i].records = RecordChunks(&pool_);
    slots_[i].turn.store(static_cast<std::uint32_t>(i));
  }
  // One thread is the caller, which meshes each piece before it takes it;
  // more are as many of their own, and the caller only takes.
  if (threads <= 1) {
    own_.emplace(solid, grid, piece_level);
    return;
  }
  // The meshers' memory is set up before any thread starts, rather than by
  // all of them at once as the others are being made.
  for (unsigned t = 0; t < threads; ++t) {
    meshers_.push_back(
        std::make_unique<SubtreeMesher>(solid, grid, piece_level));
  }
  for (unsigned t = 0; t < threads; ++t) {
    workers_.emplace_back([this, t] { Work(*meshers_[t]); });
  }
}

PiecePipeline::~PiecePipeline() {
  Stop();
  Join();
}

const RecordChunks& PiecePipeline::Take(std::size_t k, std::uint64_t& facets) {
  Slot& slot = slots_[k % window_];
  while (slot.ready.load(std::memory_order_acquire) == 0) {
    if (!own_ || !MeshNext(*own_)) {
      slot.ready.wait(0, std::memory_order_acquire);
    }
  }
  facets = slot.facets;
  return slot.records;
}

bool PiecePipeline::Ready(std::size_t k) const {
  if (k >= pieces_.size() ||
      k >= released_.load(std::memory_order_relaxed) + window_) {
    return false;
  }
  // The caller's own mesher meshes a piece of the window when asked.
  return own_ || slots_[k % window_].ready.load(std::memory_order_acquire) != 0;
}

void PiecePipeline::Release(std::size_t k) {
  // A thread waits on the slot of its own piece, so a release wakes the one
  // thread it lets go on, not all that wait.
  for (std::size_t i = released_.load(std::memory_order_relaxed); i <= k; ++i) {
    Slot& slot = slots_[i % window_];
    // Its chunks go back for the pieces still to come.
    slot.records.Clear();
    slot.ready.store(0, std::memory_order_relaxed);
    slot.turn.store(static_cast<std::uint32_t>(i + window_),
                    std::memory_order_release);
    slot.turn.notify_all();
  }
  released_.store(k + 1, std::memory_order_release);
}

void PiecePipeline::Stop() {
  stopped_.store(true);
  // Move every slot's turn on, so that no thread waits for one any longer.
  for (Slot& slot : slots_) {
    slot.turn.fetch_add(1);
    slot.turn.notify_all();
  }
}

std::uint64_t PiecePipeline::Join() {
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  return evaluations_.load() + (own_ ? own_->stats().evaluations : 0);
}

void PiecePipeline::Work(SubtreeMesher& mesher) {
  for (;;) {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= pieces_.size()) break;
    std::atomic<std::uint32_t>& turn = slots_[k % window_].turn;
    const auto mine = static_cast<std::uint32_t>(k);
    for (std::uint32_t t = turn.load(std::memory_order_acquire);
         t != mine && !stopped_.load();
         t = turn.load(std::memory_order_acquire)) {
      turn.wait(t, std::memory_order_acquire);
    }
    // Past the budget a piece waits for the caller to write, unless it is
    // among the next pieces the caller will ask for: those always go on,
    // so the caller never waits for a piece that waits for it.
    while (pool_.BytesOut() > byte_budget_ &&
           k >= released_.load(std::memory_order_acquire) + threads_ &&
           !stopped_.load()) {
      std::this_thread::sleep_for(kBudgetPause);
    }
    if (stopped_.load(std::memory_order_relaxed)) break;
    Mesh(mesher, k);
  }
  evaluations_.fetch_add(mesher.stats().evaluations);
}

// Meshes the next piece if it lies within the window; false if none does.
bool PiecePipeline::MeshNext(SubtreeMesher& mesher) {
  std::size_t k = next_.load(std::memory_order_relaxed);
  do {
    if (k >= pieces_.size() ||
        k >= released_.load(std::memory_order_acquire) + window_) {
      return false;
    }
  } while (!next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed));
  Mesh(mesher, k);
  return true;
}

void PiecePipeline::Mesh(SubtreeMesher& mesher, std::size_t k) {
  Slot& slot = slots_[k % window_];
  slot.records.Clear();
  mesher.MeshKept(pieces_[k], slot.records);
  slot.facets = slot.records.bytes() / kRecordSize;
  slot.ready.store(1, std::memory_order_release);
  slot.ready.notify_one();
}

}  // namespace dorvik::detail
