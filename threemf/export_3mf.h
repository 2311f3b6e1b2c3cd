// Exporting solids as one 3MF package: each solid an object of its own,
// meshed as ExportSTL meshes it, with its vertices shared between facets.
//
// Each part is meshed on its own grid, `cells` cells along its longest
// side, exactly as ExportSTL would mesh it: the same facets, in the same
// order. A vertex is listed once, named by the grid edge it lies on (or the
// grid corner it sits on), across the octree's pieces too; where two leaf
// cubes computed it in different ways, the first in the facets' order
// gives its coordinates. The objects stand side by side on the build
// plate, each on z = 0, in millimetres. The file is the same for any
// thread count, and replaces the destination only once it is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exports/batch.h"
#include "exports/options.h"
#include "exports/parts.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik {

/// Meshes each part with `cells` cells along its longest side and writes
/// them as the 3MF package `path`, after printing for each the progress
/// line "rendering PATH: NAME (XxYxZ, resolution R)". `options` work as
/// for ExportSTL; `on_progress` counts each part's pieces twice, once for
/// each pass, and its facets in the second. Fails, with
/// the destination left exactly as it was, when there is no part, when a
/// part's grid cannot be made or its mesh is empty ("export PATH: NAME:
/// reason"), or when a file operation fails ("OPERATION PATH: reason").
/// The stats count the triangles of all the parts, the file's bytes and
/// the field evaluations of both of the passes that each part takes.
/// With `options.simplify`, each part is meshed once, whole, and simplified
/// before the package is written from the reduced meshes; `on_progress`
/// then counts each part's pieces once.
Result<ExportStats> Export3MF(const std::vector<NamedSolid>& parts,
                              std::int64_t cells, const std::string& path,
                              const ExportOptions& options = {});

}  // namespace dorvik
