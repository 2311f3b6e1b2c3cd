/*
 * Makes the grids in the order of the parts and stops at the first failure, so a refused set of
 * parts prints no progress line.
 */
#include "threemf/part_grids.h"

#include "mesh/mesher.h"

namespace dorvik::threemf_internal {

using mesh_internal::Grid;
using mesh_internal::kMaxKeyedLevel;
using mesh_internal::MakeGrid;
using mesh_internal::ProgressLine;

Result<std::vector<Grid>> PartGrids(const std::vector<NamedSolid>& parts,
                                    std::int64_t cells, const std::string& path,
                                    std::FILE* progress) {
  std::vector<Grid> grids;
  for (const NamedSolid& part : parts) {
    Result<Grid> grid = MakeGrid(part.solid, cells);
    // A grid can be made and still be too deep for vertex keys; setting its error here sends it
    // through the failure return below, which adds the part's name.
    if (grid.ok() && grid.value.top_level > kMaxKeyedLevel) {
      grid.error = Error("the grid is too fine to name its vertices");
    }
    if (!grid.ok()) {
      return {{},
              Error("export " + path + ": " + part.name + ": " +
                    grid.error->Text())};
    }
    grids.push_back(grid.value);
  }
  if (progress != nullptr) {
    // The loop above added one grid per part, so index i pairs them.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string line =
          ProgressLine(path + ": " + parts[i].name, grids[i]);
      std::fputs(line.c_str(), progress);
    }
    std::fflush(progress);
  }
  return {std::move(grids), std::nullopt};
}

}  // namespace dorvik::threemf_internal
