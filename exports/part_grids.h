// The parts' grids, made and checked before anything is meshed: for an
// export of files, each part's in turn; for a package, every part's, and
// then announced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exports/options.h"
#include "exports/parts.h"
#include "mesh/grid.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::exports_internal {

/// What an export to the file `path` checks before it makes anything: the
/// tolerance (CheckSimplify) and the grid of `cells`, or the error
/// "export PATH: reason".
Result<mesh_internal::Grid> PartGrid(const Solid& solid, std::int64_t cells,
                                     const std::string& path,
                                     const ExportOptions& options);

/// Each part's grid of `cells`, or "export PATH: NAME: reason" for the first
/// part without one (a grid too fine to name its vertices too). Once all
/// are made, writes each part's progress line to `progress` when it is set.
Result<std::vector<mesh_internal::Grid>> PartGrids(
    const std::vector<NamedSolid>& parts, std::int64_t cells,
    const std::string& path, std::FILE* progress);

}  // namespace dorvik::exports_internal
