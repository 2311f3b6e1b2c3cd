#include "simplify/simplify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "mesh/grid.h"
#include "mesh/indexed_mesher.h"
#include "objects/box.h"
#include "simplify/piece_simplifier.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/indexed_stl.h"
#include "tests/support/mesh_check.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::FieldError;
using testing::FindCrossings;
using testing::MeasureFieldError;
using testing::StlBytes;
using testing::WeldStl;
using Corners = std::array<std::array<float, 3>, 3>;

// The export of `solid` at `cells` cells, welded.
IndexedMesh MeshOf(const Solid& solid, std::int64_t cells) {
  testing::ScratchDir dir;
  ExportOptions options;
  options.progress = nullptr;
  const auto exported = ExportSTL(solid, cells, dir / "in.stl", options);
  EXPECT_TRUE(exported.ok()) << exported.error->Text();
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(dir / "in.stl");
  return WeldStl(bytes.data(), bytes.size());
}

Solid Part(Result<Solid> (*make)(const BoxParams&), const BoxParams& p) {
  const Result<Solid> part = make(p);
  EXPECT_TRUE(part.ok());
  return part.value;
}

Solid Shell(double taper) {
  BoxParams p = testing::ExampleParams();
  p.Taper = taper;
  const Result<Solid> shell = BottomBox3D(p);
  EXPECT_TRUE(shell.ok());
  return shell.value;
}

Corners CornersOf(const IndexedMesh& mesh,
                  const std::array<std::uint32_t, 3>& t) {
  return {mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]};
}

// Each facet as its corners, turned to start at the least, so that a facet
// kept as it was is found whatever its vertices' numbers.
std::set<Corners> FacetSet(const IndexedMesh& mesh) {
  std::set<Corners> facets;
  for (const auto& t : mesh.triangles) {
    Corners c = CornersOf(mesh, t);
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    facets.insert(c);
  }
  return facets;
}

Solid ExampleShell() { return Shell(0); }
Solid TaperedShell() { return Shell(0.1); }
Solid ExampleLid() { return Part(TopBox3D, testing::ExampleParams()); }
Solid SmallHollowBottom() {
  return Part(HollowBottomBox3D, testing::SmallKitParams());
}
Solid TaperedHollowLid() {
  return Part(HollowTopBox3D, testing::TaperedKitParams());
}
Solid Ball() { return Sphere(10); }
// Six walls, each in one plane, off the origin so that no wall's place is
// a round number.
Solid Cuboid() {
  const Result<Solid> block = RoundedBox({30.3, 20.7, 10.1}, 0);
  EXPECT_TRUE(block.ok());
  return Transform(block.value, TranslationMatrix({3.1, -1.7, 0.9}));
}

struct Case {
  const char* name;
  Solid (*solid)();
  std::int64_t cells;
  double tolerance;
  double most_kept;  // the largest share of the facets the result may keep
};

// The example shell, a tapered one, the kit's parts and a sphere, each a
// test of its own so that they run side by side.
const Case kCases[] = {
    {"ExampleShell", ExampleShell, 100, 0.01, 0.1},
    {"TaperedShell", TaperedShell, 100, 0.01, 0.1},
    {"ExampleShellNoTolerance", ExampleShell, 60, 0, 0.5},
    {"ExampleLid", ExampleLid, 100, 0.01, 0.1},
    {"SmallKitHollowBottom", SmallHollowBottom, 100, 0.01, 0.35},
    {"TaperedKitHollowLid", TaperedHollowLid, 100, 0.01, 0.25},
    {"Sphere", Ball, 60, 0.01, 0.4},
    {"SphereCoarseTolerance", Ball, 60, 0.2, 0.1},
    {"CuboidNoTolerance", Cuboid, 60, 0, 0.07},
};

class SimplifiedTest : public ::testing::TestWithParam<Case> {};

