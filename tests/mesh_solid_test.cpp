#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/serial_walk.h"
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

// A facet as the test's encoders write it: 60 bytes, so that the records
// of a piece run across the chunks of its bytes.
struct FacetRecord {
  std::array<float, 9> at;
  std::array<std::uint64_t, 3> vertices;
};

class KeepingStage;

// Writes each facet of its pieces as a record, and checks that it is
// called from one thread, one piece at a time.
class KeepingEncoder final : public MeshEncoder {
 public:
  explicit KeepingEncoder(const KeepingStage& stage) : stage_(stage) {}
  void Begin(const MeshPieceInfo& piece, MeshBytes& out) override;
  void Take(std::span<const MeshFacet> facets,
            std::span<const MeshFacetVertices> vertices) override;
  bool End() override;

 private:
  void OnItsThread() {
    if (thread_ == std::thread::id()) thread_ = std::this_thread::get_id();
    EXPECT_EQ(thread_, std::this_thread::get_id()) << "an encoder shared";
  }

  const KeepingStage& stage_;
  std::thread::id thread_;
  MeshBytes* out_ = nullptr;
  std::uint64_t index_ = 0;
  std::uint64_t facets_ = 0;
};

// Keeps the pieces' records in order, and checks what the stage is told:
// each piece once, in order, one call at a time, with the bytes its
// encoder wrote; nothing after it stopped the meshing.
class KeepingStage final : public MeshStage {
 public:
  std::unique_ptr<MeshEncoder> MakeEncoder() override {
    EXPECT_EQ(std::this_thread::get_id(), caller_);
    ++encoders;
    return std::make_unique<KeepingEncoder>(*this);
  }

  bool Take(const EncodedMeshPiece& piece) override {
    EXPECT_EQ(inside_.fetch_add(1), 0) << "two calls at once";
    EXPECT_FALSE(stopped_) << "a piece after the stage stopped";
    EXPECT_EQ(piece.index, taken);
    EXPECT_EQ(piece.bytes.size(), piece.facets * sizeof(FacetRecord));
    std::size_t in_chunks = 0;
    for (std::size_t c = 0; c < piece.bytes.chunks(); ++c) {
      const std::span<const std::uint8_t> chunk = piece.bytes.chunk(c);
      bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
      in_chunks += chunk.size();
    }
    EXPECT_EQ(in_chunks, piece.bytes.size());
    facets += piece.facets;
    ++taken;
    stopped_ = taken == stop_taking_at;
    inside_.fetch_sub(1);
    return !stopped_;
  }

  bool Flush(const MeshProgress& progress) override {
    EXPECT_EQ(inside_.fetch_add(1), 0) << "two calls at once";
    EXPECT_FALSE(stopped_) << "a flush after the stage stopped";
    EXPECT_GE(progress.done, last_.done);
    EXPECT_LE(progress.done, progress.total);
    EXPECT_EQ(progress.facets, facets);
    last_ = progress;
    ++flushes;
    stopped_ = flushes == stop_flushing_at;
    inside_.fetch_sub(1);
    return !stopped_;
  }

  // The pieces' facets as MeshSolid numbers them: each vertex once, in the
  // order the facets first name it, at its first corner.
  IndexedMesh Indexed() const {
    IndexedMesh mesh;
    std::map<std::uint64_t, std::uint32_t> numbers;
    for (std::size_t at = 0; at + sizeof(FacetRecord) <= bytes_.size();
         at += sizeof(FacetRecord)) {
      FacetRecord r;
      std::memcpy(&r, bytes_.data() + at, sizeof r);
      std::array<std::uint32_t, 3> t{};
      for (std::size_t k = 0; k < 3; ++k) {
        const auto next = static_cast<std::uint32_t>(mesh.vertices.size());
        const auto [it, added] = numbers.emplace(r.vertices[k], next);
        if (added) {
          mesh.vertices.push_back(
              {r.at[3 * k], r.at[3 * k + 1], r.at[3 * k + 2]});
        }
        t[k] = it->second;
      }
      mesh.triangles.push_back(t);
    }
    return mesh;
  }

  std::uint64_t stop_taking_at = 0;    // the pieces taken before it stops
  std::uint64_t stop_flushing_at = 0;  // the flushes made before it stops
  std::uint64_t stop_encoding_at = UINT64_MAX;  // the piece whose End stops
  std::uint64_t throw_at = UINT64_MAX;          // the piece whose Begin throws
  unsigned encoders = 0;
  std::uint64_t taken = 0;
  std::uint64_t flushes = 0;
  std::uint64_t facets = 0;

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<int> inside_{0};
  bool stopped_ = false;
  MeshProgress last_;
  std::vector<std::uint8_t> bytes_;
};

void KeepingEncoder::Begin(const MeshPieceInfo& piece, MeshBytes& out) {
  OnItsThread();
  EXPECT_EQ(out_, nullptr) << "a piece begun before the last ended";
  EXPECT_EQ(out.size(), 0u);
  EXPECT_GE(piece.side, 1);
  out_ = &out;
  index_ = piece.index;
  facets_ = 0;
  if (piece.index == stage_.throw_at) throw std::runtime_error("thrown");
}

void KeepingEncoder::Take(std::span<const MeshFacet> facets,
                          std::span<const MeshFacetVertices> vertices) {
  OnItsThread();
  ASSERT_NE(out_, nullptr);
  ASSERT_EQ(vertices.size(), facets.size());
  for (std::size_t i = 0; i < facets.size(); ++i) {
    const MeshFacet& f = facets[i];
    const FacetRecord r{{static_cast<float>(f.a.x), static_cast<float>(f.a.y),
                         static_cast<float>(f.a.z), static_cast<float>(f.b.x),
                         static_cast<float>(f.b.y), static_cast<float>(f.b.z),
                         static_cast<float>(f.c.x), static_cast<float>(f.c.y),
                         static_cast<float>(f.c.z)},
                        {vertices[i].a, vertices[i].b, vertices[i].c}};
    out_->Write(&r, sizeof r);
  }
  facets_ += facets.size();
  EXPECT_EQ(out_->size(), facets_ * sizeof(FacetRecord));
}

