#include "threemf/deflate_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dorvik::threemf_internal {
namespace {

// The hash table's size, as bits of the hash.
constexpr unsigned kHashBits = 12;

// The tokens of a block: a block is written when this many are found.
constexpr std::size_t kBlockTokens = std::size_t{1} << 15;

// The bytes a block is written into before it is appended to the piece:
// at most 48 bits a token (a block may end up to three literals past
// kBlockTokens), the header, and the eight a write may reach past the last.
constexpr std::size_t kBufferBytes = (kBlockTokens + 4) * 6 + 1024;

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxMatch = 258;

// A token: a literal byte (see Literal()), or a match (kMatch, its
// distance's code from bit 24, its length from bit 15, its distance less
// one in bits 0 to 14).
// The distance's code is found once, when the match is counted.
constexpr std::uint32_t kMatch = 0x80000000u;
constexpr unsigned kDistanceCodeShift = 24;
// A literal: its byte in the length's bits, and a distance code of its own.
constexpr std::uint32_t kLiteralDistanceCode = 31;
constexpr std::uint32_t Literal(std::uint8_t byte) {
  return kLiteralDistanceCode << kDistanceCodeShift |
         static_cast<std::uint32_t>(byte) << 15;
}
// The symbol field of a token, which the block writer reads its literal's
// or length's bits by: the match bit over the nine bits of the length or
// literal.
constexpr std::uint32_t kMatchSymbol = 0x200;
constexpr std::size_t kSymbolFields = kMatchSymbol + 0x200;
constexpr std::uint32_t SymbolField(std::uint32_t token) {
  return ((token >> 22) & kMatchSymbol) | ((token >> 15) & 0x1ff);
}

constexpr int kLiteralSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kLengthSymbols = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxLengthBits = 7;
// The nodes of a Huffman tree of the most symbols.
constexpr std::size_t kTreeNodes = std::size_t{2} * kLiteralSymbols;

constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code lengths' code lengths are written.
constexpr std::array<std::uint8_t, kLengthSymbols> kLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length and distance codes of lengths and distances, as zlib finds
// them: a distance past 256 by its bits above the seventh.
struct CodeTables {
  std::array<std::uint8_t, kMaxMatch + 1> length{};
  std::array<std::uint8_t, 512> distance{};

  CodeTables() {
    for (std::size_t c = 0; c < kLengthBase.size(); ++c) {
      const std::size_t end =
          c + 1 < kLengthBase.size() ? kLengthBase[c + 1] : kMaxMatch + 1;
      for (std::size_t n = kLengthBase[c]; n < end; ++n) {
        length[n] = static_cast<std::uint8_t>(c);
      }
    }
    length[kMaxMatch] = 28;
    for (std::size_t c = 0; c < kDistanceBase.size(); ++c) {
      const std::size_t first = kDistanceBase[c];
      const std::size_t end = first + (std::size_t{1} << kDistanceExtra[c]);
      for (std::size_t d = first; d < end; ++d) {
        if (d <= 256) {
          distance[d - 1] = static_cast<std::uint8_t>(c);
        } else {
          distance[256 + ((d - 1) >> 7)] = static_cast<std::uint8_t>(c);
        }
      }
    }
  }