// Closed and oriented by the mesh checker's rules, no facet of no area,
// none that OpenSCAD's grid of 2^-20 would flatten or turn over, and none
// crossing another, every vertex one of the input's and every vertex
// and centroid within the tolerance plus the input's own error of the surface.
void ExpectSimplifiedWell(const Case& c, const Solid& solid,
                          const IndexedMesh& mesh, const IndexedMesh& out,
                          const SimplifyStats& stats) {
  EXPECT_EQ(stats.facets_after, out.triangles.size());
  EXPECT_LE(static_cast<double>(out.triangles.size()),
            c.most_kept * static_cast<double>(mesh.triangles.size()));

  const std::vector<std::uint8_t> bytes = StlBytes(out);
  const testing::MeshReport report =
      testing::CheckMesh(bytes.data(), bytes.size());
  EXPECT_TRUE(report.ok()) << report.Summary();
  EXPECT_EQ(report.vertices, out.vertices.size());
  EXPECT_EQ(report.collapsed, 0u);
  EXPECT_EQ(testing::CountFlatFacets(out), 0u);
  EXPECT_EQ(testing::CountSpoiltOnGrid(out, 0x1p-20), 0u);

  const auto crossings = FindCrossings(out);
  EXPECT_TRUE(crossings.empty())
      << crossings.size() << " crossings, the first facets "
      << crossings[0].first << " and " << crossings[0].second;

  const std::set<std::array<float, 3>> inputs(mesh.vertices.begin(),
                                              mesh.vertices.end());
  for (const auto& p : out.vertices) ASSERT_TRUE(inputs.count(p) == 1);

  const FieldError own = MeasureFieldError(mesh, solid);
  const FieldError error = MeasureFieldError(out, solid);
  const double bound = c.tolerance + std::max(own.vertices, own.centroids);
  EXPECT_EQ(stats.surface_error, std::max(own.vertices, own.centroids));
  EXPECT_LE(error.vertices, bound);
  EXPECT_LE(error.centroids, bound);
}

TEST_P(SimplifiedTest, IsClosedUncrossedAndWithinTolerance) {
  const Case& c = GetParam();
  const Solid solid = c.solid();
  const IndexedMesh mesh = MeshOf(solid, c.cells);
  ASSERT_TRUE(FindCrossings(mesh).empty());
  SimplifyStats stats;
  const Result<IndexedMesh> reduced =
      Simplify(mesh, solid, {.tolerance = c.tolerance, .threads = 4}, &stats);
  ASSERT_TRUE(reduced.ok()) << reduced.error->Text();
  EXPECT_EQ(stats.facets_before, mesh.triangles.size());
  ExpectSimplifiedWell(c, solid, mesh, reduced.value, stats);
}

