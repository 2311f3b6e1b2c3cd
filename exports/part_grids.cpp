/*
 * Makes the meshing grids of an export's single solid or of its named parts, and puts the path,
 * and the part's name, before any error.
 */
#include "exports/part_grids.h"

#include "exports/simplified_part.h"
#include "mesh/mesher.h"

namespace dorvik::exports_internal {

using mesh_internal::Grid;
using mesh_internal::kMaxKeyedLevel;
using mesh_internal::MakeGrid;
using mesh_internal::ProgressLine;

Result<Grid> PartGrid(const Solid& solid, std::int64_t cells,
                      const std::string& path, const ExportOptions& options) {
  // The simplify options are checked first, so a bad one fails before a grid is made.
  if (MaybeError e = CheckSimplify(options)) {
    return {Grid{}, Error("export " + path + ": " + e->Text())};
  }
  Result<Grid> grid = MakeGrid(solid, cells);
  if (!grid.ok())
    grid.error = Error("export " + path + ": " + grid.error->Text());
  return grid;
}

Result<std::vector<Grid>> PartGrids(const std::vector<NamedSolid>& parts,
                                    std::int64_t cells, const std::string& path,
                                    std::FILE* progress) {
  std::vector<Grid> grids;
  for (const NamedSolid& part : parts) {
    Result<Grid> grid = MakeGrid(part.solid, cells);
    if (grid.ok() && grid.value.top_level > kMaxKeyedLevel) {
      // Stored in the result so that the check below adds the path and part name to it as well.
      grid.error = Error("the grid is too fine to name its vertices");
    }
    if (!grid.ok()) {
      return {{},
              Error("export " + path + ": " + part.name + ": " +
                    grid.error->Text())};
    }
    grids.push_back(grid.value);
  }
  // Printed only once every part has its grid, so a refused part leaves no progress lines. Each
  // part added exactly one grid, so the indices match.
  if (progress != nullptr) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string line =
          ProgressLine(path + ": " + parts[i].name, grids[i]);
      std::fputs(line.c_str(), progress);
    }
    std::fflush(progress);
  }
  return {std::move(grids), std::nullopt};
}

}  // namespace dorvik::exports_internal
