// simplify_bench: exports the example box shell at N cells as the
// program does, with and without ExportOptions::simplify = TOL, one after
// the other R times, and prints one line of JSON: the median seconds of
// each export (and of the two steps of the simplified one, meshing into an
// indexed mesh and simplifying, timed apart in the same loop), the peak
// memory of each export (VmHWM from what was resident before it), the
// facets before and after, the largest |field| at the vertices and
// centroids of both meshes, and the pairs of facets of the result that
// cross (up to 1000).
//
//   simplify_bench [--cells N] [--tol TOL] [--threads T] [--repeat R]
//                  [--out PATH]
//
// The plain export writes PATH, the simplified one PATH.simplified.stl.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mesh/grid.h"
#include "mesh/indexed_mesher.h"
#include "mesh/simplified_mesh.h"
#include "objects/box.h"
#include "simplify/mesh_view.h"
#include "simplify/piece_simplifier.h"
#include "simplify/simplify.h"
#include "stl/export.h"
#include "stl/simplified_export.h"
#include "tests/support/box_examples.h"
#include "tests/support/indexed_stl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ParseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// A line "KEY: N kB" of /proc/self/status, in MiB; -1 where there is none.
double StatusMiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double mib = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      mib = std::strtod(line + n + 1, nullptr) / 1024.0;
    }
  }
  std::fclose(f);
  return mib;
}