// The same when the first pass is made on the mesher's pieces, each as it
// is meshed, and the others over the mesh they make: pieces of 32 steps,
// so that even a coarse part has many, and their seams are many. One
// thread and several give the same mesh.
TEST_P(SimplifiedTest, IsTheSameWhenSimplifiedAsItIsMeshed) {
  const Case& c = GetParam();
  const Solid solid = c.solid();
  const mesh_internal::Grid grid =
      mesh_internal::MakeGrid(solid, c.cells).value;
  const Result<IndexedMesh> mesh =
      mesh_internal::MeshIndexed(solid, grid, "part", {.threads = 4});
  ASSERT_TRUE(mesh.ok());
  IndexedMesh first;
  for (const unsigned threads : {1u, 5u}) {
    simplify_internal::PieceSimplification pieces(
        solid, c.tolerance,
        1e-6 * grid.resolution * static_cast<double>(c.cells));
    mesh_internal::IndexedMeshStats meshed;
    const Result<IndexedMesh> in = mesh_internal::MeshIndexed(
        solid, grid, "part",
        {.threads = threads,
         .reducers = [&pieces] { return pieces.Reducer(); },
         .piece_level = 5},
        &meshed);
    ASSERT_TRUE(in.ok());
    EXPECT_LT(in.value.triangles.size(), mesh.value.triangles.size());
    EXPECT_EQ(meshed.piece_side, 32 * grid.step);
    SimplifyStats stats;
    const Result<IndexedMesh> out = simplify_internal::Simplify(
        "part", {in.value.vertices, in.value.triangles}, solid,
        {.tolerance = c.tolerance, .threads = threads},
        pieces.Done(grid.origin, meshed.piece_side), &stats);
    ASSERT_TRUE(out.ok()) << out.error->Text();
    EXPECT_EQ(stats.facets_before, in.value.triangles.size());
    ExpectSimplifiedWell(c, solid, mesh.value, out.value, stats);
    if (threads == 1) {
      first = out.value;
    } else {
      EXPECT_EQ(out.value.vertices, first.vertices);
      EXPECT_EQ(out.value.triangles, first.triangles);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, SimplifiedTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The regions and their order depend on the mesh alone: one thread, a
// few, and more threads than regions give the same mesh.
TEST(SimplifyTest, SameResultForAnyThreadCount) {
  const Solid shell = Shell(0.1);
  const IndexedMesh mesh = MeshOf(shell, 48);
  const Result<IndexedMesh> one =
      Simplify(mesh, shell, {.tolerance = 0.01, .threads = 1});
  ASSERT_TRUE(one.ok());
  for (unsigned threads : {2u, 7u, 64u}) {
    SCOPED_TRACE(threads);
    const Result<IndexedMesh> many =
        Simplify(mesh, shell, {.tolerance = 0.01, .threads = threads});
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many.value.vertices, one.value.vertices);
    EXPECT_EQ(many.value.triangles, one.value.triangles);
  }
}

// The directed edges of `mesh` whose reverse no facet uses, by their ends'
// places.
std::set<std::array<std::array<float, 3>, 2>> OpenEdges(
    const IndexedMesh& mesh) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) edges.insert({t[k], t[(k + 1) % 3]});
  }
  std::set<std::array<std::array<float, 3>, 2>> open;
  for (const auto& [a, b] : edges) {
    if (!edges.contains({b, a})) {
      open.insert({mesh.vertices[a], mesh.vertices[b]});
    }
  }
  return open;
}

// A seam: the facets below z = -20 get their own copies of the vertices
// they share with those above, so that the mesh is whole by position but
// open by index along the seam. A simplification there by edge collapses
// would leave edges without a partner, so the check refuses it, and the
// seam's facets that the walls' collapses leave alone are kept as they
// were while the rest is reduced; the seam's edges stay open as they were,
// and no other.
TEST(SimplifyTest, RegionThatWouldOpenIsKeptAsItWas) {
  const Solid shell = Shell(0);
  IndexedMesh mesh = MeshOf(shell, 100);
  auto below = [&](const std::array<std::uint32_t, 3>& t) {
    double z = 0;
    for (std::uint32_t v : t) z += mesh.vertices[v][2];
    return z < 3 * -20.0;
  };
  std::vector<int> side(mesh.vertices.size(), 0);  // 1 above, 2 below, 3 both
  for (const auto& t : mesh.triangles) {
    for (std::uint32_t v : t) side[v] |= below(t) ? 2 : 1;
  }
  std::vector<std::uint32_t> copy(mesh.vertices.size(), 0);
  for (std::size_t v = 0; v < side.size(); ++v) {
    if (side[v] == 3) {
      copy[v] = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(mesh.vertices[v]);
    }
  }
  std::vector<Corners> seam;
  for (auto& t : mesh.triangles) {
    bool on_seam = false;
    for (std::uint32_t& v : t) {
      if (side[v] != 3) continue;
      on_seam = true;
      if (below(t)) v = copy[v];
    }
    if (on_seam) seam.push_back(CornersOf(mesh, t));
  }
  ASSERT_GT(seam.size(), 100u);

  SimplifyStats stats;
  const Result<IndexedMesh> reduced =
      Simplify(mesh, shell, {.tolerance = 0.01, .threads = 3}, &stats);
  ASSERT_TRUE(reduced.ok());
  EXPECT_GT(stats.regions_kept, 0u);
  EXPECT_LT(static_cast<double>(reduced.value.triangles.size()),
            0.7 * static_cast<double>(mesh.triangles.size()));

  const std::set<Corners> out = FacetSet(reduced.value);
  std::size_t kept = 0;
  for (Corners c : seam) {
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    kept += out.count(c);
  }
  // Those in the walls are collapsed into the seam's vertices; the rest
  // (round the corners) are as they were.
  EXPECT_GT(kept, seam.size() / 4);
  EXPECT_EQ(OpenEdges(reduced.value), OpenEdges(mesh));
  const std::vector<std::uint8_t> bytes = StlBytes(reduced.value);
  const testing::MeshReport report =
      testing::CheckMesh(bytes.data(), bytes.size());
  EXPECT_TRUE(report.ok()) << report.Summary();
}

