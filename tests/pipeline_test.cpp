#include "stl/pieces.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "objects/box.h"
#include "stl/grid.h"
#include "stl/mesher.h"
#include "stl/record.h"
#include "support/box_examples.h"
#include "support/serial_walk.h"
#include "support/stl_file.h"

namespace dorvik {
namespace {

// Keeps every record a pipeline gives it, until it has taken `most` pieces.
class BytesSink final : public detail::PieceSink {
 public:
  explicit BytesSink(std::size_t most = std::numeric_limits<std::size_t>::max())
      : most_(most) {}

  bool Take(const detail::RecordChunks& records,
            std::uint64_t facets) override {
    EXPECT_LT(taken, most_) << "a piece after the sink stopped the pipeline";
    for (std::size_t i = 0; i < records.chunks(); ++i) {
      const detail::RecordChunks::Chunk chunk = records.chunk(i);
      bytes.insert(bytes.end(), chunk.data, chunk.data + chunk.bytes);
    }
    EXPECT_EQ(records.bytes(), facets * detail::kRecordSize);
    return ++taken < most_;
  }
  bool Flush() override { return true; }

  std::vector<std::uint8_t> bytes;
  std::size_t taken = 0;

 private:
  std::size_t most_;
};

std::vector<detail::Cube> Pieces(const Solid& solid, const detail::Grid& grid) {
  std::vector<detail::Cube> pieces;
  detail::MeshStats stats;
  detail::CollectPieces(solid, grid, {{0, 0, 0}, grid.top_level},
                        detail::kPieceLevel, pieces, stats);
  return pieces;
}

TEST(PipelineTest, NoByteBudgetAtAllStillFinishesInOrder) {
  // With a budget of 0 every piece but the next few in order waits for
  // those before it to be given; the pieces still all come, in order.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<detail::Grid> grid = detail::MakeGrid(shell, 200);
  ASSERT_TRUE(grid.ok());
  const std::vector<detail::Cube> pieces = Pieces(shell, grid.value);
  ASSERT_GT(pieces.size(), 50u);
  BytesSink expected;
  detail::PiecePipeline(shell, grid.value, pieces, detail::kPieceLevel, 1)
      .Run(expected);
  EXPECT_EQ(expected.taken, pieces.size());
  EXPECT_FALSE(expected.bytes.empty());
  for (unsigned threads : {1u, 4u}) {
    BytesSink starved;
    detail::PiecePipeline(shell, grid.value, pieces, detail::kPieceLevel,
                          threads, 0)
        .Run(starved);
    EXPECT_TRUE(starved.bytes == expected.bytes) << threads << " threads";
  }
}

TEST(PipelineTest, SinkThatRefusesStopsEveryThread) {
  // Once the sink refuses a piece, no thread gives it another, and the
  // pipeline returns with the rest unmeshed.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<detail::Grid> grid = detail::MakeGrid(shell, 200);
  ASSERT_TRUE(grid.ok());
  const std::vector<detail::Cube> pieces = Pieces(shell, grid.value);
  for (unsigned threads : {1u, 4u}) {
    BytesSink sink(5);
    detail::PiecePipeline pipeline(shell, grid.value, pieces,
                                   detail::kPieceLevel, threads);
    pipeline.Run(sink);
    EXPECT_EQ(sink.taken, 5u) << threads << " threads";
  }
}

// A ball in a field that claims a steep slope: the emptiness tests keep
// every piece, and most of them hold no facet, so the pieces are ready far
// faster than the few with facets are written.
Solid MostlyEmptyPieces() {
  return FieldSolid(
      {{-1, -1, -1}, {1, 1, 1}},
      [](const Vec3& p) {
        return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 0.45;
      },
      8);
}

TEST(PipelineTest, SmallWindowsGiveEachPieceOnceInOrder) {
  // A batch never reaches past the window, whatever runs ahead of it: each
  // piece is given once, in order, and no thread waits for a slot that was
  // moved past it. Run in a child, so that a hang fails the test.
  const Solid solid = MostlyEmptyPieces();
  const Result<detail::Grid> grid = detail::MakeGrid(solid, 200);
  ASSERT_TRUE(grid.ok());
  const std::vector<std::uint8_t> expected =
      testing::SerialRecords(solid, grid.value);
  const std::vector<detail::Cube> pieces = Pieces(solid, grid.value);
  ASSERT_EQ(pieces.size(), 512u);
  ASSERT_FALSE(expected.empty());

  struct Case {
    unsigned threads;
    std::size_t window;
  };
  const Case cases[] = {{16, 2}, {8, 3}, {4, 4}, {16, 0}, {1, 2}, {2, 2}};
  for (const Case& c : cases) {
    const int status = testing::InChild([&] {
      alarm(120);
      BytesSink sink;
      detail::PiecePipeline(solid, grid.value, pieces, detail::kPieceLevel,
                            c.threads, detail::kMostBytesInFlight, c.window)
          .Run(sink);
      return sink.taken == pieces.size() && sink.bytes == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.threads << " threads, a window of " << c.window
                         << (status == 1 ? ": wrong records" : ": hung");
  }
}

}  // namespace
}  // namespace dorvik