bool KeepingEncoder::End() {
  OnItsThread();
  out_ = nullptr;
  return index_ != stage_.stop_encoding_at;
}

// `mesh` with its vertices renumbered in the order its triangles first
// name them, as MeshSolid numbers a mesh that is not simplified.
IndexedMesh InFirstOrder(const IndexedMesh& mesh) {
  IndexedMesh out;
  std::vector<std::uint32_t> numbers(mesh.vertices.size(), UINT32_MAX);
  for (const auto& t : mesh.triangles) {
    std::array<std::uint32_t, 3> u{};
    for (std::size_t k = 0; k < 3; ++k) {
      if (numbers[t[k]] == UINT32_MAX) {
        numbers[t[k]] = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[t[k]]);
      }
      u[k] = numbers[t[k]];
    }
    out.triangles.push_back(u);
  }
  return out;
}

// The stage's pieces, encoded on the meshing threads and taken in order,
// are MeshSolid's triangles with the same bits, for one, three and more
// threads than the mesh has pieces, and simplified: every piece is taken
// once, the empty ones too, and each thread has an encoder of its own,
// made on the calling thread.
TEST(MeshStageTest, TheTrianglesOfMeshSolid) {
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const Result<Solid> box = RoundedBox({2, 2, 2}, 0.5);
  ASSERT_TRUE(box.ok());
  struct Case {
    const char* name;
    Solid solid;
    long long cells;
    std::optional<double> simplify;
    std::uint64_t pieces;  // 0: not checked
  };
  const Case cases[] = {
      {"worked example", shell, 300, std::nullopt, 0},
      {"one piece", Sphere(1), 10, std::nullopt, 1},
      {"a few pieces", box.value, 40, std::nullopt, 0},
      {"mostly empty pieces", testing::MostlyEmptyPieces(), 200, std::nullopt,
       512},
      {"simplified", shell, 120, 0.01, 1},
  };
  for (const Case& c : cases) {
    Result<IndexedMesh> want =
        MeshSolid(c.solid, c.cells, {.threads = 1, .simplify = c.simplify});
    ASSERT_TRUE(want.ok()) << c.name;
    // A simplified mesh's vertices are its own numbers: the stage's too.
    want.value = InFirstOrder(want.value);
    ASSERT_GT(want.value.triangles.size(), 0u) << c.name;
    for (const unsigned threads : {1u, 3u, 64u}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", " << threads << " threads");
      KeepingStage stage;
      const Result<MeshSolidStats> made =
          MeshSolidPieces(c.solid, c.cells, stage,
                          {.threads = threads, .simplify = c.simplify});
      ASSERT_TRUE(made.ok()) << made.error->Text();
      const IndexedMesh got = stage.Indexed();
      EXPECT_EQ(made.value.facets, want.value.triangles.size());
      EXPECT_EQ(stage.facets, want.value.triangles.size());
      EXPECT_TRUE(got.triangles == want.value.triangles);
      ASSERT_EQ(got.vertices.size(), want.value.vertices.size());
      EXPECT_EQ(std::memcmp(got.vertices.data(), want.value.vertices.data(),
                            got.vertices.size() * sizeof(got.vertices[0])),
                0);
      if (c.pieces != 0) {
        EXPECT_EQ(stage.taken, c.pieces);
      }
      EXPECT_GE(stage.encoders, 1u);
      EXPECT_LE(stage.encoders, threads);
      EXPECT_GE(stage.flushes, 1u);
    }
  }
}

// A false from an encoder's End(), from Take() or from Flush() stops the
// meshing, which fails with "cancelled" and hands on nothing after the
// stage stopped it; what an encoder throws fails it with what it says.
TEST(MeshStageTest, StoppedByAnEncoderOrTheStage) {
  const Solid solid = testing::MostlyEmptyPieces();
  for (const unsigned threads : {1u, 4u}) {
    struct Case {
      const char* name;
      std::uint64_t stop_taking_at = 0;
      std::uint64_t stop_flushing_at = 0;
      std::uint64_t stop_encoding_at = UINT64_MAX;
      std::uint64_t throw_at = UINT64_MAX;
      const char* error = "cancelled";
    };
    const Case cases[] = {
        {.name = "an encoder's End", .stop_encoding_at = 5},
        {.name = "an encoder's first End", .stop_encoding_at = 0},
        {.name = "Take", .stop_taking_at = 3},
        {.name = "Flush", .stop_flushing_at = 1},
        {.name = "a throw", .throw_at = 7, .error = "thrown"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", " << threads << " threads");
      KeepingStage stage;
      stage.stop_taking_at = c.stop_taking_at;
      stage.stop_flushing_at = c.stop_flushing_at;
      stage.stop_encoding_at = c.stop_encoding_at;
      stage.throw_at = c.throw_at;
      const Result<MeshSolidStats> made =
          MeshSolidPieces(solid, 200, stage, {.threads = threads});
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error->Text(), c.error);
      EXPECT_LT(stage.taken, 512u);
      if (c.stop_taking_at != 0) {
        EXPECT_EQ(stage.taken, c.stop_taking_at);
      }
      if (c.stop_flushing_at != 0) {
        EXPECT_EQ(stage.flushes, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace dorvik
