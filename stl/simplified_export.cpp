#include "dorvik/stl/simplified_export.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "dorvik/mesh/indexed_mesher.h"
#include "dorvik/mesh/release.h"
#include "dorvik/simplify/simplify.h"
#include "dorvik/stl/record.h"

namespace dorvik::stl_internal {

using files_internal::OutputFile;
using mesh_internal::Facet;
using mesh_internal::Grid;
using mesh_internal::IndexedMeshing;
using mesh_internal::IndexedMeshStats;
using mesh_internal::MeshIndexed;

namespace {

// The facets encoded at once.
constexpr std::size_t kBatch = 4096;

Vec3 Point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

}  // namespace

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
  IndexedMeshStats meshed;
  Result<IndexedMesh> mesh = MeshIndexed(solid, grid, name, meshing, &meshed);
  stats.evaluations += meshed.evaluations;
  stats.bounds += meshed.bounds;
  if (!mesh.ok() || mesh.value.triangles.empty()) return mesh;
  if (options.cancel != nullptr && options.cancel->load()) {
    return {{}, Error("cancelled")};
  }
  Result<IndexedMesh> reduced = Simplify(mesh.value, solid,
                                         {.tolerance = *options.simplify,
                                          .threads = options.threads,
                                          .cancel = options.cancel});
  // The input, hundreds of MB for a fine part, is freed here on all
  // threads, not page by page on one.
  mesh_internal::Release(mesh.value.vertices, options.threads);
  mesh_internal::Release(mesh.value.triangles, options.threads);
  if (!reduced.ok()) return reduced;
  if (options.cancel != nullptr && options.cancel->load()) {
    return {{}, Error("cancelled")};
  }
  return reduced;
}

MaybeError WriteIndexedSTL(const IndexedMesh& mesh, OutputFile& out,
                           const std::string& path, std::uint64_t max_facets) {
  const std::size_t n = mesh.triangles.size();
  if (n > max_facets) {
    return Error("write " + path + ": more than " + std::to_string(max_facets) +
                 " facets, the most an STL file can count");
  }
  std::vector<std::uint8_t> bytes(kHeaderSize + kRecordSize * n);
  EncodeHeader(static_cast<std::uint32_t>(n), bytes.data());
  std::vector<Facet> facets;
  facets.reserve(std::min(n, kBatch));
  for (std::size_t first = 0; first < n; first += kBatch) {
    facets.clear();
    for (std::size_t i = first; i < std::min(n, first + kBatch); ++i) {
      const auto& t = mesh.triangles[i];
      facets.push_back({Point(mesh.vertices[t[0]]), Point(mesh.vertices[t[1]]),
                        Point(mesh.vertices[t[2]])});
    }
    EncodeRecords(facets.data(), facets.size(),
                  bytes.data() + kHeaderSize + kRecordSize * first);
  }
  return out.Write(bytes.data(), bytes.size());
}

}  // namespace dorvik::stl_internal
