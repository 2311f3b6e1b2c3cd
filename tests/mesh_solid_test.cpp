#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::ReadStl;
using testing::ScratchDir;
using testing::StlFile;

// The facets of the STL file of `solid`, as the export writes them.
StlFile ExportedFacets(const Solid& solid, long long cells,
                       std::optional<double> simplify) {
  ScratchDir dir;
  const auto r =
      ExportSTL(solid, cells, dir / "part.stl",
                {.threads = 1, .progress = nullptr, .simplify = simplify});
  EXPECT_TRUE(r.ok()) << r.error->Text();
  return ReadStl(dir / "part.stl");
}

// The corners given, three a facet, whose bits are not the STL records'.
std::size_t CornersUnlike(const std::vector<std::array<float, 3>>& corners,
                          const StlFile& stl) {
  if (corners.size() != 3 * stl.records.size()) return corners.size() + 1;
  std::size_t unlike = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const auto& want = stl.records[i / 3].vertex[i % 3];
    bool same = true;
    for (std::size_t j = 0; j < 3; ++j) {
      same = same && std::bit_cast<std::uint32_t>(corners[i][j]) ==
                         std::bit_cast<std::uint32_t>(want[j]);
    }
    unlike += same ? 0 : 1;
  }
  return unlike;
}

// Keeps every piece's corners and vertices, in order.
class KeepingSink final : public MeshSink {
 public:
  bool Take(const MeshPiece& piece) override {
    ++pieces;
    corners.insert(corners.end(), piece.corners.begin(), piece.corners.end());
    vertices.insert(vertices.end(), piece.vertices.begin(),
                    piece.vertices.end());
    return pieces < stop_at;
  }
  std::size_t pieces = 0;
  std::size_t stop_at = SIZE_MAX;
  std::vector<std::array<float, 3>> corners;
  std::vector<std::uint64_t> vertices;
};

// The mesh, whole or in pieces, is the STL file's facets in the file's
// order with the same bits, for one, three and every thread, plain and
// simplified. Each vertex is listed once, a triangle's three differ, and a
// vertex's coordinates are those of its first corner: at the worked
// example's 300 cells that is every corner's own bits.
TEST(MeshSolidTest, TheFacetsOfTheStlFileInItsOrder) {
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  struct Case {
    const char* name;
    Solid solid;
    long long cells;
    std::optional<double> simplify;
  };
  const Case cases[] = {
      {"worked example", shell, 300, std::nullopt},
      {"simplified shell", shell, 120, 0.01},
      {"simplified sphere", Sphere(10), 60, 0.05},
      {"sphere", Sphere(1), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    const StlFile stl = ExportedFacets(c.solid, c.cells, c.simplify);
    ASSERT_GT(stl.records.size(), 0u) << c.name;
    for (const unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", " << threads << " threads");
      const MeshOptions options{.threads = threads, .simplify = c.simplify};
      const Result<IndexedMesh> mesh = MeshSolid(c.solid, c.cells, options);
      ASSERT_TRUE(mesh.ok()) << mesh.error->Text();
      const IndexedMesh& m = mesh.value;
      std::vector<std::array<float, 3>> corners;
      std::size_t repeated = 0;
      for (const auto& t : m.triangles) {
        repeated += t[0] == t[1] || t[1] == t[2] || t[0] == t[2] ? 1 : 0;
        for (const std::uint32_t v : t) corners.push_back(m.vertices.at(v));
      }
      EXPECT_EQ(repeated, 0u);
      EXPECT_EQ(m.triangles.size(), stl.records.size());
      EXPECT_EQ(CornersUnlike(corners, stl), 0u);
      // Each vertex once: no two listed where the same one is named.
      std::set<std::array<float, 3>> places(m.vertices.begin(),
                                            m.vertices.end());
      EXPECT_EQ(places.size(), m.vertices.size());

      KeepingSink sink;
      const Result<MeshSolidStats> streamed =
          MeshSolidPieces(c.solid, c.cells, sink, options);
      ASSERT_TRUE(streamed.ok()) << streamed.error->Text();
      EXPECT_EQ(streamed.value.facets, stl.records.size());
      EXPECT_EQ(CornersUnlike(sink.corners, stl), 0u);
      EXPECT_EQ(
          std::set<std::uint64_t>(sink.vertices.begin(), sink.vertices.end())
              .size(),
          m.vertices.size());
    }
  }
}

