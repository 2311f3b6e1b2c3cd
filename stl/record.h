// The binary STL format: the 84-byte header and the 50-byte facet record,
// every number little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

/// File records held in chunks of a fixed size, so that a growing buffer
/// never moves or zeroes what it holds. Cleared, it keeps its chunks for
/// the next records.
class RecordChunks {
 public:
  /// The records a chunk holds.
  static constexpr std::size_t kChunkRecords = 1024;

  /// Room for n records, at most kChunkRecords, after those held; the
  /// caller writes all n there.
  std::uint8_t* Append(std::size_t n);

  /// Forgets the records, keeping the chunks.
  void Clear();

  /// The records held, in bytes.
  std::size_t bytes() const { return bytes_; }

  /// The chunks in use, in order, each with the bytes it holds.
  struct Chunk {
    const std::uint8_t* data;
    std::size_t bytes;
  };
  std::size_t chunks() const { return used_; }
  Chunk chunk(std::size_t i) const { return {chunks_[i].get(), filled_[i]}; }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::vector<std::size_t> filled_;
  std::size_t used_ = 0;
  std::size_t bytes_ = 0;
};

/// Appends the records of `facets` to `out`.
void AppendRecords(const std::vector<Facet>& facets,
                   std::vector<std::uint8_t>& out);

}  // namespace dorvik::detail
