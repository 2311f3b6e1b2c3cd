#include "parallel/chunked_bytes.h"
#include "parallel/mapped_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace dorvik::parallel_internal {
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

TEST(ChunkedBytesTest, ACacheGivesItsThreadTheChunksItGaveBackLast) {
  // Chunks given back to a cache come out of it newest first, and only to
  // its own; past its room the oldest half go to the shared chunks.
  constexpr std::size_t kRoom = ChunkPool::kCacheChunks;
  ChunkPool pool(2);
  std::vector<std::uint8_t*> given;
  for (std::size_t i = 0; i <= kRoom; ++i) given.push_back(pool.Take());
  std::uint8_t* const other = pool.Take(1);
  for (std::uint8_t* chunk : given) pool.Give(chunk, 0);
  pool.Give(other, 1);
  EXPECT_EQ(pool.BytesOut(), 0u);

  EXPECT_EQ(pool.Take(1), other);
  for (std::size_t i = kRoom + 1; i-- > kRoom / 2;) {
    EXPECT_EQ(pool.Take(0), given[i]) << i;
  }
  EXPECT_EQ(pool.Take(0), given[kRoom / 2 - 1]);  // from the shared ones
  EXPECT_EQ(pool.Take(), given[kRoom / 2 - 2]);
  EXPECT_EQ(pool.BytesOut(), (kRoom / 2 + 4) * ChunkPool::kChunkBytes);

  // A buffer cleared into a cache hands its chunks to the next that takes
  // from it.
  ChunkedBytes a(&pool);
  ChunkedBytes b(&pool);
  a.UseCache(1);
  b.UseCache(1);
  const std::uint8_t* const first = a.AppendBytes(ChunkPool::kChunkBytes);
  a.Clear();
  EXPECT_EQ(b.AppendBytes(10), first);
}

// A mapped array holds what is written across its pages, however small
// it is; one whose bytes cannot be counted is refused as the allocator
// refuses it.
TEST(MappedArrayTest, HoldsWhatIsWrittenOrRefuses) {
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
    MappedArray<std::uint64_t> a = MapArray<std::uint64_t>(n);
    ASSERT_NE(a.get(), nullptr) << n;
    for (std::size_t i = 0; i < n; i += 4093) a[i] = i;
    for (std::size_t i = 0; i < n; i += 4093) EXPECT_EQ(a[i], i);
  }
  EXPECT_THROW(MapArray<std::uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
}  // namespace dorvik::parallel_internal