// The progress rises, one call at a time, to the total, the last with
// every facet; false from any call, even the last, the cancel flag, or a
// sink that stops, fails the meshing with "cancelled", as in the export.
TEST(MeshSolidTest, ProgressAndCancelAsTheExportHasThem) {
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  for (const std::optional<double> simplify :
       {std::optional<double>{}, std::optional<double>{0.01}}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads"
                                        << (simplify ? ", simplified" : ""));
      std::vector<MeshProgress> calls;
      std::atomic<int> inside{0};
      MeshOptions options{.threads = threads, .simplify = simplify};
      options.on_progress = [&](const MeshProgress& p) {
        EXPECT_EQ(inside.fetch_add(1), 0) << "two calls at once";
        calls.push_back(p);
        inside.fetch_sub(1);
        return true;
      };
      const Result<IndexedMesh> mesh = MeshSolid(shell, 300, options);
      ASSERT_TRUE(mesh.ok());
      // Simplified, the pieces are larger and the last call comes after
      // the simplification: fewer calls.
      ASSERT_GT(calls.size(), simplify ? 1u : 3u);
      for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].done, calls[i - 1].done);
        // Simplified, the facets meshed until the last call, which counts
        // those left.
        if (!simplify || i + 1 < calls.size()) {
          EXPECT_GE(calls[i].facets, calls[i - 1].facets);
        }
        EXPECT_LT(calls[i - 1].done, calls[i - 1].total);
      }
      EXPECT_EQ(calls.back().done, calls.back().total);
      EXPECT_EQ(calls.back().facets, mesh.value.triangles.size());

      for (const bool at_the_end : {false, true}) {
        if (simplify && !at_the_end) continue;
        int seen = 0;
        options.on_progress = [&](const MeshProgress& p) {
          ++seen;
          return at_the_end ? p.done < p.total : seen < 3;
        };
        const Result<IndexedMesh> cancelled = MeshSolid(shell, 300, options);
        ASSERT_FALSE(cancelled.ok());
        EXPECT_EQ(cancelled.error->Text(), "cancelled");
        if (!at_the_end) {
          EXPECT_EQ(seen, 3);
        }
      }
      options.on_progress = nullptr;
      const std::atomic<bool> cancel{true};
      options.cancel = &cancel;
      const Result<IndexedMesh> flagged = MeshSolid(shell, 300, options);
      ASSERT_FALSE(flagged.ok());
      EXPECT_EQ(flagged.error->Text(), "cancelled");
      options.cancel = nullptr;

      KeepingSink sink;
      sink.stop_at = 1;
      const auto stopped = MeshSolidPieces(shell, 300, sink, options);
      ASSERT_FALSE(stopped.ok());
      EXPECT_EQ(stopped.error->Text(), "cancelled");
      EXPECT_EQ(sink.pieces, 1u);
    }
  }
}

// What cannot be meshed fails with the export's reason, before anything
// is handed on.
TEST(MeshSolidTest, RefusedAsTheExportRefuses) {
  struct Case {
    const char* name;
    long long cells;
    std::optional<double> simplify;
  };
  const Case cases[] = {
      {"no cells", 0, std::nullopt},
      {"a negative tolerance", 20, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto exported =
        ExportSTL(Sphere(1), c.cells, dir / "out.stl",
                  {.threads = 1, .progress = nullptr, .simplify = c.simplify});
    ASSERT_FALSE(exported.ok());
    KeepingSink sink;
    const MeshOptions options{.simplify = c.simplify};
    const auto streamed = MeshSolidPieces(Sphere(1), c.cells, sink, options);
    const auto mesh = MeshSolid(Sphere(1), c.cells, options);
    ASSERT_FALSE(streamed.ok());
    ASSERT_FALSE(mesh.ok());
    const std::string prefix = "export " + (dir / "out.stl") + ": ";
    EXPECT_EQ(prefix + streamed.error->Text(), exported.error->Text());
    EXPECT_EQ(prefix + mesh.error->Text(), exported.error->Text());
    EXPECT_EQ(sink.pieces, 0u);
  }
}

}  // namespace
}  // namespace dorvik