  // Without a branch: short and long distances come mixed.
  int Distance(std::uint32_t d) const {
    const std::uint32_t far = 0u - static_cast<std::uint32_t>(d > 256);
    return distance[((256 + ((d - 1) >> 7)) & far) | ((d - 1) & ~far)];
  }
};

const CodeTables kCodes;

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The code lengths of a Huffman code for the `n` symbols of frequencies
// `freq`, none longer than `limit`: a Huffman tree built from the symbols
// sorted by frequency (ties by symbol), its depths brought within the
// limit as JPEG's Annex K does, the shortest given to the most frequent.
// A lone symbol gets one bit.
void CodeLengths(const std::uint32_t* freq, int n, int limit,
                 std::uint8_t* length) {
  std::fill(length, length + n, 0);
  std::array<int, kLiteralSymbols> symbol{};
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (freq[i] != 0) symbol[m++] = i;
  }
  if (m == 0) return;
  if (m == 1) {
    length[symbol[0]] = 1;
    return;
  }
  std::sort(symbol.begin(), symbol.begin() + m, [&](int a, int b) {
    return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
  });
  // Two queues, the leaves and the inner nodes, both in order of weight.
  std::array<std::uint64_t, kTreeNodes> weight{};
  std::array<int, kTreeNodes> parent{};
  for (int i = 0; i < m; ++i) weight[i] = freq[symbol[i]];
  int leaf = 0;
  int inner = m;
  int next = m;
  auto take = [&] {
    if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) {
      return leaf++;
    }
    return inner++;
  };
  while (next < 2 * m - 1) {
    const int a = take();
    const int b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = next;
    parent[b] = next;
    ++next;
  }
  std::array<int, kTreeNodes> depth{};
  std::array<int, kTreeNodes> count{};
  depth[2 * m - 2] = 0;
  int deepest = 0;
  for (int i = 2 * m - 3; i >= 0; --i) {
    depth[i] = depth[parent[i]] + 1;
    if (i < m) {
      ++count[depth[i]];
      deepest = std::max(deepest, depth[i]);
    }
  }
  for (int i = deepest; i > limit; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  int s = m - 1;
  for (int bits = 1; bits <= limit; ++bits) {
    for (int k = 0; k < count[bits]; ++k) {
      length[symbol[s--]] = static_cast<std::uint8_t>(bits);
    }
  }
}

// The canonical codes of the lengths, bit-reversed: deflate sends a code's
// first bit first.
void Codes(const std::uint8_t* length, int n, std::uint16_t* code) {
  std::array<int, kMaxBits + 1> count{};
  for (int i = 0; i < n; ++i) ++count[length[i]];
  count[0] = 0;
  std::array<std::uint32_t, kMaxBits + 2> next{};
  std::uint32_t c = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    c = (c + static_cast<std::uint32_t>(count[bits - 1])) << 1;
    next[bits] = c;
  }
  for (int i = 0; i < n; ++i) {
    const int bits = length[i];
    if (bits == 0) continue;
    const std::uint32_t v = next[bits]++;
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
    code[i] = static_cast<std::uint16_t>(r);
  }
}

// Bits written from the lowest, into bytes already made room for, with
// eight to spare past the last. Add() takes at most 56 bits, less the 7
// that a Flush() may leave held; Flush() writes the whole bytes held.
class BitWriter {
 public:
  BitWriter(std::uint8_t* at, std::uint64_t bits, unsigned count)
      : at_(at), bits_(bits), count_(count) {}

  void Add(std::uint64_t value, unsigned n) {
    bits_ |= value << count_;
    count_ += n;
  }

  void Flush() {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &bits_, sizeof bits_);
    } else {
      for (unsigned i = 0; i < 8; ++i) {
        at_[i] = static_cast<std::uint8_t>(bits_ >> (8 * i));
      }
    }
    at_ += count_ / 8;
    bits_ >>= count_ & ~7u;
    count_ &= 7u;
  }

  void Put(std::uint32_t value, unsigned n) {
    Add(value, n);
    Flush();
  }

  std::uint8_t* at() const { return at_; }
  std::uint64_t bits() const { return bits_; }
  unsigned count() const { return count_; }

 private:
  std::uint8_t* at_;
  std::uint64_t bits_;
  unsigned count_;
};

