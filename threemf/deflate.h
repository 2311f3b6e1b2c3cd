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

/// Compresses pieces, one at a time; one deflater per thread. It deflates
/// with the project's own encoder (deflate_encoder.h), twice as fast as
/// zlib's fastest level on mesh text for a piece some 4 % larger, and
/// keeps its working space (some 260 KiB) from one piece to the next.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  /// Replaces `out` with the piece holding data[0, size): no bytes for no
  /// data. `out.bytes` keeps its capacity, so a piece reused allocates
  /// only when it grows. Its bytes depend on the data alone.
  void Deflate(const void* data, std::size_t size, DeflatedPiece& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

/// Makes pieces 0 to n - 1 on `threads` threads, the caller's one of them:
/// `format(i, text)` replaces `text` with the data of piece i, which is
/// then deflated. The pieces are the same for any thread count. What a
/// thread throws stops the others after their piece and is thrown again
/// from here once all have ended; threads that cannot be started are done
/// without.
std::vector<DeflatedPiece> DeflateInParallel(
    std::size_t n, unsigned threads,
    const std::function<void(std::size_t, std::vector<char>&)>& format);

}  // namespace dorvik::threemf_internal
