// The exports with ExportOptions::simplify, as the files they write: the
// STL file closed and consistently oriented, with no facet of no area nor
// any that OpenSCAD's grid of 2^-20 would flatten or turn over, every
// vertex and centroid within the tolerance plus the mesh's own error of
// the surface, the 3MF package holding the same triangles; a failed step
// leaves the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mesh/grid.h"
#include "mesh/indexed_mesher.h"
#include "objects/box.h"
#include "simplify/piece_reducer.h"
#include "stl/export.h"
#include "stl/export_detail.h"
#include "tests/support/box_examples.h"
#include "tests/support/indexed_stl.h"
#include "tests/support/mesh_check.h"
#include "tests/support/package_reader.h"
#include "tests/support/previous_destination.h"
#include "tests/support/stl_file.h"
#include "threemf/export_3mf.h"

namespace dorvik {
namespace {

struct Case {
  const char* name;
  Solid (*solid)();
  std::int64_t cells;
  double tolerance;
  // The facets kept at most, as a share of the unsimplified file's.
  double most_kept;
};

Solid TaperedShell() {
  BoxParams p = testing::ExampleParams();
  p.Taper = 0.1;
  return BottomBox3D(p).value;
}
Solid TurnedHollowLid() {
  return TurnedOver(HollowTopBox3D(testing::SmallKitParams()).value);
}
Solid Ball() { return Sphere(20); }

const Case kCases[] = {
    {"tapered_shell", TaperedShell, 80, 0.01, 0.5},
    {"turned_hollow_lid", TurnedHollowLid, 80, 0.05, 0.3},
    {"ball_coplanar_only", Ball, 40, 0, 1},
};

class SimplifiedExportTest : public ::testing::TestWithParam<Case> {};

bool Near(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i] != b[i] && std::nextafter(a[i], b[i]) != b[i]) return false;
  }
  return true;
}

