// The binary STL format: the 84-byte header and the 50-byte facet record,
// every number little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesher.h"
#include "parallel/chunked_bytes.h"

namespace dorvik::stl_internal {

inline constexpr std::size_t kHeaderSize = 84;
inline constexpr std::size_t kRecordSize = 50;

/// The unit normal of a facet, (B - A) x (C - A) over its length, or
/// (0, 0, 0) when the cross product has zero length.
Vec3 FacetNormal(const mesh_internal::Facet& f);

/// Writes the header: 80 zero bytes and the facet count.
void EncodeHeader(std::uint32_t count, std::uint8_t out[kHeaderSize]);

/// Writes a facet's record: the normal, A, B and C as 32-bit floats and a
/// zero attribute.
void EncodeRecord(const mesh_internal::Facet& f, std::uint8_t out[kRecordSize]);

/// Writes the records of facets[0, n) one after another, as EncodeRecord
/// writes each. Whether their coordinates are finite as floats is not
/// looked at (mesh_internal::FiniteAsFloats tells).
void EncodeRecords(const mesh_internal::Facet* facets, std::size_t n,
                   std::uint8_t* out);

/// Encodes the facets a mesher makes into records, a batch at a time, so
/// that their normals are made together.
class RecordEncoder final : public mesh_internal::FacetSink {
 public:
  explicit RecordEncoder(parallel_internal::ChunkedBytes& out) : out_(out) {}
  void Take(const mesh_internal::Facet* facets,
            const mesh_internal::FacetKeys* /*keys*/, std::size_t n) override {
    EncodeRecords(facets, n, out_.AppendBytes(n * kRecordSize));
    finite_ = mesh_internal::FiniteAsFloats(facets, n) && finite_;
  }

  /// True when every vertex coordinate of the records encoded is finite.
  bool VerticesFinite() const { return finite_; }

 private:
  parallel_internal::ChunkedBytes& out_;
  bool finite_ = true;
};

}  // namespace dorvik::stl_internal
