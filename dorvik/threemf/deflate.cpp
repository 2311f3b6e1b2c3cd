/*
 * Compresses pieces of data on several threads so that their outputs, joined in order, form one
 * raw deflate stream. In DeflateInParallel each worker takes piece numbers from a shared counter
 * and uses a Deflater of its own; CombineCrc joins the checksums of neighbouring pieces. No piece
 * ends the stream, so whoever joins them must add a final block.
 */
#include "dorvik/threemf/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <thread>

namespace dorvik::threemf_internal {

struct Deflater::Stream {
  z_stream z{};
};

Deflater::Deflater(int level) : stream_(std::make_unique<Stream>()) {
  // A raw stream (negative window bits): the zip entry has no zlib header.
  if (deflateInit2(&stream_->z, level, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() { deflateEnd(&stream_->z); }

void Deflater::Deflate(const void* data, std::size_t size, DeflatedPiece& out) {
  z_stream& z = stream_->z;
  deflateReset(&z);
  // The bound of one deflate() call, and the sync flush's five bytes.
  out.bytes.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.bytes.data();
  z.avail_out = static_cast<uInt>(out.bytes.size());
  assert(size <= std::numeric_limits<uInt>::max());
  [[maybe_unused]] const int status = deflate(&z, Z_SYNC_FLUSH);
  // Room left over shows that the flush is complete; with none left, deflate() could have more to
  // give.
  assert(status == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  out.bytes.resize(out.bytes.size() - z.avail_out);
  out.crc = static_cast<std::uint32_t>(
      crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
  out.raw_size = size;
}

std::vector<DeflatedPiece> DeflateInParallel(
    std::size_t n, unsigned threads,
    const std::function<void(std::size_t, std::vector<char>&)>& format) {
  std::vector<DeflatedPiece> pieces(n);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Deflater deflater;
    std::vector<char> text;
    // fetch_add gives each number to one worker, so the writes to pieces need no lock.
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      // text still holds the worker's previous piece here, so format has to start it afresh.
      format(i, text);
      deflater.Deflate(text.data(), text.size(), pieces[i]);
      // Kept until written: only its bytes, not the room for the worst case.
      pieces[i].bytes.shrink_to_fit();
    }
  };
  std::vector<std::thread> workers;
  // For n = 3, 8 threads become 3 and 0 become 1, the calling thread included.
  const std::size_t count =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1));
  for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  return pieces;
}

std::uint32_t CombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t size_b) {
  return static_cast<std::uint32_t>(
      crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(size_b)));
}

}  // namespace dorvik::threemf_internal
