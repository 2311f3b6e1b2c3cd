#include "stl/record.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "solid/portable.h"
#include "solid/wide_vectors.h"

namespace dorvik::stl_internal {

using mesh_internal::Facet;
using mesh_internal::kFacetBatch;
using parallel_internal::ChunkPool;

namespace {

// A batch of records always fits in a chunk.
static_assert(kFacetBatch * kRecordSize <= ChunkPool::kChunkBytes);

inline std::uint8_t* PutU32(std::uint32_t v, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &v, 4);
  } else {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
  }
  return out + 4;
}

// A facet's record with the given normal. Each coordinate is rounded to
// the nearest 32-bit float, ties to even. The vertices' nine are
// converted together, which the compiler does in vector lanes: a lane's
// conversion is the same rounding as a lone one, so each float has the
// same bits.
inline void PutRecord(const Vec3& normal, const Facet& f, std::uint8_t* out) {
  const float values[12] = {
      static_cast<float>(normal.x), static_cast<float>(normal.y),
      static_cast<float>(normal.z), static_cast<float>(f.a.x),
      static_cast<float>(f.a.y),    static_cast<float>(f.a.z),
      static_cast<float>(f.b.x),    static_cast<float>(f.b.y),
      static_cast<float>(f.b.z),    static_cast<float>(f.c.x),
      static_cast<float>(f.c.y),    static_cast<float>(f.c.z)};
  for (const float v : values) out = PutU32(BitCast<std::uint32_t>(v), out);
  out[0] = 0;
  out[1] = 0;
}

// The largest magnitude of the components of two vectors.
double Longest(const Vec3& u, const Vec3& w) {
  return std::max({std::fabs(u.x), std::fabs(u.y), std::fabs(u.z),
                   std::fabs(w.x), std::fabs(w.y), std::fabs(w.z)});
}

}  // namespace

Vec3 FacetNormal(const Facet& f) {
  Vec3 u = f.b - f.a;
  Vec3 w = f.c - f.a;
  for (int attempt = 0;; ++attempt) {
    const double x = u.y * w.z - u.z * w.y;
    const double y = u.z * w.x - u.x * w.z;
    const double z = u.x * w.y - u.y * w.x;
    const double squares = x * x + y * y + z * z;
    // A facet with edges below about 1e-68 loses bits of its normal to
    // underflow, or all of them: redo it with the edges scaled by an exact
    // power of two, which leaves the direction as it is. No facet of a
    // sensible size comes here, so its bits do not depend on this.
    if (squares < 0x1p-900 && attempt < 3 && Longest(u, w) < 0x1p-200) {
      u = {std::ldexp(u.x, 500), std::ldexp(u.y, 500), std::ldexp(u.z, 500)};
      w = {std::ldexp(w.x, 500), std::ldexp(w.y, 500), std::ldexp(w.z, 500)};
      continue;
    }
    const double length = std::sqrt(squares);
    // A degenerate facet would get 0/0; readers recompute a zero normal.
    if (length == 0) return {0, 0, 0};
    return {x / length, y / length, z / length};
  }
}

void EncodeHeader(std::uint32_t count, std::uint8_t out[kHeaderSize]) {
  std::memset(out, 0, 80);
  PutU32(count, out + 80);
}

void EncodeRecord(const Facet& f, std::uint8_t out[kRecordSize]) {
  PutRecord(FacetNormal(f), f, out);
}

namespace {

// The facets whose normals are made together.
constexpr std::size_t kBlock = 16;

// The normals of a block of facets from their edges u = B - A and
// w = C - A, lane by lane as FacetNormal makes them where the squares of
// the cross product are of a sensible size; elsewhere `odd` is set, and
// FacetNormal itself must make the normal.
struct NormalBlock {
  double ux[kBlock], uy[kBlock], uz[kBlock];
  double wx[kBlock], wy[kBlock], wz[kBlock];
  double nx[kBlock], ny[kBlock], nz[kBlock];
  bool odd[kBlock];
};

DORVIK_WIDE_VECTORS void BlockNormals(NormalBlock& b) {
  for (std::size_t i = 0; i < kBlock; ++i) {
    const double x = b.uy[i] * b.wz[i] - b.uz[i] * b.wy[i];
    const double y = b.uz[i] * b.wx[i] - b.ux[i] * b.wz[i];
    const double z = b.ux[i] * b.wy[i] - b.uy[i] * b.wx[i];
    const double squares = x * x + y * y + z * z;
    const double length = std::sqrt(squares);
    b.nx[i] = x / length;
    b.ny[i] = y / length;
    b.nz[i] = z / length;
    b.odd[i] = squares < 0x1p-900;
  }
}

}  // namespace

void EncodeRecords(const Facet* facets, std::size_t n, std::uint8_t* out) {
  NormalBlock b;
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t m = std::min(kBlock, n - first);
    const Facet* f = facets + first;
    for (std::size_t i = 0; i < kBlock; ++i) {
      // Lanes past the last facet repeat it.
      const Facet& g = f[std::min(i, m - 1)];
      const Vec3 u = g.b - g.a;
      const Vec3 w = g.c - g.a;
      b.ux[i] = u.x;
      b.uy[i] = u.y;
      b.uz[i] = u.z;
      b.wx[i] = w.x;
      b.wy[i] = w.y;
      b.wz[i] = w.z;
    }
    BlockNormals(b);
    for (std::size_t i = 0; i < m; ++i) {
      const Vec3 normal =
          b.odd[i] ? FacetNormal(f[i]) : Vec3{b.nx[i], b.ny[i], b.nz[i]};
      PutRecord(normal, f[i], out);
      out += kRecordSize;
    }
  }
}

}  // namespace dorvik::stl_internal
