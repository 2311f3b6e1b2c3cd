#include "dorvik/threemf/deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dorvik::threemf_internal {

namespace {

// The working space igzip's levels need beside the stream: room for 32 Ki
// symbols of a block (the medium size). On the example kit's model text the
// default, twice as large, is no faster.
std::size_t LevelBufferBytes(int level) {
  switch (level) {
    case 0:
      return ISAL_DEF_LVL0_MEDIUM;
    case 1:
      return ISAL_DEF_LVL1_MEDIUM;
    case 2:
      return ISAL_DEF_LVL2_MEDIUM;
    default:
      return ISAL_DEF_LVL3_MEDIUM;
  }
}

// Room for a piece's deflate bytes: at worst igzip stores the data, in
// blocks of at most 65535 bytes with a 5-byte header each, and the flush
// adds an empty one.
std::size_t DeflateBound(std::size_t size) {
  return size + 5 * (size / 65535 + 2) + 64;
}

// Matches are looked for in the last 4 KiB, not deflate's 32 KiB: mesh
// text repeats itself within a few lines, and on the example kit's model
// the pieces come out 4 % smaller, and no slower.
constexpr std::uint16_t kHistoryBits = 12;

}  // namespace

struct Deflater::Stream {
  isal_zstream z{};
  std::vector<std::uint8_t> level_buffer;
  std::uint32_t level = 0;
};

Deflater::Deflater(int level) : stream_(std::make_unique<Stream>()) {
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL) {
    throw std::invalid_argument("no such deflate level");
  }
  stream_->level = static_cast<std::uint32_t>(level);
  stream_->level_buffer.resize(LevelBufferBytes(level));
}

Deflater::~Deflater() = default;

void Deflater::Deflate(const void* data, std::size_t size, DeflatedPiece& out) {
  if (size > std::numeric_limits<std::uint32_t>::max() / 2) {
    throw std::length_error("a deflate piece past 2 GiB");
  }
  isal_zstream& z = stream_->z;
  for (std::size_t room = DeflateBound(size);; room *= 2) {
    if (room > std::numeric_limits<std::uint32_t>::max()) {
      throw std::runtime_error("deflate failed");
    }
    out.bytes.resize(room);
    // A raw stream (no gzip or zlib wrapper), of one call: a full flush
    // ends it on a byte boundary with an empty stored block, and with no
    // final block, so that more can follow.
    isal_deflate_stateless_init(&z);
    z.level = stream_->level;
    z.level_buf = stream_->level_buffer.data();
    z.level_buf_size = static_cast<std::uint32_t>(stream_->level_buffer.size());
    z.hist_bits = kHistoryBits;
    z.flush = FULL_FLUSH;
    z.end_of_stream = 0;
    z.next_in = static_cast<std::uint8_t*>(const_cast<void*>(data));
    z.avail_in = static_cast<std::uint32_t>(size);
    z.next_out = out.bytes.data();
    z.avail_out = static_cast<std::uint32_t>(room);
    const int status = isal_deflate_stateless(&z);
    if (status == COMP_OK && z.avail_in == 0) break;
    if (status != STATELESS_OVERFLOW) {
      throw std::runtime_error("deflate failed");
    }
  }
  out.bytes.resize(out.bytes.size() - z.avail_out);
  out.crc = crc32_gzip_refl(0, static_cast<const std::uint8_t*>(data), size);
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
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      format(i, text);
      deflater.Deflate(text.data(), text.size(), pieces[i]);
      // Kept until written: only its bytes, not the room for the worst case.
      pieces[i].bytes.shrink_to_fit();
    }
  };
  std::vector<std::thread> workers;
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
