#include "parallel/chunked_bytes.h"

#include <cassert>
#include <cstdint>
#include <vector>

namespace dorvik::parallel_internal {
namespace {

// The chunks of a block a pool adds when it has none free.
constexpr std::size_t kBlockChunks = 4;

// Takes the last of a list of free chunks, which is not empty.
std::uint8_t* TakeLast(std::vector<std::uint8_t*>& chunks) {
  std::uint8_t* chunk = chunks.back();
  chunks.pop_back();
  return chunk;
}

}  // namespace

ChunkPool::ChunkPool(std::size_t caches) : caches_(caches) {
  // A cache never grows its store: taking and giving allocate nothing.
  for (Cache& cache : caches_) cache.chunks.reserve(kCacheChunks);
}

std::uint8_t* ChunkPool::Take(std::size_t cache) {
  assert(cache == kShared || cache < caches_.size());
  out_.fetch_add(1, std::memory_order_relaxed);
  if (cache != kShared && !caches_[cache].chunks.empty()) {
    return TakeLast(caches_[cache].chunks);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) AddBlock(kBlockChunks);
  return TakeLast(free_);
}

void ChunkPool::Give(std::uint8_t* chunk, std::size_t cache) {
  assert(cache == kShared || cache < caches_.size());
  out_.fetch_sub(1, std::memory_order_relaxed);
  if (cache == kShared) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(chunk);
    return;
  }
  std::vector<std::uint8_t*>& kept = caches_[cache].chunks;
  if (kept.size() == kCacheChunks) {
    // The shared list has room for every chunk of the pool's blocks.
    const auto oldest = kept.begin() + kCacheChunks / 2;
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.insert(free_.end(), kept.begin(), oldest);
    kept.erase(kept.begin(), oldest);
  }
  kept.push_back(chunk);
}

void ChunkPool::Reserve(std::size_t n) {
  if (n == 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  AddBlock(n);
}

void ChunkPool::AddBlock(std::size_t n) {
  // Left uninitialized, the block's pages are only mapped in as the
  // bytes are written to them.
  blocks_.push_back(MapArray<std::uint8_t>(n * kChunkBytes));
  std::uint8_t* block = blocks_.back().get();
  // Room for every chunk made, so that giving one back never allocates.
  made_ += n;
  free_.reserve(made_);
  for (std::size_t i = n; i-- > 0;) free_.push_back(block + i * kChunkBytes);
}

std::uint8_t* ChunkedBytes::AppendBytes(std::size_t size) {
  assert(size <= ChunkPool::kChunkBytes);
  if (chunks_.empty() || filled_.back() + size > ChunkPool::kChunkBytes) {
    if (pool_ == nullptr) {
      own_pool_ = std::make_unique<ChunkPool>();
      pool_ = own_pool_.get();
    }
    chunks_.push_back(pool_->Take(cache_));
    filled_.push_back(0);
  }
  std::uint8_t* at = chunks_.back() + filled_.back();
  filled_.back() += size;
  bytes_ += size;
  return at;
}

void ChunkedBytes::Clear() {
  for (std::uint8_t* chunk : chunks_) pool_->Give(chunk, cache_);
  chunks_.clear();
  filled_.clear();
  bytes_ = 0;
}

}  // namespace dorvik::parallel_internal
