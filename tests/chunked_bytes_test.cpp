#include "dorvik/mesh/chunked_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace dorvik::mesh_internal {
namespace {

TEST(ChunkedBytesTest, ChunksAreTheirOwnAndGoBackToThePool) {
  // Two buffers on one pool, past the chunks it was given up front: each
  // chunk keeps what was written to it, and clearing gives them all back.
  ChunkPool pool;
  pool.Reserve(2);
  ChunkedBytes a(&pool);
  ChunkedBytes b(&pool);
  for (int i = 0; i < 5; ++i) {
    ChunkedBytes& out = i % 2 == 0 ? a : b;
    std::memset(out.AppendBytes(ChunkPool::kChunkBytes), 'a' + i,
                ChunkPool::kChunkBytes);
  }
  std::memset(a.AppendBytes(150), 'z', 150);
  EXPECT_EQ(pool.BytesOut(), 6 * ChunkPool::kChunkBytes);
  ASSERT_EQ(a.chunks(), 4u);
  ASSERT_EQ(b.chunks(), 2u);
  EXPECT_EQ(a.bytes(), 3 * ChunkPool::kChunkBytes + 150);
  for (std::size_t i = 0; i < 3; ++i) {
    const ChunkedBytes::Chunk chunk = a.chunk(i);
    ASSERT_EQ(chunk.bytes, ChunkPool::kChunkBytes);
    const auto letter = static_cast<std::uint8_t>('a' + 2 * i);
    EXPECT_EQ(chunk.data[0], letter);
    EXPECT_EQ(chunk.data[chunk.bytes - 1], letter);
  }
  EXPECT_EQ(a.chunk(3).bytes, 150);
  EXPECT_EQ(b.chunk(1).data[ChunkPool::kChunkBytes - 1], 'd');

  a.Clear();
  b.Clear();
  EXPECT_EQ(pool.BytesOut(), 0u);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(a.chunks(), 0u);
}

}  // namespace
}  // namespace dorvik::mesh_internal
