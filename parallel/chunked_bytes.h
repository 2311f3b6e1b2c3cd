// Growing byte buffers made of fixed-size chunks from a shared pool: where
// the pipeline keeps each piece's encoded output until it is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "parallel/mapped_array.h"

namespace dorvik::parallel_internal {

/// Chunks shared by the buffers of a pipeline: a chunk given back
/// by one buffer is reused by the next that needs one, so that memory
/// follows the records in flight rather than each buffer's largest. The
/// chunks are cut from large blocks, which are not touched until used and
/// are freed with the pool; they are mapped apart (mapped_array.h), past
/// the allocator. Safe to use from several threads at once.
///
/// A pool may also keep caches of free chunks, each for one thread alone:
/// a chunk given back to a cache is the first its thread takes again, as
/// that thread has just read or written it and its processor's own memory
/// cache likely holds it still. Writing a chunk that another processor's
/// cache holds costs each line a transfer; with two threads that was a
/// third of the encoding's time.
class ChunkPool {
 public:
  /// The bytes of a chunk: room for 1024 of the 50-byte STL records.
  static constexpr std::size_t kChunkBytes = std::size_t{1024} * 50;
  /// The chunks a cache keeps at most: 800 KiB, within a processor's
  /// own cache. Those given back past it push the oldest half out to the
  /// shared chunks.
  static constexpr std::size_t kCacheChunks = 16;
  /// Not a cache: the chunks shared by all.
  static constexpr std::size_t kShared = static_cast<std::size_t>(-1);

  /// A pool with `caches` caches, numbered from 0, besides its shared
  /// chunks.
  explicit ChunkPool(std::size_t caches = 0);

  /// A chunk, reused or new; what it holds is unset. From cache `cache`
  /// first, when it is one: the chunk given back to it last.
  std::uint8_t* Take(std::size_t cache = kShared);

  /// Keeps a chunk of this pool's for reuse, in cache `cache` when it is
  /// one. A cache is used by one thread at a time.
  void Give(std::uint8_t* chunk, std::size_t cache = kShared);

  /// Makes n more chunks ready, in one block.
  void Reserve(std::size_t n);

  /// The bytes of the chunks taken and not given back.
  std::size_t BytesOut() const {
    return out_.load(std::memory_order_relaxed) * kChunkBytes;
  }

 private:
  void AddBlock(std::size_t n);  // with the lock held

  // A cache's chunks, the last given back last, on lines of their own.
  struct alignas(64) Cache {
    std::vector<std::uint8_t*> chunks;
  };

  std::atomic<std::size_t> out_{0};
  std::vector<Cache> caches_;
  std::mutex mutex_;
  std::vector<std::uint8_t*> free_;
  std::size_t made_ = 0;  // the chunks of all the blocks
  std::vector<MappedArray<std::uint8_t>> blocks_;
};

/// Encoded bytes held in chunks of a fixed size, so that a growing buffer
/// never moves or zeroes what it holds. Cleared, it gives its chunks back to
/// its pool, which is a pool of its own when it is given none.
class ChunkedBytes {
 public:
  explicit ChunkedBytes(ChunkPool* pool = nullptr) : pool_(pool) {}

  /// Takes chunks from, and gives them back to, cache `cache` of its pool
  /// from now on: one the pool was made with, or ChunkPool::kShared for
  /// none.
  void UseCache(std::size_t cache) { cache_ = cache; }

  /// Makes room to list n chunks without allocating.
  void Reserve(std::size_t n) {
    chunks_.reserve(n);
    filled_.reserve(n);
  }

  /// Room for `size` bytes, at most a chunk's, after those held; the caller
  /// writes them all there. They start a new chunk when the last one has
  /// less room, so a chunk holds whole appends.
  std::uint8_t* AppendBytes(std::size_t size);

  /// The bytes left in the last chunk, which AppendBytes fills before it
  /// takes another.
  std::size_t Room() const {
    return chunks_.empty() ? 0 : ChunkPool::kChunkBytes - filled_.back();
  }

  /// Forgets the bytes held.
  void Clear();

  /// The bytes held.
  std::size_t bytes() const { return bytes_; }

  /// The chunks in use, in order, each with the bytes it holds.
  struct Chunk {
    const std::uint8_t* data;
    std::size_t bytes;
  };
  std::size_t chunks() const { return chunks_.size(); }
  Chunk chunk(std::size_t i) const { return {chunks_[i], filled_[i]}; }

 private:
  ChunkPool* pool_;
  std::unique_ptr<ChunkPool> own_pool_;  // made when there is no other
  std::size_t cache_ = ChunkPool::kShared;
  std::vector<std::uint8_t*> chunks_;
  std::vector<std::size_t> filled_;
  std::size_t bytes_ = 0;
};

}  // namespace dorvik::parallel_internal
