#include "stl/record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace dorvik::detail {
namespace {

inline std::uint8_t* PutU32(std::uint32_t v, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
  return out + 4;
}

// Rounds to the nearest 32-bit float, ties to even.
inline std::uint8_t* PutFloat(double v, std::uint8_t* out) {
  return PutU32(std::bit_cast<std::uint32_t>(static_cast<float>(v)), out);
}

inline std::uint8_t* PutVec(const Vec3& v, std::uint8_t* out) {
  out = PutFloat(v.x, out);
  out = PutFloat(v.y, out);
  return PutFloat(v.z, out);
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
  out = PutVec(FacetNormal(f), out);
  out = PutVec(f.a, out);
  out = PutVec(f.b, out);
  out = PutVec(f.c, out);
  out[0] = 0;
  out[1] = 0;
}

void AppendRecords(const std::vector<Facet>& facets,
                   std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + facets.size() * kRecordSize);
  std::uint8_t* p = out.data() + start;
  for (const Facet& f : facets) {
    EncodeRecord(f, p);
    p += kRecordSize;
  }
}

}  // namespace dorvik::detail