// One run of code lengths: the symbol, and the repeat count's extra bits.
struct LengthRun {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The code lengths lengths[0, total), run-length coded into `runs`: 16
// repeats the last 3 to 6 times, 17 and 18 give 3 to 10 and 11 to 138
// zeros. Returns the runs made.
int RunLengths(const std::uint8_t* lengths, int total, LengthRun* runs) {
  int nruns = 0;
  for (int i = 0; i < total;) {
    const std::uint8_t l = lengths[i];
    int run = 1;
    while (i + run < total && lengths[i + run] == l) ++run;
    i += run;
    if (l == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        runs[nruns++] = {18, static_cast<std::uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        runs[nruns++] = {17, static_cast<std::uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      runs[nruns++] = {l, 0};
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        runs[nruns++] = {16, static_cast<std::uint8_t>(r - 3)};
        run -= r;
      }
    }
    while (run-- > 0) runs[nruns++] = {l, 0};
  }
  return nruns;
}

// Writes the block's tokens, literals and matches, with the codes
// `lit_code`/`lit_len` and `dist_code`/`dist_len`.
void WriteTokens(const std::uint32_t* tokens, std::size_t n,
                 const std::uint16_t* lit_code, const std::uint8_t* lit_len,
                 const std::uint16_t* dist_code, const std::uint8_t* dist_len,
                 BitWriter& w) {
  // The bits of a token's literal or length, by its symbol field: a
  // literal's code, or a length's code with its extra bits.
  struct SymbolBits {
    std::uint32_t bits;
    std::uint32_t count;
  };
  std::array<SymbolBits, kSymbolFields> symbol{};
  for (std::size_t b = 0; b < 256; ++b) symbol[b] = {lit_code[b], lit_len[b]};
  for (std::size_t n = kMinMatch; n <= kMaxMatch; ++n) {
    const int lc = kCodes.length[n];
    const int s = 257 + lc;
    symbol[kMatchSymbol | n] = {
        lit_code[s] | static_cast<std::uint32_t>(n - kLengthBase[lc])
                          << lit_len[s],
        static_cast<std::uint32_t>(lit_len[s] + kLengthExtra[lc])};
  }
  // The bits of a token's distance, by its distance code: its code, then
  // its extra bits, the distance less its code's base (none for a literal's
  // code, which writes nothing).
  struct DistanceBits {
    std::uint16_t code;
    std::uint8_t length;
    std::uint8_t count;
    std::uint16_t base;
    std::uint16_t mask;
  };
  std::array<DistanceBits, kLiteralDistanceCode + 1> distance_bits{};
  for (int dc = 0; dc < kDistanceSymbols; ++dc) {
    distance_bits[dc] = {
        dist_code[dc], dist_len[dc],
        static_cast<std::uint8_t>(dist_len[dc] + kDistanceExtra[dc]),
        kDistanceBase[dc],
        static_cast<std::uint16_t>((1u << kDistanceExtra[dc]) - 1)};
  }
  // Literals and matches are mixed as the text has them, so each token is
  // coded without a branch, by the two tables.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t t = tokens[i];
    const SymbolBits& s = symbol[SymbolField(t)];
    const DistanceBits& d = distance_bits[(t >> kDistanceCodeShift) & 0x1f];
    const std::uint32_t extra = ((t & 0x7fff) + 1 - d.base) & d.mask;
    const std::uint64_t dbits = d.code | extra << d.length;
    w.Add(s.bits | dbits << s.count, s.count + d.count);
    w.Flush();
  }
}

// The block's counts of its literal and length symbols and of its
// distance codes, from its tokens. Four counts of each are kept, the
// tokens taken in turn, so that a run of one symbol does not wait on its
// own count; this is faster than counting the tokens as they are found.
void CountSymbols(const std::uint32_t* tokens, std::size_t n,
                  std::array<std::uint32_t, kLiteralSymbols>& lit_freq,
                  std::array<std::uint32_t, kDistanceSymbols>& dist_freq) {
  constexpr std::size_t kWays = 4;
  std::array<std::array<std::uint32_t, kSymbolFields>, kWays> by_field{};
  std::array<std::array<std::uint32_t, kLiteralDistanceCode + 1>, kWays>
      by_code{};
  auto count = [&](std::size_t way, std::uint32_t t) {
    ++by_field[way][SymbolField(t)];
    ++by_code[way][(t >> kDistanceCodeShift) & 0x1f];
  };
  std::size_t i = 0;
  for (; i + kWays <= n; i += kWays) {
    for (std::size_t way = 0; way < kWays; ++way) count(way, tokens[i + way]);
  }
  for (; i < n; ++i) count(0, tokens[i]);
  auto sum = [&](const auto& counts, std::size_t k) {
    std::uint32_t total = 0;
    for (std::size_t way = 0; way < kWays; ++way) total += counts[way][k];
    return total;
  };
  for (std::size_t b = 0; b < 256; ++b) lit_freq[b] = sum(by_field, b);
  for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l) {
    lit_freq[257 + kCodes.length[l]] += sum(by_field, kMatchSymbol | l);
  }
  for (std::size_t dc = 0; dc < kDistanceSymbols; ++dc) {
    dist_freq[dc] = sum(by_code, dc);
  }
}

}  // namespace