TEST_P(SimplifiedExportTest, FilesAreClosedAndWithinTolerance) {
  const Case& c = GetParam();
  const Solid solid = c.solid();
  testing::ScratchDir dir;
  ExportOptions options;
  options.progress = nullptr;
  const auto plain = ExportSTL(solid, c.cells, dir / "plain.stl", options);
  ASSERT_TRUE(plain.ok()) << plain.error->Text();

  std::vector<ExportProgress> calls;
  options.simplify = c.tolerance;
  options.on_progress = [&](const ExportProgress& p) {
    calls.push_back(p);
    return true;
  };
  const auto r = ExportSTL(solid, c.cells, dir / "out.stl", options);
  ASSERT_TRUE(r.ok()) << r.error->Text();
  ASSERT_FALSE(calls.empty());
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].done, calls[i - 1].done);
  }
  EXPECT_EQ(calls.back().done, calls.back().total);
  EXPECT_EQ(calls.back().facets, r.value.facets);

  const std::vector<std::uint8_t> bytes = testing::ReadBytes(dir / "out.stl");
  EXPECT_EQ(bytes.size(), r.value.bytes);
  const testing::MeshReport report =
      testing::CheckMesh(bytes.data(), bytes.size());
  EXPECT_TRUE(report.ok()) << report.Summary();
  EXPECT_EQ(report.count, r.value.facets);
  EXPECT_EQ(report.collapsed, 0u);
  EXPECT_LE(static_cast<double>(r.value.facets),
            c.most_kept * static_cast<double>(plain.value.facets));
  EXPECT_LT(r.value.facets, plain.value.facets);

  // The bound, against the error of the mesh it was simplified from.
  const mesh_internal::Grid grid =
      mesh_internal::MakeGrid(solid, c.cells).value;
  const Result<IndexedMesh> input =
      mesh_internal::MeshIndexed(solid, grid, "input", {});
  ASSERT_TRUE(input.ok());
  const testing::FieldError own =
      testing::MeasureFieldError(input.value, solid);
  const IndexedMesh out = testing::WeldStl(bytes.data(), bytes.size());
  ASSERT_EQ(out.triangles.size(), r.value.facets);
  EXPECT_EQ(testing::CountFlatFacets(out), 0u);
  EXPECT_EQ(testing::CountSpoiltOnGrid(out, 0x1p-20), 0u);
  const testing::FieldError error = testing::MeasureFieldError(out, solid);
  const double bound = c.tolerance + std::max(own.vertices, own.centroids);
  EXPECT_LE(error.vertices, bound);
  EXPECT_LE(error.centroids, bound);

  // The package holds the same triangles, in the same order.
  const auto package =
      Export3MF({{c.name, solid}}, c.cells, dir / "out.3mf", options);
  ASSERT_TRUE(package.ok()) << package.error->Text();
  EXPECT_EQ(package.value.facets, r.value.facets);
  EXPECT_EQ(calls.back().done, calls.back().total);
  EXPECT_EQ(calls.back().facets, r.value.facets);
  const testing::PackageReport read =
      testing::Read3mf(dir / "out.3mf", dir / "dump");
  ASSERT_TRUE(read.problems.empty()) << read.text;
  ASSERT_EQ(read.objects.size(), 1u);
  const testing::PackageObject& o = read.objects[0];
  EXPECT_EQ(o.name, c.name);
  EXPECT_EQ(o.vertices, out.vertices.size());
  EXPECT_EQ(o.unused + o.repeated + o.bad, 0u);
  const auto dumped = testing::ReadDump(dir / "dump", o.id);
  const testing::StlFile stl = testing::ReadStl(dir / "out.stl");
  ASSERT_EQ(dumped.size(), stl.records.size());
  for (std::size_t t = 0; t < dumped.size(); ++t) {
    for (std::size_t v = 0; v < 3; ++v) {
      ASSERT_TRUE(Near(dumped[t][v], stl.records[t].vertex[v])) << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, SimplifiedExportTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The indexed mesh the simplified exports start from: the export's facets
// (less those of no area), each vertex once, closed, and the same for one
// thread, a few, and more threads than the grid has pieces, and for pieces
// of any size.
TEST(IndexedMesherTest, TheExportsFacetsWithSharedVerticesForAnyThreads) {
  const Solid solid = TurnedHollowLid();
  const mesh_internal::Grid grid = mesh_internal::MakeGrid(solid, 60).value;
  testing::ScratchDir dir;
  ASSERT_TRUE(
      ExportSTL(solid, 60, dir / "plain.stl", {.progress = nullptr}).ok());
  const std::vector<std::uint8_t> plain = testing::ReadBytes(dir / "plain.stl");
  const testing::MeshReport exported =
      testing::CheckMesh(plain.data(), plain.size());
  const Result<IndexedMesh> one =
      mesh_internal::MeshIndexed(solid, grid, "lid", {.threads = 1});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value.name, "lid");
  EXPECT_EQ(one.value.triangles.size(), exported.records - exported.collapsed);
  const std::vector<std::uint8_t> bytes = testing::StlBytes(one.value);
  const testing::MeshReport report =
      testing::CheckMesh(bytes.data(), bytes.size());
  EXPECT_TRUE(report.ok()) << report.Summary();
  EXPECT_EQ(report.vertices, one.value.vertices.size());
  for (const unsigned threads : {2u, 64u}) {
    const Result<IndexedMesh> many =
        mesh_internal::MeshIndexed(solid, grid, "lid", {.threads = threads});
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many.value.vertices, one.value.vertices) << threads;
    EXPECT_EQ(many.value.triangles, one.value.triangles) << threads;
  }
  // Pieces of another size give the same facets, in the same order, but
  // for the vertices' numbers.
  auto corners = [](const IndexedMesh& mesh) {
    std::vector<std::array<std::array<float, 3>, 3>> all;
    for (const auto& t : mesh.triangles) {
      all.push_back(
          {mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]});
    }
    return all;
  };
  for (const unsigned level : {4u, 7u}) {
    const Result<IndexedMesh> other = mesh_internal::MeshIndexed(
        solid, grid, "lid", {.threads = 3, .piece_level = level});
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(corners(other.value), corners(one.value)) << level;
    EXPECT_EQ(other.value.vertices.size(), one.value.vertices.size()) << level;
  }
}

// A reducer that keeps only a piece's facets with a corner held, and notes
// which pieces use each vertex held and which use it not held.
class RimOnly final : public simplify_internal::PieceReducer {
 public:
  using Point = std::array<float, 3>;
  struct Seen {
    std::mutex mutex;
    std::map<Point, std::pair<int, int>> uses;  // pieces: held, not held
    std::vector<std::array<Point, 3>> kept;     // in the order reduced
  };
  explicit RimOnly(Seen& seen) : seen_(seen) {}

