// A solid meshed whole and simplified: the mesh of MeshOptions::simplify,
// which the exports write for ExportOptions::simplify.
#pragma once

#include <cstdint>
#include <string>

#include "mesh/grid.h"
#include "mesh/indexed_mesher.h"
#include "mesh/mesh.h"
#include "mesh/pieces.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::mesh_internal {

/// The level of the pieces a simplified mesh is meshed in, each simplified
/// as it is meshed: the plain export's. Pieces of twice the side would
/// hold half as many of their facets on their faces, which that first
/// pass keeps, but each thread's working space for one is eight times
/// as large, and a small part makes too few of them to keep every thread
/// busy.
inline constexpr unsigned kSimplifiedPieceLevel = kPieceLevel;

/// The mesh of `solid` on `grid`, named `name`, simplified within
/// `*options.simplify`, its pieces meshed on `options.threads` threads;
/// what the meshing saw goes to `stats`. The progress goes to
/// `options.on_progress` while the mesh is meshed, with the facets meshed
/// so far; the caller makes the last call. Past `most_facets` facets
/// gathered (0: no bound) it stops, with `stats.too_many_facets` set.
/// Errors read as the reason alone ("cancelled", "more than N facets",
/// ...); a mesh of no facets is no error.
Result<IndexedMesh> SimplifiedMesh(const Solid& solid, const Grid& grid,
                                   const std::string& name,
                                   const MeshOptions& options,
                                   std::uint64_t most_facets,
                                   IndexedMeshStats& stats);

/// The error for a tolerance that MeshOptions::simplify may not hold
/// (negative or not finite), or none.
MaybeError CheckTolerance(const std::optional<double>& tolerance);

}  // namespace dorvik::mesh_internal