// The simplified mesh is the same on every build, as the export's file is:
// CI runs the determinism tests in the debug build and in a release build
// for the native processor too; the hash was taken from the release build.
TEST(DeterminismTest, SimplifiedShellIsTheSameOnEveryBuild) {
  const Solid shell = Shell(0.1);
  const Result<IndexedMesh> reduced =
      Simplify(MeshOf(shell, 100), shell, {.tolerance = 0.01, .threads = 3});
  ASSERT_TRUE(reduced.ok());
  const std::vector<std::uint8_t> bytes = StlBytes(reduced.value);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(h));
  EXPECT_EQ(reduced.value.triangles.size(), 2498u);
  EXPECT_STREQ(hash, "915b7e90d0e53dcc");
}

TEST(SimplifyTest, RefusesBadInput) {
  IndexedMesh tetrahedron;
  tetrahedron.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tetrahedron.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  IndexedMesh out_of_range = tetrahedron;
  out_of_range.triangles[2][1] = 4;
  out_of_range.triangles[3][2] = 7;
  IndexedMesh not_finite = tetrahedron;
  not_finite.vertices[2][1] = NAN;
  const Solid ball = Sphere(1);
  struct Bad {
    const IndexedMesh* mesh;
    Solid solid;
    double tolerance;
    std::string error;
  };
  const Bad cases[] = {
      {&tetrahedron, ball, -0.1,
       "simplify: the tolerance -0.100000 is not a finite number at least 0"},
      {&tetrahedron, ball, NAN,
       "simplify: the tolerance nan is not a finite number at least 0"},
      {&tetrahedron, ball, INFINITY,
       "simplify: the tolerance inf is not a finite number at least 0"},
      {&tetrahedron, Solid(), 0.1, "simplify: no solid"},
      {&out_of_range, ball, 0.1,
       "simplify: facet corner 7 names no vertex of 4"},
      {&not_finite, ball, 0.1, "simplify: vertex 2 is not finite"},
  };
  for (const Bad& c : cases) {
    const Result<IndexedMesh> r =
        Simplify(*c.mesh, c.solid, {.tolerance = c.tolerance});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->Text(), c.error);
  }

  // Nothing to simplify is no error; a mesh too small to gain keeps all.
  const Result<IndexedMesh> empty = Simplify({}, ball, {.tolerance = 0.1});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.triangles.empty());
  const Result<IndexedMesh> same =
      Simplify(tetrahedron, ball, {.tolerance = 0.1});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value.triangles, tetrahedron.triangles);
  EXPECT_EQ(same.value.vertices, tetrahedron.vertices);

  // Cancelled, it stops between regions and fails.
  const std::atomic<bool> cancel{true};
  const Result<IndexedMesh> cancelled =
      Simplify(tetrahedron, ball, {.tolerance = 0.1, .cancel = &cancel});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error->Text(), "cancelled");
}

}  // namespace
}  // namespace dorvik