DeflateEncoder::DeflateEncoder()
    : table_(std::size_t{1} << kHashBits, 0),
      // Not cleared: its pages are touched only as far as blocks reach.
      buffer_(new std::uint8_t[kBufferBytes]) {
  tokens_.resize(kBlockTokens + kMinMatch);
}

void DeflateEncoder::Encode(const std::uint8_t* data, std::size_t size,
                            std::vector<std::uint8_t>& out) {
  if (size == 0) return;
  if (size > std::numeric_limits<std::uint32_t>::max() / 4) {
    throw std::length_error("a deflate piece past 1 GiB");
  }
  // Positions are counted on from piece to piece, so that the table need
  // not be cleared: a candidate before base_ is from an earlier piece.
  if (base_ > std::numeric_limits<std::uint32_t>::max() - size) {
    std::fill(table_.begin(), table_.end(), 0);
    base_ = 1;
  }
  token_count_ = 0;
  // The table and the tokens by their pointers, which the loop's stores
  // cannot move: the compiler keeps them in registers.
  std::uint32_t* const table = table_.data();
  std::uint32_t* const tokens = tokens_.data();
  const std::uint32_t base = base_;
  std::size_t n = 0;
  std::size_t p = 0;
  while (p + kMinMatch <= size) {
    const std::uint32_t v = Load32(data + p);
    const std::uint32_t h = (v * 0x9E3779B1u) >> (32 - kHashBits);
    const std::uint32_t candidate = table[h];
    table[h] = base + static_cast<std::uint32_t>(p);
    std::size_t length = 0;
    std::size_t c = 0;
    if (candidate >= base) {
      c = candidate - base;
      if (p - c <= kWindow && Load32(data + c) == v) {
        length = kMinMatch;
        const std::size_t most = std::min(kMaxMatch, size - p);
        while (length + 8 <= most) {
          const std::uint64_t x =
              Load64(data + p + length) ^ Load64(data + c + length);
          if (x != 0) {
            length += static_cast<std::size_t>(std::countr_zero(x)) / 8;
            break;
          }
          length += 8;
        }
        if (length + 8 > most) {
          while (length < most && data[p + length] == data[c + length]) {
            ++length;
          }
        }
      }
    }
    if (length >= kMinMatch) {
      const int dc = kCodes.Distance(static_cast<std::uint32_t>(p - c));
      tokens[n++] = kMatch |
                    static_cast<std::uint32_t>(dc) << kDistanceCodeShift |
                    static_cast<std::uint32_t>(length << 15) |
                    static_cast<std::uint32_t>(p - c - 1);
      p += length;
    } else {
      tokens[n++] = Literal(data[p]);
      ++p;
    }
    if (n == kBlockTokens) {
      token_count_ = n;
      FlushBlock(out);
      n = 0;
    }
  }
  for (; p < size; ++p) {
    tokens[n++] = Literal(data[p]);
  }
  token_count_ = n;
  FlushBlock(out);
  base_ += static_cast<std::uint32_t>(size);

  // The sync flush: an empty stored block, not final, on a byte boundary.
  BitWriter w(buffer_.get(), bits_, bit_count_);
  w.Put(0, 3);
  if (w.count() % 8 != 0) w.Put(0, 8 - w.count() % 8);
  std::uint8_t* at = w.at();
  *at++ = 0x00;
  *at++ = 0x00;
  *at++ = 0xff;
  *at++ = 0xff;
  out.insert(out.end(), buffer_.get(), at);
  bits_ = 0;
  bit_count_ = 0;
}

