/*
 * Turns the export's options into the mesher's terms: the memory budget becomes a cap on facets. A
 * mesh stopped by that cap is reported as the memory error. The work counted is added to the
 * caller's stats on failure too.
 */
#include "exports/simplified_part.h"

#include <algorithm>
#include <string>

#include "mesh/indexed_mesher.h"
#include "mesh/simplified_mesh.h"

namespace dorvik::exports_internal {

using mesh_internal::Grid;
using mesh_internal::IndexedMeshStats;

std::uint64_t MemoryBudget(const ExportOptions& options) {
  // The largest MiB count, 2^44 - 1, that shifts left by 20 without losing high bits; anything
  // larger saturates.
  constexpr std::uint64_t kMost = ~std::uint64_t{0} >> 20;
  return options.memory_mib > kMost ? ~std::uint64_t{0}
                                    : options.memory_mib << 20;
}

std::string NeedsMoreMemory(const ExportOptions& options) {
  return "the mesh needs more than " + std::to_string(options.memory_mib) +
         " MiB at this cell count";
}

MaybeError CheckSimplify(const ExportOptions& options) {
  return mesh_internal::CheckTolerance(options.simplify);
}

Result<IndexedMesh> SimplifiedPart(const Solid& solid, const Grid& grid,
                                   const std::string& name,
                                   const ExportOptions& options,
                                   ExportStats& stats) {
  const MeshOptions meshing{.threads = options.threads,
                            .cancel = options.cancel,
                            .on_progress = options.on_progress,
                            .simplify = options.simplify};
  IndexedMeshStats meshed;
  // At 64 bytes a facet, 1 MiB caps the mesh at 16384 facets; a budget of 0 still gives a cap of
  // 1.
  Result<IndexedMesh> mesh = mesh_internal::SimplifiedMesh(
      solid, grid, name, meshing,
      std::max<std::uint64_t>(MemoryBudget(options) / kSimplifiedBytesPerFacet,
                              1),
      meshed);
  stats.evaluations += meshed.evaluations;
  stats.bounds += meshed.bounds;
  if (meshed.too_many_facets) return {{}, Error(NeedsMoreMemory(options))};
  return mesh;
}

}  // namespace dorvik::exports_internal
