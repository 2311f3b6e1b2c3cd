#include "mesh/simplified_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "parallel/pages.h"
#include "parallel/processors.h"
#include "simplify/mesh_view.h"
#include "simplify/piece_simplifier.h"

namespace dorvik::mesh_internal {

MaybeError CheckTolerance(const std::optional<double>& tolerance) {
  if (!tolerance) return std::nullopt;
  if (std::isfinite(*tolerance) && *tolerance >= 0) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%g", *tolerance);
  return Error(std::string("the simplification's tolerance ") + text +
               " is negative or not finite");
}

Result<IndexedMesh> SimplifiedMesh(const Solid& solid, const Grid& grid,
                                   const std::string& name,
                                   const MeshOptions& options,
                                   std::uint64_t most_facets,
                                   IndexedMeshStats& stats) {
  IndexedMeshing meshing;
  meshing.threads = options.threads;
  meshing.cancel = options.cancel;
  if (options.on_progress) {
    meshing.on_progress = [&options](std::uint64_t passed, std::uint64_t total,
                                     std::uint64_t facets) {
      return options.on_progress(MeshProgress{passed, total, facets});
    };
  }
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
  meshing.most_facets = most_facets;
  Result<IndexedArrays> mesh = MeshIndexedArrays(solid, grid, meshing, &stats);
  if (stats.too_many_facets) return {{}, mesh.error};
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
  // The pieces, freed as they were put together, leave their blocks free
  // in the allocator: they go back before the passes make their arrays.
  parallel_internal::ReleaseFreeMemory();
  Result<IndexedMesh> reduced =
      simplify_internal::Simplify(name,
                                  {{made.vertices.get(), made.vertex_count},
                                   {made.triangles.get(), made.triangle_count}},
                                  solid,
                                  {.tolerance = *options.simplify,
                                   .threads = options.threads,
                                   .cancel = options.cancel},
                                  pieces.Done(grid.origin, stats.piece_side));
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

}  // namespace dorvik::mesh_internal
