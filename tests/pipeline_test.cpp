#include "mesh/pieces.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh/grid.h"
#include "mesh/key_index.h"
#include "mesh/mesher.h"
#include "objects/box.h"
#include "stl/export_detail.h"
#include "stl/record.h"
#include "tests/support/box_examples.h"
#include "tests/support/serial_walk.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

// A piece's STL records, as the mesher makes its facets.
class RecordPieceEncoder final : public mesh_internal::PieceEncoder {
 public:
  mesh_internal::EncodedPiece Encode(
      mesh_internal::SubtreeMesher& mesher, std::size_t /*k*/,
      const mesh_internal::Cube& cube,
      parallel_internal::ChunkedBytes& out) override {
    stl_internal::RecordEncoder records(out);
    mesher.MeshKept(cube, records);
    return {out.bytes() / stl_internal::kRecordSize, records.VerticesFinite()};
  }
};

// Keeps every record a pipeline gives it, until it has taken `most` pieces.
class BytesSink final : public mesh_internal::PieceSink {
 public:
  explicit BytesSink(std::size_t most = std::numeric_limits<std::size_t>::max())
      : most_(most) {}

  bool Take(const parallel_internal::ChunkedBytes& records,
            std::uint64_t facets) override {
    EXPECT_LT(taken, most_) << "a piece after the sink stopped the pipeline";
    for (std::size_t i = 0; i < records.chunks(); ++i) {
      const parallel_internal::ChunkedBytes::Chunk chunk = records.chunk(i);
      bytes.insert(bytes.end(), chunk.data, chunk.data + chunk.bytes);
    }
    EXPECT_EQ(records.bytes(), facets * stl_internal::kRecordSize);
    return ++taken < most_;
  }
  bool Flush(std::uint64_t passed) override {
    EXPECT_GE(passed, this->passed);
    this->passed = passed;
    std::this_thread::sleep_for(stall);
    return true;
  }

  std::vector<std::uint8_t> bytes;
  std::size_t taken = 0;
  std::uint64_t passed = 0;
  // How long each flush holds the sink, as a slow disk would.
  std::chrono::microseconds stall{0};

 private:
  std::size_t most_;
};

// The pieces of the octree as a plain recursion finds them: those the
// emptiness tests of their own level and the levels above keep.
void CollectPieces(const Solid& solid, const mesh_internal::Grid& grid,
                   const mesh_internal::Cube& cube,
                   std::vector<mesh_internal::Cube>& out) {
  mesh_internal::MeshStats stats;
  if (mesh_internal::IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level <= mesh_internal::kPieceLevel) {
    out.push_back(cube);
    return;
  }
  for (int c = 0; c < 8; ++c) {
    CollectPieces(solid, grid, mesh_internal::Child(cube, c), out);
  }
}

// Meshes the pieces of a fresh walk of `grid` into `sink`.
void RunPipeline(const Solid& solid, const mesh_internal::Grid& grid,
                 unsigned threads, mesh_internal::PieceSink& sink,
                 std::size_t budget = mesh_internal::kMostBytesInFlight,
                 std::size_t window = 0) {
  mesh_internal::PieceWalk walk(solid, grid, mesh_internal::kPieceLevel);
  mesh_internal::PiecePipeline(
      solid, grid, walk, threads,
      [] { return std::make_unique<RecordPieceEncoder>(); }, budget, window)
      .Run(sink);
}

TEST(PieceWalkTest, GivesThePiecesOfTheRecursionAndCountsWhatItPassed) {
  // The pieces, in order, with the positions passed rising to the total.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const std::pair<Solid, std::int64_t> cases[] = {
      {shell, 200}, {shell, 1}, {Sphere(1), 10}, {Sphere(1), 300}};
  for (const auto& [solid, cells] : cases) {
    const Result<mesh_internal::Grid> grid =
        mesh_internal::MakeGrid(solid, cells);
    ASSERT_TRUE(grid.ok());
    std::vector<mesh_internal::Cube> expected;
    CollectPieces(solid, grid.value, {{0, 0, 0}, grid.value.top_level},
                  expected);
    mesh_internal::PieceWalk walk(solid, grid.value,
                                  mesh_internal::kPieceLevel);
    const unsigned above =
        grid.value.top_level -
        std::min(mesh_internal::kPieceLevel, grid.value.top_level);
    EXPECT_EQ(walk.total(), std::uint64_t{1} << (3 * above)) << cells;
    std::vector<mesh_internal::Cube> pieces;
    mesh_internal::Cube piece;
    std::uint64_t passed = 0;
    std::uint64_t last = 0;
    while (walk.Next(piece, passed)) {
      pieces.push_back(piece);
      EXPECT_GT(passed, last) << cells;
      last = passed;
    }
    EXPECT_LE(last, walk.total());
    ASSERT_EQ(pieces.size(), expected.size()) << cells;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].base, expected[i].base);
      EXPECT_EQ(pieces[i].level, expected[i].level);
    }
    EXPECT_FALSE(walk.Next(piece, passed));
  }
}

