// The exports' path for ExportOptions::simplify, whatever the format: each
// part meshed into one indexed mesh and simplified, to be written whole;
// and the memory budget every export that holds a mesh keeps to.
#pragma once

#include <cstdint>
#include <string>

#include "exports/options.h"
#include "mesh/grid.h"
#include "mesh/indexed_mesh.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::exports_internal {

/// The memory the simplified export needs, all told, for each facet of
/// a part's mesh as its pieces are put together: the pieces, the mesh made
/// of them and the simplification's own work (the process's peak grows
/// by some 36 to 45 bytes a facet from 1000 to 3200 cells, and by more
/// where a table doubles: the pieces keep little more than the facets on
/// their faces).
inline constexpr std::uint64_t kSimplifiedBytesPerFacet = 64;

/// ExportOptions::memory_mib in bytes.
std::uint64_t MemoryBudget(const ExportOptions& options);

/// The reason an export fails with when its mesh needs more memory than
/// `options` let it have: "the mesh needs more than N MiB at this cell
/// count".
std::string NeedsMoreMemory(const ExportOptions& options);

/// The error for a tolerance that ExportOptions::simplify may not hold
/// (negative or not finite), or none.
MaybeError CheckSimplify(const ExportOptions& options);

/// The mesh of `solid` on `grid`, named `name`, simplified within
/// `*options.simplify` as MeshSolid simplifies it; its field evaluations and
/// bounds are added to `stats`. The progress goes to `options.on_progress`
/// while the part is meshed, with the facets meshed so far; the caller makes
/// the last call. Errors read as the reason alone ("cancelled", "the part is
/// empty", NeedsMoreMemory(options) once the mesh would need more than the
/// budget,
/// ...).
Result<IndexedMesh> SimplifiedPart(const Solid& solid,
                                   const mesh_internal::Grid& grid,
                                   const std::string& name,
                                   const ExportOptions& options,
                                   ExportStats& stats);

}  // namespace dorvik::exports_internal
