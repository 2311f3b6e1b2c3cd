#include "stl/simplified_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh/indexed_mesher.h"
#include "parallel/pages.h"
#include "parallel/parallel_for.h"
#include "parallel/processors.h"
#include "simplify/mesh_view.h"
#include "simplify/piece_simplifier.h"
#include "solid/portable.h"
#include "stl/record.h"

namespace dorvik::stl_internal {

using files_internal::OutputFile;
using mesh_internal::Facet;
using mesh_internal::Grid;
using mesh_internal::IndexedArrays;
using mesh_internal::IndexedMeshing;
using mesh_internal::IndexedMeshStats;
using mesh_internal::MeshIndexedArrays;

namespace {

// The facets encoded at once.
constexpr std::size_t kBatch = 4096;

Vec3 Point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

}  // namespace

std::uint64_t MemoryBudget(const ExportOptions& options) {
  constexpr std::uint64_t kMost = ~std::uint64_t{0} >> 20;
  return options.memory_mib > kMost ? ~std::uint64_t{0}
                                    : options.memory_mib << 20;
}

std::string NeedsMoreMemory(const ExportOptions& options) {
  return "the mesh needs more than " + std::to_string(options.memory_mib) +
         " MiB at this cell count";
}

MaybeError CheckSimplify(const ExportOptions& options) {
  if (!options.simplify) return std::nullopt;
  const double tolerance = *options.simplify;
  if (std::isfinite(tolerance) && tolerance >= 0) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%g", tolerance);
  return Error(std::string("the simplification's tolerance ") + text +
               " is negative or not finite");
}

Result<IndexedMesh> SimplifiedPart(
    const Solid& solid, const Grid& grid, const std::string& name,
    const ExportOptions& options, ExportStats& stats,
    const std::function<bool(unsigned n)>& may_start_thread) {
  IndexedMeshing meshing;
  meshing.threads = options.threads;
  meshing.cancel = options.cancel;
  if (options.on_progress) {
    meshing.on_progress = [&options](std::uint64_t passed, std::uint64_t total,
                                     std::uint64_t facets) {
      return options.on_progress(ExportProgress{passed, total, facets});
    };
  }
  meshing.may_start_thread = may_start_thread;
  // The first pass of the simplification is made on the pieces as they are
  // meshed, on the threads that mesh them; the mesh put together is then
  // some ten times smaller than the pieces' facets.
  const double longest =
      grid.resolution * static_cast<double>(std::max(
                            {grid.cells[0], grid.cells[1], grid.cells[2]}));
  simplify_internal::PieceSimplification pieces(solid, *options.simplify,
                                                1e-6 * longest);
  meshing.reducers = [&pieces] { return pieces.Reducer(); };
  meshing.piece_level = kSimplifiedPieceLevel;
  meshing.most_facets = std::max<std::uint64_t>(
      MemoryBudget(options) / kSimplifiedBytesPerFacet, 1);
  IndexedMeshStats meshed;
  Result<IndexedArrays> mesh = MeshIndexedArrays(solid, grid, meshing, &meshed);
  stats.evaluations += meshed.evaluations;
  stats.bounds += meshed.bounds;
  if (meshed.too_many_facets) return {{}, Error(NeedsMoreMemory(options))};
  IndexedArrays& made = mesh.value;
  if (!mesh.ok() || made.triangle_count == 0) {
    IndexedMesh empty;
    empty.name = name;
    empty.vertices.assign(made.vertices.get(),
                          made.vertices.get() + made.vertex_count);
    return {std::move(empty), mesh.error};
  }
  if (options.cancel != nullptr && options.cancel->load()) {
    return {{}, Error("cancelled")};
  }
  Result<IndexedMesh> reduced =
      simplify_internal::Simplify(name,
                                  {{made.vertices.get(), made.vertex_count},
                                   {made.triangles.get(), made.triangle_count}},
                                  solid,
                                  {.tolerance = *options.simplify,
                                   .threads = options.threads,
                                   .cancel = options.cancel},
                                  pieces.Done(grid.origin, meshed.piece_side));
  // The input, hundreds of MB for a fine part, is freed here on all
  // threads, not page by page on one.
  const unsigned threads = parallel_internal::JobThreads(options.threads);
  parallel_internal::ReleasePages(made.vertices.get(),
                                  made.vertex_count * sizeof(made.vertices[0]),
                                  threads);
  parallel_internal::ReleasePages(
      made.triangles.get(), made.triangle_count * sizeof(made.triangles[0]),
      threads);
  made = {};
  if (!reduced.ok()) return reduced;
  if (options.cancel != nullptr && options.cancel->load()) {
    return {{}, Error("cancelled")};
  }
  return reduced;
}

MaybeError WriteIndexedSTL(const IndexedMesh& mesh, OutputFile& out,
                           const std::string& path, std::uint64_t max_facets,
                           unsigned threads) {
  const std::size_t n = mesh.triangles.size();
  if (n > max_facets) {
    return Error("write " + path + ": more than " + std::to_string(max_facets) +
                 " facets, the most an STL file can count");
  }
  // The records are encoded in batches on all threads, each into its own
  // place, in storage whose pages are made on all threads first.
  const std::size_t size = kHeaderSize + kRecordSize * n;
  const auto bytes = MakeUniqueForOverwrite<std::uint8_t[]>(size);
  threads = parallel_internal::JobThreads(threads);
  parallel_internal::MakePages(bytes.get(), size, threads);
  EncodeHeader(static_cast<std::uint32_t>(n), bytes.get());
  std::vector<std::vector<Facet>> facets(threads);
  parallel_internal::ParallelFor(
      (n + kBatch - 1) / kBatch, threads, [&](unsigned t, std::size_t b) {
        std::vector<Facet>& batch = facets[t];
        batch.clear();
        for (std::size_t i = b * kBatch; i < std::min(n, (b + 1) * kBatch);
             ++i) {
          const auto& tri = mesh.triangles[i];
          batch.push_back({Point(mesh.vertices[tri[0]]),
                           Point(mesh.vertices[tri[1]]),
                           Point(mesh.vertices[tri[2]])});
        }
        EncodeRecords(batch.data(), batch.size(),
                      bytes.get() + kHeaderSize + kRecordSize * b * kBatch);
      });
  return out.Write(bytes.get(), size);
}

}  // namespace dorvik::stl_internal
