// The grids of a package's parts, made and announced before anything is
// meshed, for both ways of exporting a package.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/grid.h"
#include "threemf/export_3mf.h"

namespace dorvik::threemf_internal {

/// Each part's grid of `cells`, or "export PATH: NAME: reason" for the first
/// part without one (a grid too fine to name its vertices too). Once all
/// are made, writes each part's progress line to `progress` when it is set.
Result<std::vector<mesh_internal::Grid>> PartGrids(
    const std::vector<NamedSolid>& parts, std::int64_t cells,
    const std::string& path, std::FILE* progress);

}  // namespace dorvik::threemf_internal
