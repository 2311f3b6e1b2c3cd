// The binary STL format: the 84-byte header and the 50-byte facet record,
// every number little-endian.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "stl/mesher.h"

namespace dorvik::detail {

inline constexpr std::size_t kHeaderSize = 84;
inline constexpr std::size_t kRecordSize = 50;

/// The unit normal of a facet, (B - A) x (C - A) over its length, or
/// (0, 0, 0) when the cross product has zero length.
Vec3 FacetNormal(const Facet& f);

/// Writes the header: 80 zero bytes and the facet count.
void EncodeHeader(std::uint32_t count, std::uint8_t out[kHeaderSize]);

/// Writes a facet's record: the normal, A, B and C as 32-bit floats and a
/// zero attribute.
void EncodeRecord(const Facet& f, std::uint8_t out[kRecordSize]);

/// Writes the records of facets[0, n) one after another, as EncodeRecord
/// writes each.
void EncodeRecords(const Facet* facets, std::size_t n, std::uint8_t* out);

/// Record chunks shared by the buffers of a pipeline: a chunk given back
/// by one buffer is reused by the next that needs one, so that memory
/// follows the records in flight rather than each buffer's largest. The
/// chunks are cut from large blocks, which are not touched until used and
/// are freed with the pool. Safe to use from several threads at once.
class ChunkPool {
 public:
  /// The bytes of a chunk.
  static constexpr std::size_t kChunkBytes = std::size_t{1024} * 50;

  /// A chunk, reused or new; what it holds is unset.
  std::uint8_t* Take();

  /// Keeps a chunk of this pool's for reuse.
  void Give(std::uint8_t* chunk);

  /// Makes n more chunks ready, in one block.
  void Reserve(std::size_t n);

  /// The bytes of the chunks taken and not given back.
  std::size_t BytesOut() const {
    return out_.load(std::memory_order_relaxed) * kChunkBytes;
  }

 private:
  void AddBlock(std::size_t n);  // with the lock held

  std::atomic<std::size_t> out_{0};
  std::mutex mutex_;
  std::vector<std::uint8_t*> free_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

/// File records held in chunks of a fixed size, so that a growing buffer
/// never moves or zeroes what it holds. Cleared, it gives its chunks back to
/// its pool, which is a pool of its own when it is given none.
class RecordChunks {
 public:
  /// The records a chunk holds.
  static constexpr std::size_t kChunkRecords = 1024;

  explicit RecordChunks(ChunkPool* pool = nullptr) : pool_(pool) {}

  /// Makes room to list n chunks without allocating.
  void Reserve(std::size_t n) {
    chunks_.reserve(n);
    filled_.reserve(n);
  }

  /// Room for n records, at most kChunkRecords, after those held; the
  /// caller writes all n there.
  std::uint8_t* Append(std::size_t n) { return AppendBytes(n * kRecordSize); }

  /// Room for `size` bytes, at most a chunk's, after those held, for a
  /// piece encoded in some other format; the caller writes them all there.
  std::uint8_t* AppendBytes(std::size_t size);

  /// The bytes left in the last chunk, which AppendBytes fills before it
  /// takes another.
  std::size_t Room() const {
    return chunks_.empty() ? 0 : ChunkPool::kChunkBytes - filled_.back();
  }

  /// Forgets the records.
  void Clear();

  /// The records held, in bytes.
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
  std::vector<std::uint8_t*> chunks_;
  std::vector<std::size_t> filled_;
  std::size_t bytes_ = 0;
};

/// Encodes the facets a mesher makes into records, a batch at a time, so
/// that their normals are made together.
class RecordEncoder final : public FacetSink {
 public:
  explicit RecordEncoder(RecordChunks& out) : out_(out) {}
  void Take(const Facet* facets, const FacetKeys* /*keys*/,
            std::size_t n) override {
    EncodeRecords(facets, n, out_.Append(n));
  }

 private:
  RecordChunks& out_;
};

/// True when every vertex coordinate of the records is finite. Their
/// normals may be NaN: a facet whose corners lie in a line has none.
bool VerticesFinite(const RecordChunks& records);

/// Appends the records of `facets` to `out`.
void AppendRecords(const std::vector<Facet>& facets,
                   std::vector<std::uint8_t>& out);

}  // namespace dorvik::detail
