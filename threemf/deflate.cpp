/*
 * Turns data into deflate pieces, each with its raw data's CRC and length, and spreads many pieces
 * over threads, each reusing one encoder while results land by piece index.
 */
#include "threemf/deflate.h"

#include "parallel/parallel_for.h"
#include "threemf/crc32.h"
#include "threemf/deflate_encoder.h"

#include <algorithm>
#include <memory>

namespace dorvik::threemf_internal {

struct Deflater::Stream {
  DeflateEncoder encoder;
};

Deflater::Deflater() : stream_(std::make_unique<Stream>()) {}

// Defined here, where Stream is complete, as unique_ptr needs to delete it.
Deflater::~Deflater() = default;

void Deflater::Deflate(const void* data, std::size_t size, DeflatedPiece& out) {
  // Encode() appends, and adds nothing for size 0, so a reused piece would otherwise keep its old
  // bytes.
  out.bytes.clear();
  stream_->encoder.Encode(static_cast<const std::uint8_t*>(data), size,
                          out.bytes);
  out.crc = Crc32(data, size);
  out.raw_size = size;
}

std::vector<DeflatedPiece> DeflateInParallel(
    std::size_t n, unsigned threads,
    const std::function<void(std::size_t, std::vector<char>&)>& format) {
  std::vector<DeflatedPiece> pieces(n);
  // Each thread's deflater, text and piece, made at its first piece and
  // their room kept from piece to piece.
  struct Room {
    Deflater deflater;
    std::vector<char> text;
    DeflatedPiece made;
  };
  // At least 1, even when n is 0, and at most n beyond that: 8 threads for 3 pieces give 3.
  const auto count = static_cast<unsigned>(
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1)));
  std::vector<std::unique_ptr<Room>> rooms(count);
  parallel_internal::ParallelFor(n, count, [&](unsigned t, std::size_t i) {
    // Needs no lock as long as no two running calls share t.
    if (!rooms[t]) rooms[t] = std::make_unique<Room>();
    Room& room = *rooms[t];
    format(i, room.text);
    room.deflater.Deflate(room.text.data(), room.text.size(), room.made);
    // Kept until written: a copy of its bytes alone.
    pieces[i].bytes.assign(room.made.bytes.begin(), room.made.bytes.end());
    pieces[i].crc = room.made.crc;
    pieces[i].raw_size = room.made.raw_size;
  });
  return pieces;
}

}  // namespace dorvik::threemf_internal
