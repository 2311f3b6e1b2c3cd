#include "threemf/export_3mf_simplified.h"

#include "exports/part_grids.h"
#include "exports/simplified_part.h"
#include "files/destination.h"
#include "mesh/grid.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "threemf/package.h"

namespace dorvik::threemf_internal {

using exports_internal::CheckSimplify;
using exports_internal::PartGrids;
using exports_internal::SimplifiedPart;
using mesh_internal::Grid;
using mesh_internal::kPieceLevel;
using mesh_internal::PieceWalk;

Result<ExportStats> Export3MFSimplified(const std::vector<NamedSolid>& parts,
                                        std::int64_t cells,
                                        const std::string& path,
                                        const ExportOptions& options) {
  ExportStats stats;
  if (parts.empty()) return {stats, Error("export " + path + ": no parts")};
  if (MaybeError e = CheckSimplify(options)) {
    return {stats, Error("export " + path + ": " + e->Text())};
  }
  // The package is written once every part is meshed: its destination is
  // checked first, before anything is said or made.
  if (MaybeError e = CheckDestination(path)) return {stats, e};
  Result<std::vector<Grid>> made =
      PartGrids(parts, cells, path, options.progress);
  if (!made.ok()) return {stats, made.error};
  const std::vector<Grid>& grids = made.value;

  // The parts' pieces in one count, each part's after those before it.
  ExportProgress progress;
  std::vector<std::uint64_t> totals;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    totals.push_back(PieceWalk(parts[p].solid, grids[p], kPieceLevel).total());
    progress.total += totals.back();
  }
  std::vector<IndexedMesh> meshes;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    ExportOptions part_options = options;
    if (options.on_progress) {
      part_options.on_progress = [&](const ExportProgress& at) {
        ExportProgress all = progress;
        all.done += at.done;
        all.facets += at.facets;
        return options.on_progress(all);
      };
    }
    Result<IndexedMesh> mesh = SimplifiedPart(
        parts[p].solid, grids[p], parts[p].name, part_options, stats);
    if (mesh.ok() && mesh.value.triangles.empty()) {
      mesh.error = Error("the part is empty");
    }
    if (!mesh.ok()) {
      // "export PATH: cancelled" as for the unsimplified export, else
      // "export PATH: NAME: reason".
      // The budget is the same for every part: it names none.
      std::string text = "export " + path;
      if (mesh.error->Text() != "cancelled" &&
          mesh.error->Text() != exports_internal::NeedsMoreMemory(options)) {
        text += ": " + parts[p].name;
      }
      text += ": " + mesh.error->Text();
      return {stats, Error(text)};
    }
    progress.done += totals[p];
    progress.facets += mesh.value.triangles.size();
    stats.facets += mesh.value.triangles.size();
    meshes.push_back(std::move(mesh.value));
  }
  const Result<PackageStats> written = Write3MF(meshes, path,
                                                {.threads = options.threads,
                                                 .cancel = options.cancel,
                                                 .batch = options.batch});
  if (!written.ok()) return {stats, written.error};
  stats.bytes = written.value.bytes;
  // The last call, with done == total, once the file is in its place.
  if (options.on_progress) options.on_progress(progress);
  return {stats, std::nullopt};
}

}  // namespace dorvik::threemf_internal
