// A deflate encoder of the project's own, made for speed on mesh text.
//
// Greedy LZ77 with one candidate a hash of four bytes, in dynamic Huffman
// blocks, each piece ended by a sync flush (an empty stored block) and none
// final, so that pieces join into one stream. A piece's bytes depend on its
// data alone: the hash table outlives the pieces, but a candidate from an
// earlier piece is never taken, so an encoder used before makes the same
// bytes as a new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dorvik::threemf_internal {

class DeflateEncoder {
 public:
  DeflateEncoder();

  /// Appends to `out` the deflate blocks holding data[0, size) and the
  /// sync flush; nothing for no data.
  void Encode(const std::uint8_t* data, std::size_t size,
              std::vector<std::uint8_t>& out);

 private:
  void FlushBlock(std::vector<std::uint8_t>& out);

  std::vector<std::uint32_t> table_;        // a hash's last position, + base_
  std::uint32_t base_ = 1;                  // the position of the piece's start
  std::vector<std::uint32_t> tokens_;       // room for a block's tokens
  std::size_t token_count_ = 0;             // the block's literals and matches
  std::unique_ptr<std::uint8_t[]> buffer_;  // a block's bytes
  std::uint64_t bits_ = 0;                  // bits not yet written, from bit 0
  unsigned bit_count_ = 0;
};

}  // namespace dorvik::threemf_internal