void DeflateEncoder::FlushBlock(std::vector<std::uint8_t>& out) {
  const std::uint32_t* const tokens = tokens_.data();
  const std::size_t n = token_count_;
  std::array<std::uint32_t, kLiteralSymbols> lit_freq{};
  std::array<std::uint32_t, kDistanceSymbols> dist_freq{};
  CountSymbols(tokens, n, lit_freq, dist_freq);
  lit_freq[256] = 1;
  std::array<std::uint8_t, kLiteralSymbols> lit_len{};
  std::array<std::uint8_t, kDistanceSymbols> dist_len{};
  CodeLengths(lit_freq.data(), kLiteralSymbols, kMaxBits, lit_len.data());
  CodeLengths(dist_freq.data(), kDistanceSymbols, kMaxBits, dist_len.data());
  if (std::all_of(dist_len.begin(), dist_len.end(),
                  [](std::uint8_t l) { return l == 0; })) {
    dist_len[0] = 1;
  }
  int hlit = kLiteralSymbols;
  while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
  int hdist = kDistanceSymbols;
  while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;
  // Both codes' lengths, in one sequence.
  std::array<std::uint8_t, kLiteralSymbols + kDistanceSymbols> lengths{};
  std::copy(lit_len.begin(), lit_len.begin() + hlit, lengths.begin());
  std::copy(dist_len.begin(), dist_len.begin() + hdist, lengths.begin() + hlit);

  std::array<LengthRun, kLiteralSymbols + kDistanceSymbols> runs{};
  const int nruns = RunLengths(lengths.data(), hlit + hdist, runs.data());
  std::array<std::uint32_t, kLengthSymbols> len_freq{};
  for (int i = 0; i < nruns; ++i) ++len_freq[runs[i].symbol];
  std::array<std::uint8_t, kLengthSymbols> len_len{};
  CodeLengths(len_freq.data(), kLengthSymbols, kMaxLengthBits, len_len.data());
  int hclen = kLengthSymbols;
  while (hclen > 4 && len_len[kLengthOrder[hclen - 1]] == 0) --hclen;

  std::array<std::uint16_t, kLiteralSymbols> lit_code{};
  std::array<std::uint16_t, kDistanceSymbols> dist_code{};
  std::array<std::uint16_t, kLengthSymbols> len_code{};
  Codes(lit_len.data(), kLiteralSymbols, lit_code.data());
  Codes(dist_len.data(), kDistanceSymbols, dist_code.data());
  Codes(len_len.data(), kLengthSymbols, len_code.data());

  BitWriter w(buffer_.get(), bits_, bit_count_);
  w.Put(0, 1);  // not the final block
  w.Put(2, 2);  // dynamic Huffman codes
  w.Put(static_cast<std::uint32_t>(hlit - 257), 5);
  w.Put(static_cast<std::uint32_t>(hdist - 1), 5);
  w.Put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) w.Put(len_len[kLengthOrder[i]], 3);
  for (int i = 0; i < nruns; ++i) {
    const LengthRun r = runs[i];
    w.Put(len_code[r.symbol], len_len[r.symbol]);
    if (r.symbol == 16) w.Put(r.extra, 2);
    if (r.symbol == 17) w.Put(r.extra, 3);
    if (r.symbol == 18) w.Put(r.extra, 7);
  }
  WriteTokens(tokens, n, lit_code.data(), lit_len.data(), dist_code.data(),
              dist_len.data(), w);
  w.Put(lit_code[256], lit_len[256]);
  out.insert(out.end(), buffer_.get(), w.at());
  bits_ = w.bits();
  bit_count_ = w.count();
  token_count_ = 0;
}

}  // namespace dorvik::threemf_internal