// Starts the peak resident memory (VmHWM) again from what is resident now.
void ResetPeak() {
  malloc_trim(0);
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Usage() {
  std::fprintf(stderr,
               "usage: simplify_bench [--cells N] [--tol TOL] [--threads T] "
               "[--repeat R] [--out PATH]\n");
  return 2;
}

int Fail(const dorvik::MaybeError& e) {
  std::fprintf(stderr, "simplify_bench: %s\n", e->Text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double cells = 300;
  double tol = 0.01;
  double threads = std::max(1u, std::thread::hardware_concurrency());
  double repeat = 1;
  std::string out = "simplify_bench.stl";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--cells") {
      ok = ParseNumber(value, cells) && cells >= 1 &&
           cells == static_cast<double>(static_cast<long>(cells));
    } else if (flag == "--tol") {
      ok = ParseNumber(value, tol) && tol >= 0;
    } else if (flag == "--threads") {
      ok = ParseNumber(value, threads) && threads >= 1 && threads <= 1024;
    } else if (flag == "--repeat") {
      ok = ParseNumber(value, repeat) && repeat >= 1 && repeat <= 100;
    } else if (flag == "--out") {
      out = value;
    } else {
      return Usage();
    }
    if (!ok) {
      std::fprintf(stderr, "simplify_bench: bad value for %s: %s\n",
                   flag.c_str(), value);
      return 2;
    }
  }

  const dorvik::Result<dorvik::Solid> shell =
      dorvik::BottomBox3D(dorvik::testing::ExampleParams());
  if (!shell.ok()) return Fail(shell.error);
  const auto t = static_cast<unsigned>(threads);
  const auto n = static_cast<std::int64_t>(cells);
  dorvik::ExportOptions plain;
  plain.threads = t;
  plain.progress = nullptr;
  dorvik::ExportOptions simplified = plain;
  simplified.simplify = tol;
  const std::string reduced_path = out + ".simplified.stl";
  const dorvik::Result<dorvik::mesh_internal::Grid> grid =
      dorvik::mesh_internal::MakeGrid(shell.value, n);
  if (!grid.ok()) return Fail(grid.error);

  std::vector<double> plain_s;
  std::vector<double> simplified_s;
  std::vector<double> mesh_s;
  std::vector<double> simplify_s;
  double plain_peak = 0;
  double simplified_peak = 0;
  std::uint64_t facets_before = 0;
  std::uint64_t facets_after = 0;
  dorvik::IndexedMesh mesh;
  dorvik::IndexedMesh reduced;
  dorvik::SimplifyStats stats;
  for (int run = 0; run < static_cast<int>(repeat); ++run) {
    unlink(out.c_str());
    ResetPeak();
    auto start = Clock::now();
    const auto a = dorvik::ExportSTL(shell.value, n, out, plain);
    plain_s.push_back(Since(start));
    plain_peak = std::max(plain_peak, StatusMiB("VmHWM"));
    if (!a.ok()) return Fail(a.error);
    facets_before = a.value.facets;

    unlink(reduced_path.c_str());
    ResetPeak();
    start = Clock::now();
    const auto b = dorvik::ExportSTL(shell.value, n, reduced_path, simplified);
    simplified_s.push_back(Since(start));
    simplified_peak = std::max(simplified_peak, StatusMiB("VmHWM"));
    if (!b.ok()) return Fail(b.error);
    facets_after = b.value.facets;

    // The simplified export's two steps, apart, as the export runs them:
    // the meshing, which simplifies each piece as it is meshed, and the
    // passes over the whole mesh.
    const dorvik::mesh_internal::Grid& g = grid.value;
    dorvik::simplify_internal::PieceSimplification pieces(
        shell.value, tol,
        1e-6 * g.resolution *
            static_cast<double>(
                std::max({g.cells[0], g.cells[1], g.cells[2]})));
    dorvik::mesh_internal::IndexedMeshStats meshed;
    start = Clock::now();
    dorvik::Result<dorvik::mesh_internal::IndexedArrays> m =
        dorvik::mesh_internal::MeshIndexedArrays(
            shell.value, g,
            {.threads = t,
             .reducers = [&pieces] { return pieces.Reducer(); },
             .piece_level = dorvik::mesh_internal::kSimplifiedPieceLevel},
            &meshed);
    mesh_s.push_back(Since(start));
    if (!m.ok()) return Fail(m.error);
    const dorvik::mesh_internal::IndexedArrays& arrays = m.value;
    start = Clock::now();
    dorvik::Result<dorvik::IndexedMesh> r = dorvik::simplify_internal::Simplify(
        "shell",
        {{arrays.vertices.get(), arrays.vertex_count},
         {arrays.triangles.get(), arrays.triangle_count}},
        shell.value, {.tolerance = tol, .threads = t},
        pieces.Done(g.origin, meshed.piece_side), &stats);
    simplify_s.push_back(Since(start));
    if (!r.ok()) return Fail(r.error);
    // Kept from the last run only, so that the peaks above are each
    // export's own.
    if (run + 1 == static_cast<int>(repeat)) reduced = std::move(r.value);
  }
  // The input's own error is measured on the mesh not simplified.
  {
    dorvik::Result<dorvik::IndexedMesh> m = dorvik::mesh_internal::MeshIndexed(
        shell.value, grid.value, "shell", {.threads = t});
    if (!m.ok()) return Fail(m.error);
    mesh = std::move(m.value);
  }

  const auto before = dorvik::testing::MeasureFieldError(mesh, shell.value, t);
  const auto after =
      dorvik::testing::MeasureFieldError(reduced, shell.value, t);
  const std::size_t crossings =
      dorvik::testing::FindCrossings(reduced, 1000).size();
  const double own = std::max(before.vertices, before.centroids);
  const bool held = after.vertices <= tol + own && after.centroids <= tol + own;
  const double plain_median = Median(plain_s);
  const double simplified_median = Median(simplified_s);

  std::printf(
      "{\"cells\": %lld, \"threads\": %u, \"tol\": %g, \"runs\": %d, "
      "\"facets_before\": %llu, \"facets_after\": %llu, "
      "\"export_seconds\": %.4f, \"simplified_export_seconds\": %.4f, "
      "\"ratio\": %.2f, \"mesh_indexed_seconds\": %.4f, "
      "\"simplify_seconds\": %.4f, "
      "\"regions\": %llu, \"regions_kept\": %llu, "
      "\"export_peak_rss_mib\": %.1f, "
      "\"simplified_export_peak_rss_mib\": %.1f, "
      "\"error_before\": {\"vertices\": %.6f, \"centroids\": %.6f}, "
      "\"error_after\": {\"vertices\": %.6f, \"centroids\": %.6f}, "
      "\"bound_held\": %s, \"crossings\": %zu}\n",
      static_cast<long long>(cells), t, tol, static_cast<int>(repeat),
      static_cast<unsigned long long>(facets_before),
      static_cast<unsigned long long>(facets_after), plain_median,
      simplified_median, simplified_median / plain_median, Median(mesh_s),
      Median(simplify_s), static_cast<unsigned long long>(stats.regions),
      static_cast<unsigned long long>(stats.regions_kept), plain_peak,
      simplified_peak, before.vertices, before.centroids, after.vertices,
      after.centroids, held ? "true" : "false", crossings);
  return held && crossings == 0 && facets_after == reduced.triangles.size() ? 0
                                                                            : 1;
}
