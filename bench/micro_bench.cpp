// Micro-benchmarks of the hot paths of an export: the shell's field, one
// leaf cube, one piece of the octree, and the deflating of a package's
// model text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mesh/grid.h"
#include "mesh/indexed_mesher.h"
#include "mesh/mesher.h"
#include "objects/box.h"
#include "solid/field_program.h"
#include "stl/record.h"
#include "tests/support/box_examples.h"
#include "threemf/deflate_encoder.h"
#include "threemf/model_xml.h"

namespace {

dorvik::Solid ExampleShell() {
  return dorvik::BottomBox3D(dorvik::testing::ExampleParams()).value;
}

void BM_ShellDistance(benchmark::State& state) {
  const dorvik::Solid shell = ExampleShell();
  double x = -53;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell.Distance({x, 17.25, -3.5}));
    x = x > 53 ? -53 : x + 0.37;
  }
}
BENCHMARK(BM_ShellDistance);

// The same field on a row of points at once, the way the mesher asks.
void BM_ShellDistanceBatch(benchmark::State& state) {
  const dorvik::Solid shell = ExampleShell();
  dorvik::solid_internal::FieldProgram program(shell);
  constexpr int kPoints = 256;
  std::vector<double> x(kPoints);
  std::vector<double> y(kPoints, 17.25);
  std::vector<double> z(kPoints, -3.5);
  std::vector<double> d(kPoints);
  for (int i = 0; i < kPoints; ++i) x[i] = -53 + 0.41 * i;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    program.Distances(x.data(), y.data(), z.data(), d.data(), kPoints);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ShellDistanceBatch);

void BM_MeshLeaf(benchmark::State& state) {
  std::array<dorvik::Vec3, 8> points;
  for (int c = 0; c < 8; ++c) {
    points[c] = {double(dorvik::mesh_internal::kCornerOffset[c][0]),
                 double(dorvik::mesh_internal::kCornerOffset[c][1]),
                 double(dorvik::mesh_internal::kCornerOffset[c][2])};
  }
  // Case 3: two facets.
  const std::array<double, 8> distances = {-0.25, -0.25, 0.75, 0.75,
                                           0.75,  0.75,  0.75, 0.75};
  dorvik::mesh_internal::Facet out[dorvik::mesh_internal::kMaxLeafFacets];
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dorvik::mesh_internal::MeshLeaf(points, distances, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MeshLeaf);

// One 32-leaf piece of the example shell at 300 cells, on its outer wall.
void BM_MeshPiece(benchmark::State& state) {
  const dorvik::Solid shell = ExampleShell();
  const auto grid = dorvik::mesh_internal::MakeGrid(shell, 300).value;
  const dorvik::mesh_internal::Cube piece{{0, 0, 64}, 6};
  dorvik::mesh_internal::SubtreeMesher mesher(shell, grid, 6);
  std::vector<dorvik::mesh_internal::Facet> facets;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    facets.clear();
    mesher.Mesh(piece, facets);
  }
  state.counters["facets"] = static_cast<double>(facets.size());
}
BENCHMARK(BM_MeshPiece)->Unit(benchmark::kMicrosecond);

// The same piece to file records, normals and rounding included.
void BM_MeshPieceRecords(benchmark::State& state) {
  const dorvik::Solid shell = ExampleShell();
  const auto grid = dorvik::mesh_internal::MakeGrid(shell, 300).value;
  const dorvik::mesh_internal::Cube piece{{0, 0, 64}, 6};
  dorvik::mesh_internal::SubtreeMesher mesher(shell, grid, 6);
  dorvik::parallel_internal::ChunkedBytes records;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    records.Clear();
    dorvik::stl_internal::RecordEncoder encoder(records);
    mesher.MeshKept(piece, encoder);
  }
  state.counters["bytes"] = static_cast<double>(records.bytes());
}
BENCHMARK(BM_MeshPieceRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

// The model text of the example shell at 150 cells, its vertices and its
// triangles as the 3MF export writes them (some 5 MB), deflated whole.
void BM_DeflateModelText(benchmark::State& state) {
  namespace mi = dorvik::mesh_internal;
  namespace ti = dorvik::threemf_internal;
  const dorvik::Solid shell = ExampleShell();
  const mi::Grid grid = mi::MakeGrid(shell, 150).value;
  const dorvik::IndexedMesh mesh =
      mi::MeshIndexed(shell, grid, "shell", {}).value;
  std::vector<char> text(mesh.vertices.size() * ti::kMaxVertexText +
                         mesh.triangles.size() * ti::kMaxTriangleText);
  char* end = text.data();
  ti::VertexWriter vertices;
  for (const auto& v : mesh.vertices) {
    end = vertices.Append(v[0], v[1], v[2], end);
  }
  for (const auto& t : mesh.triangles) {
    end = ti::AppendTriangle(t[0], t[1], t[2], end);
  }
  text.resize(static_cast<std::size_t>(end - text.data()));
  ti::DeflateEncoder encoder;
  std::vector<std::uint8_t> out;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
  for (auto _ : state) {
    out.clear();
    encoder.Encode(reinterpret_cast<const std::uint8_t*>(text.data()),
                   text.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["ratio"] =
      static_cast<double>(out.size()) / static_cast<double>(text.size());
}
BENCHMARK(BM_DeflateModelText)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