  void Reduce(std::span<const Point> at, std::span<const std::uint8_t> held,
              std::vector<std::array<std::uint32_t, 3>>& triangles) override {
    std::vector<std::uint8_t> used(at.size(), 0);
    std::vector<std::array<std::uint32_t, 3>> rim;
    for (const auto& t : triangles) {
      for (const std::uint32_t v : t) used[v] = 1;
      if (held[t[0]] != 0 || held[t[1]] != 0 || held[t[2]] != 0) {
        rim.push_back(t);
      }
    }
    const std::lock_guard<std::mutex> lock(seen_.mutex);
    for (std::size_t v = 0; v < at.size(); ++v) {
      if (used[v] == 0) continue;
      auto& [as_held, as_free] = seen_.uses[at[v]];
      ++(held[v] != 0 ? as_held : as_free);
    }
    for (const auto& t : rim)
      seen_.kept.push_back({at[t[0]], at[t[1]], at[t[2]]});
    triangles = std::move(rim);
  }

 private:
  Seen& seen_;
};

// Pieces reduced as they are meshed: each reducer sees the vertices that
// other pieces use too held, and only those; the mesh is made of the
// facets they leave, in the pieces' order, without the inner vertices
// those no longer name; and it is the same for any number of threads.
TEST(IndexedMesherTest, PiecesReducedAsTheyAreMeshed) {
  const Solid solid = TurnedHollowLid();
  const mesh_internal::Grid grid = mesh_internal::MakeGrid(solid, 60).value;
  IndexedMesh one;
  for (const unsigned threads : {1u, 4u, 64u}) {
    RimOnly::Seen seen;
    const Result<IndexedMesh> mesh = mesh_internal::MeshIndexed(
        solid, grid, "lid",
        {.threads = threads,
         .reducers = [&seen] { return std::make_unique<RimOnly>(seen); },
         .piece_level = 4});
    ASSERT_TRUE(mesh.ok());
    if (threads > 1) {
      EXPECT_EQ(mesh.value.vertices, one.vertices) << threads;
      EXPECT_EQ(mesh.value.triangles, one.triangles) << threads;
      continue;
    }
    one = mesh.value;
    std::size_t held = 0;
    std::size_t free = 0;
    for (const auto& [at, uses] : seen.uses) {
      if (uses.first + uses.second > 1) {
        EXPECT_EQ(uses.second, 0);
      }
      held += uses.first > 0 ? 1 : 0;
      free += uses.second > 0 ? 1 : 0;
    }
    EXPECT_GT(held, 1000u);
    EXPECT_GT(free, 1000u);
    // One thread reduces the pieces in their order.
    ASSERT_EQ(one.triangles.size(), seen.kept.size());
    std::vector<std::uint8_t> used(one.vertices.size(), 0);
    for (std::size_t f = 0; f < one.triangles.size(); ++f) {
      const auto& t = one.triangles[f];
      const std::array<RimOnly::Point, 3> corners{
          one.vertices[t[0]], one.vertices[t[1]], one.vertices[t[2]]};
      EXPECT_EQ(corners, seen.kept[f]) << f;
      for (const std::uint32_t v : t) used[v] = 1;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), 1),
              static_cast<std::ptrdiff_t>(one.vertices.size()));
  }
}

using SimplifiedExportFailureTest = testing::PreviousDestinationTest;

// A tolerance the export may not take, and a rename that fails once the
// simplified file is whole: the old file stays.
TEST_F(SimplifiedExportFailureTest, LeavesTheOldFile) {
  const Solid ball = Sphere(20);
  for (const double bad : {-0.5, double{NAN}, double{INFINITY}}) {
    const auto r =
        ExportSTL(ball, 20, dest, {.progress = nullptr, .simplify = bad});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error->Text().find("export " + dest +
                                   ": the simplification's tolerance "),
              std::string::npos)
        << r.error->Text();
  }
  stl_internal::ExportHooks hooks;
  hooks.fail = [](const std::string& step) {
    return step == "rename" ? EACCES : 0;
  };
  const auto r = stl_internal::Export(
      ball, 20, dest, {.progress = nullptr, .simplify = 0.01}, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "rename " + dest + ": permission denied");
  ExpectUntouched();
}

}  // namespace
}  // namespace dorvik
