#include "threemf/crc32.h"

#include <array>

#if defined(DORVIK_ZLIB_CRC)
#include <zlib.h>

#include <algorithm>
#include <limits>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dorvik::threemf_internal {
namespace {

constexpr std::uint32_t kPolynomial = 0xedb88320;

// Eight tables, for eight bytes a step: table k holds the CRC of a byte
// followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
    }
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
  }
  return t;
}

constexpr auto kTables = MakeTables();

// a * b modulo the polynomial, both reflected.
std::uint32_t MultiplyMod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = std::uint32_t{1} << 31;
  std::uint32_t p = 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial, for k from 0 to 31.
std::array<std::uint32_t, 32> PowersOfX() {
  std::array<std::uint32_t, 32> powers{};
  std::uint32_t p = std::uint32_t{1} << 30;  // x^1
  for (std::uint32_t& power : powers) {
    power = p;
    p = MultiplyMod(p, p);
  }
  return powers;
}

// zlib's own where it is linked, else the table's, for what the folding
// below does not take: a processor without it, and the last few bytes. It
// continues from `crc`.
std::uint32_t RestCrc(std::uint32_t crc, const std::uint8_t* data,
                      std::size_t size) {
#if defined(DORVIK_ZLIB_CRC)
  while (size > 0) {
    const std::size_t n =
        std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
    data += n;
    size -= n;
  }
  return crc;
#else
  return TableCrc32(crc, data, size);
#endif
}

#if defined(__x86_64__)

#define DORVIK_FOLDING __attribute__((target("pclmul,sse4.1")))

DORVIK_FOLDING __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded by the constants k (x's high half times k's high, its low half
// times k's low) onto `next`.
DORVIK_FOLDING __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11),
                                     _mm_clmulepi64_si128(x, k, 0x00)),
                       next);
}

// The folding of "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction" (Intel, 2009) for the reflected polynomial
// 0xEDB88320: four 128-bit lanes are folded 64 bytes ahead at a time by
// x^(512+64) and x^512 mod P, then into one lane (x^(128+64), x^128),
// to 64 bits (x^64) and to 32 by Barrett reduction (P and x^64 / P).
// Takes the CRC before inversion, `size` at least 64 and a multiple of 16.
DORVIK_FOLDING std::uint32_t FoldedCrc(std::uint32_t crc,
                                       const std::uint8_t* data,
                                       std::size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 =
      _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  size -= 64;
  while (size >= 64) {
    x1 = Fold(x1, k1k2, Load(data));
    x2 = Fold(x2, k1k2, Load(data + 16));
    x3 = Fold(x3, k1k2, Load(data + 32));
    x4 = Fold(x4, k1k2, Load(data + 48));
    data += 64;
    size -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (size >= 16) {
    x1 = Fold(x1, k3k4, Load(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8),
                            _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett reduction to 32.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#undef DORVIK_FOLDING

bool CanFold() {
  static const bool can =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = 0;
#if defined(__x86_64__)
  if (size >= 64 && CanFold()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~FoldedCrc(~crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return RestCrc(crc, p, size);
}

std::uint32_t CombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t size_b) {
#if defined(DORVIK_ZLIB_CRC)
  return static_cast<std::uint32_t>(
      crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(size_b)));
#else
  return TableCombineCrc(crc_a, crc_b, size_b);
#endif
}

std::uint32_t TableCrc32(std::uint32_t crc, const void* data,
                         std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t c = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t low =
        c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
             std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^
        kTables[5][(low >> 16) & 0xff] ^ kTables[4][low >> 24] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
  }
  for (; size > 0; --size, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xff];
  return ~c;
}

std::uint32_t TableCombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                              std::uint64_t size_b) {
  static const std::array<std::uint32_t, 32> powers = PowersOfX();
  // x^(8 size_b): A's CRC moved past B's bits.
  std::uint32_t shift = std::uint32_t{1} << 31;  // x^0
  unsigned k = 3;
  for (std::uint64_t n = size_b; n != 0; n >>= 1, ++k) {
    if ((n & 1) != 0) shift = MultiplyMod(powers[k & 31], shift);
  }
  return MultiplyMod(shift, crc_a) ^ crc_b;
}

}  // namespace dorvik::threemf_internal
