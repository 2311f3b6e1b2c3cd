#include "threemf/deflate.h"

#include "mesh/processors.h"
#include "threemf/deflate_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace dorvik::threemf_internal {

struct Deflater::Stream {
  DeflateEncoder encoder;
};

Deflater::Deflater() : stream_(std::make_unique<Stream>()) {}

Deflater::~Deflater() = default;

void Deflater::Deflate(const void* data, std::size_t size, DeflatedPiece& out) {
  out.bytes.clear();
  stream_->encoder.Encode(static_cast<const std::uint8_t*>(data), size,
                          out.bytes);
  assert(size <= std::numeric_limits<uInt>::max());
  out.crc = static_cast<std::uint32_t>(
      crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
  out.raw_size = size;
}

std::vector<DeflatedPiece> DeflateInParallel(
    std::size_t n, unsigned threads,
    const std::function<void(std::size_t, std::vector<char>&)>& format) {
  std::vector<DeflatedPiece> pieces(n);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first thing a thread threw
  const mesh_internal::Processors processors =
      mesh_internal::Processors::OfCaller();
  auto work = [&](std::size_t t) {
    processors.Spread(static_cast<unsigned>(t));
    try {
      Deflater deflater;
      std::vector<char> text;
      DeflatedPiece made;  // the thread's, its room kept from piece to piece
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
        format(i, text);
        deflater.Deflate(text.data(), text.size(), made);
        // Kept until written: a copy of its bytes alone.
        pieces[i].bytes.assign(made.bytes.begin(), made.bytes.end());
        pieces[i].crc = made.crc;
        pieces[i].raw_size = made.raw_size;
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      // The others stop after the piece they are making.
      next.store(n);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1));
  try {
    workers.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work, t);
  } catch (const std::system_error&) {
    // The system has no more threads to give: those made are enough.
  }
  work(0);
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
  return pieces;
}

std::uint32_t CombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t size_b) {
  return static_cast<std::uint32_t>(
      crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(size_b)));
}

}  // namespace dorvik::threemf_internal