TEST(PieceWalkTest, CountsCoarselyWhereThePiecesAreTooManyAndStopsOnCancel) {
  // At 10^9 cells the octree has 31 levels, and more positions of the
  // pieces' level than 2^63: they are counted at a coarser level.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<mesh_internal::Grid> grid =
      mesh_internal::MakeGrid(shell, 1000000000);
  ASSERT_TRUE(grid.ok());
  ASSERT_GT(grid.value.top_level, mesh_internal::kPieceLevel + 21);
  std::atomic<bool> cancel{false};
  mesh_internal::PieceWalk walk(shell, grid.value, mesh_internal::kPieceLevel,
                                &cancel);
  EXPECT_EQ(walk.total(), std::uint64_t{1} << 63);
  mesh_internal::Cube piece;
  std::uint64_t passed = 0;
  std::uint64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(walk.Next(piece, passed));
    EXPECT_GE(passed, last);
    last = passed;
  }
  EXPECT_LT(last, walk.total());
  cancel = true;
  EXPECT_FALSE(walk.Next(piece, passed));
}

TEST(PieceWalkTest, WalkOrderFollowsTheWalkAndFindsTheLastPieceMeetingAKey) {
  // Every piece of small full octrees, in the recursion's order: their
  // WalkOrder counts them, and the last piece whose closed cube holds a
  // vertex's edge (or corner) is the one LastPieceMeeting names.
  for (const auto& [top, level] :
       std::initializer_list<std::pair<unsigned, unsigned>>{
           {5, 3}, {4, 2}, {3, 3}}) {
    std::vector<mesh_internal::Cube> pieces = {{{0, 0, 0}, top}};
    while (pieces[0].level > level) {
      std::vector<mesh_internal::Cube> children;
      for (const auto& cube : pieces) {
        for (int c = 0; c < 8; ++c) {
          children.push_back(mesh_internal::Child(cube, c));
        }
      }
      pieces = children;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      EXPECT_EQ(mesh_internal::WalkOrder(pieces[k]), k);
    }
    const std::int64_t side = std::int64_t{1} << (level - 1);  // leaf cubes
    const std::int64_t end = std::int64_t{1} << (top - 1);
    for (std::int64_t x = 0; x <= end; ++x) {
      for (std::int64_t y = 0; y <= end; ++y) {
        for (std::int64_t z = 0; z <= end; ++z) {
          for (unsigned kind = 0; kind < 4; ++kind) {
            const std::int64_t at[3] = {x, y, z};
            if (kind < 3 && at[kind] == end) continue;  // off the grid
            const mesh_internal::VertexKey key = mesh_internal::MakeKey(
                x, y, z, static_cast<mesh_internal::KeyKind>(kind));
            std::uint64_t last = 0;
            int meeting = 0;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
              bool meets = true;
              for (unsigned a = 0; a < 3; ++a) {
                const std::int64_t low = pieces[k].base[a] / 2;
                const std::int64_t high = at[a] + (a == kind ? 1 : 0);
                meets &= at[a] >= low && high <= low + side;
              }
              if (!meets) continue;
              ++meeting;
              last = k;
              if (mesh_internal::IsInner(key, pieces[k])) {
                EXPECT_EQ(meeting, 1) << "an inner vertex met twice";
              }
            }
            ASSERT_GT(meeting, 0);
            EXPECT_EQ(mesh_internal::LastPieceMeeting(key, level, top), last)
                << x << "," << y << "," << z << " kind " << kind << ", top "
                << top << ", level " << level;
          }
        }
      }
    }
  }
}

