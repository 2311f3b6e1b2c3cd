// Deflate in independent pieces that join into one stream.
//
// Each piece is compressed on its own, with no history from the pieces
// before it, and ends on a byte boundary with an empty stored block (a
// sync flush), so pieces made on any threads, in any order, can be laid
// one after another to form a single raw deflate stream, ended by
// kDeflateEnd. The stream's bytes depend only on how the data was cut into
// pieces, never on which thread compressed which, so a writer that cuts at
// fixed places writes the same file for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dorvik::threemf_internal {

/// A compressed piece: its deflate bytes, and the CRC-32 and length of the
/// data it holds.
struct DeflatedPiece {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
  std::uint64_t raw_size = 0;
};

/// The two bytes that end a stream of pieces: an empty final block.
inline constexpr std::uint8_t kDeflateEnd[2] = {0x03, 0x00};

/// The compression level of the pieces: zlib's fastest, about four times
/// quicker than its default on mesh text for a file some 15 % larger.
inline constexpr int kDeflateLevel = 1;

/// zlib's tightest level, for the package's small parts.
inline constexpr int kDeflateBestLevel = 9;

/// Compresses pieces, one at a time; one deflater per thread. It keeps
/// zlib's working space (some 260 KiB) from one piece to the next.
class Deflater {
 public:
  explicit Deflater(int level = kDeflateLevel);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  /// Replaces `out` with the piece holding data[0, size). `out.bytes`
  /// keeps its capacity, so a piece reused allocates only when it grows.
  void Deflate(const void* data, std::size_t size, DeflatedPiece& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

/// Makes pieces 0 to n - 1 on `threads` threads, the caller's one of them:
/// `format(i, text)` replaces `text` with the data of piece i, which is
/// then deflated. The pieces are the same for any thread count.
std::vector<DeflatedPiece> DeflateInParallel(
    std::size_t n, unsigned threads,
    const std::function<void(std::size_t, std::vector<char>&)>& format);

/// The CRC-32 of the data of piece A followed by piece B's, from their
/// CRCs and B's length.
std::uint32_t CombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t size_b);

}  // namespace dorvik::threemf_internal