TEST(PipelineTest, NoByteBudgetAtAllStillFinishesInOrder) {
  // With a budget of 0 every piece but the next few in order waits for
  // those before it to be given; the pieces still all come, in order.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<mesh_internal::Grid> grid = mesh_internal::MakeGrid(shell, 200);
  ASSERT_TRUE(grid.ok());
  BytesSink expected;
  RunPipeline(shell, grid.value, 1, expected);
  EXPECT_GT(expected.taken, 50u);
  EXPECT_TRUE(expected.bytes == testing::SerialRecords(shell, grid.value));
  for (unsigned threads : {1u, 4u}) {
    BytesSink starved;
    RunPipeline(shell, grid.value, threads, starved, 0);
    EXPECT_TRUE(starved.bytes == expected.bytes) << threads << " threads";
  }
}

TEST(PipelineTest, SinkThatRefusesStopsEveryThread) {
  // Once the sink refuses a piece, no thread gives it another, and the
  // pipeline returns with the rest unmeshed.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<mesh_internal::Grid> grid = mesh_internal::MakeGrid(shell, 200);
  ASSERT_TRUE(grid.ok());
  for (unsigned threads : {1u, 4u}) {
    BytesSink sink(5);
    RunPipeline(shell, grid.value, threads, sink);
    EXPECT_EQ(sink.taken, 5u) << threads << " threads";
  }
}

TEST(PipelineTest, SmallWindowsGiveEachPieceOnceInOrder) {
  // A batch never reaches past the window, whatever runs ahead of it: each
  // piece is given once, in order, and no thread waits for a slot that was
  // moved past it. Run in a child, so that a hang fails the test.
  const Solid solid = testing::MostlyEmptyPieces();
  const Result<mesh_internal::Grid> grid = mesh_internal::MakeGrid(solid, 200);
  ASSERT_TRUE(grid.ok());
  const std::vector<std::uint8_t> expected =
      testing::SerialRecords(solid, grid.value);
  std::vector<mesh_internal::Cube> pieces;
  CollectPieces(solid, grid.value, {{0, 0, 0}, grid.value.top_level}, pieces);
  ASSERT_EQ(pieces.size(), 512u);
  ASSERT_FALSE(expected.empty());

  struct Case {
    unsigned threads;
    std::size_t window;
  };
  const Case cases[] = {{16, 2}, {8, 3}, {4, 4}, {16, 0}, {1, 2}, {2, 2}};
  for (const bool stalls : {false, true}) {
    for (const Case& c : cases) {
      const int status = testing::InChild([&] {
        alarm(120);
        BytesSink sink;
        // A sink that stalls lets the meshing threads fill the window and
        // wait on it, runs of empty pieces longer than the window among it.
        if (stalls) sink.stall = std::chrono::microseconds(500);
        RunPipeline(solid, grid.value, c.threads, sink,
                    mesh_internal::kMostBytesInFlight, c.window);
        return sink.taken == pieces.size() && sink.bytes == expected ? 0 : 1;
      });
      EXPECT_EQ(status, 0) << c.threads << " threads, a window of " << c.window
                           << (stalls ? ", a sink that stalls" : "")
                           << (status == 1 ? ": wrong records" : ": hung");
    }
  }
}

TEST(PipelineTest, MoreThreadsThanPiecesGiveTheSerialBytes) {
  // A sphere of 10 cells is one piece, a rounded box of 40 a few: most
  // threads find nothing to mesh and must still end.
  const Result<Solid> box = RoundedBox({2, 2, 2}, 0.5);
  ASSERT_TRUE(box.ok());
  for (const auto& [solid, cells] :
       {std::pair{Sphere(1), 10}, std::pair{box.value, 40}}) {
    const Result<mesh_internal::Grid> grid =
        mesh_internal::MakeGrid(solid, cells);
    ASSERT_TRUE(grid.ok());
    const std::vector<std::uint8_t> expected =
        testing::SerialRecords(solid, grid.value);
    for (const unsigned threads : {1u, 16u}) {
      BytesSink sink;
      sink.stall = std::chrono::microseconds(200);
      RunPipeline(solid, grid.value, threads, sink,
                  mesh_internal::kMostBytesInFlight, 2);
      EXPECT_TRUE(sink.bytes == expected)
          << cells << " cells, " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace dorvik
