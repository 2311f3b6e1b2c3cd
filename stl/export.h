// Exporting a solid as a binary STL mesh.
//
// The solid's field is sampled on a grid of `cells` cells along the longest
// side of its bounding box; an octree skips the cubes that the surface
// cannot reach, and marching cubes meshes the rest. The facets are written
// as they are made, in the octree's depth-first order, to a temporary file
// beside the destination that replaces it only once it is complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik {

/// How far an export has come, as the meshing counts it (mesh/mesh.h):
/// the octree's positions passed, each once its facets are written or it
/// is skipped as empty, and the facets written so far.
using ExportProgress = MeshProgress;

class ExportBatch;

/// How an export runs. The file is the same whatever these say.
struct ExportOptions {
  /// Threads that mesh the solid and write the file, the calling thread
  /// one of them; 0 uses one per processor the process may use, and no
  /// more are used than it may use or the mesh has pieces. When the system
  /// cannot start as many, the export goes on with those it could, the
  /// calling thread at least. Whichever finishes the piece the file needs next
  /// writes it, and any ready after it.
  unsigned threads = 0;
  /// Where the progress line goes; nullptr prints nothing.
  std::FILE* progress = stdout;
  /// When set and it turns true, the export stops and fails with
  /// "export PATH: cancelled", leaving the destination as it was.
  const std::atomic<bool>* cancel = nullptr;
  /// When set, called in order, from one thread at a time (whichever holds
  /// the file), after each batch of records written, and once more when
  /// the mesh is complete, with `done == total`, before the file is put in
  /// place. It must be cheap. Returning false cancels the export as
  /// `cancel` does, even at that last call.
  std::function<bool(const ExportProgress&)> on_progress = nullptr;
  /// When set, a mesh without a single facet fails with "export PATH: the
  /// part is empty" (in a package, "export PATH: NAME: the part is empty"),
  /// leaving the destination as it was, rather than being written as a
  /// file of no facets.
  bool refuse_empty = false;
  /// When set, each part is meshed whole into a mesh of shared vertices
  /// (named by the grid edges and corners they lie on), reduced by
  /// Simplify (simplify/simplify.h) within this many millimetres of the
  /// surface beyond the mesh's own error, and only then written: the same
  /// records, or the same package, of fewer facets. 0 merges only the
  /// facets that lie in one plane. The file is still the same for any
  /// thread count, and still closed and consistently oriented. It costs the
  /// memory of the part's whole mesh, and `on_progress` counts the facets
  /// meshed until its last call, which counts those written. Unset, the
  /// export writes the facets as it meshes them. A tolerance that is
  /// negative or not finite fails the export before it starts.
  std::optional<double> simplify = std::nullopt;
  /// The memory, in MiB, that an export may hold for what grows with the
  /// cell count: the 3MF export's vertices on the faces of its pieces, the
  /// simplified export's whole mesh. Once it would need more, the export
  /// stops at once and fails with "export PATH: the mesh needs more than N
  /// MiB at this cell count", leaving the destination as it was. The plain
  /// STL export holds nothing of the sort. Its threads and their pieces in
  /// flight take a few tens of MiB beside it.
  std::uint64_t memory_mib = 512;
  /// When set, the export puts no file in its destination's place: each
  /// file, made whole, is left in the batch, which puts it in place with
  /// the files of the other exports given it (ExportBatch::Commit).
  /// `on_progress`'s last call then comes before that.
  ExportBatch* batch = nullptr;
};

namespace stl_internal {
struct BatchAccess;
}  // namespace stl_internal

/// The files of several exports, put in place together, so that exports
/// of other kinds (an STL file and a 3MF package, say) are replaced all
/// together or not at all, as ExportSTLFiles replaces its own files. Given
/// as ExportOptions::batch, an export leaves its finished files here
/// instead of putting them in place; destroyed before Commit succeeds, the
/// batch discards them, and every destination stays as it was.
class ExportBatch {
 public:
  ExportBatch();
  ~ExportBatch();
  ExportBatch(const ExportBatch&) = delete;
  ExportBatch& operator=(const ExportBatch&) = delete;

  /// Does, for every file left here, each step that can fail short of
  /// touching its destination (as ExportSTLFiles does for its own: the
  /// syncs, the locks, the size limit, the space reserved), then puts the
  /// files in place in the order they were left. A failure before that
  /// leaves every destination as it was; one of the later renames or
  /// copies fails only where a single export's would, and leaves the files
  /// before it replaced. Waiting for a lock stops once `cancel` is set
  /// ("export PATH: cancelled"). The batch is empty afterwards.
  MaybeError Commit(const std::atomic<bool>* cancel = nullptr);

 private:
  friend struct stl_internal::BatchAccess;
  struct Files;
  std::unique_ptr<Files> files_;
};

/// What an export made. On failure it holds what was made until then.
struct ExportStats {
  /// Facet records in the file.
  std::uint64_t facets = 0;
  /// The file's length in bytes: 84 + 50 per facet.
  std::uint64_t bytes = 0;
  /// Field evaluations made while meshing.
  std::uint64_t evaluations = 0;
  /// Bounds of the field over boxes made while meshing, each one run of
  /// the field's program on intervals (not counted as evaluations).
  std::uint64_t bounds = 0;
};

/// Meshes `solid` with `cells` cells along its longest side and writes the
/// binary STL file `path`, after opening it and printing the progress line
/// "rendering PATH (XxYxZ, resolution R)": a destination that cannot be
/// written is refused before anything is printed. Fails, with the
/// destination left exactly as it was, when the cell count is below 1,
/// when the bounding box has no positive finite extent or does not fit in
/// the file's 32-bit floats, when the grid cannot be indexed, when the mesh
/// has more facets than the file can count or a vertex coordinate that is
/// not finite, or when a file operation fails: then the error reads
/// "OPERATION PATH: reason", as in "open out.stl: permission denied".
/// Never throws: running out of memory fails with "export PATH: out of
/// memory".
Result<ExportStats> ExportSTL(const Solid& solid, std::int64_t cells,
                              const std::string& path,
                              const ExportOptions& options = {});

/// One file of an export of several: a solid and its destination.
struct ExportPart {
  Solid solid;
  std::string path;
};

/// Exports each part as ExportSTL does, in order, each with `cells` cells
/// along its own longest side and its own progress line (and `on_progress`
/// calls, from 0 for each), but opens every destination before it meshes
/// any, and puts none in its destination's place until all are complete:
/// a failure in making any of them, or one file given twice by whatever
/// names (see SameFile), leaves every destination exactly as it was. So
/// does a failure of any step short of touching a destination, each done
/// for every file before any is put in place: the syncs a rename needs,
/// and for a file written in place its lock, the size limit and the space
/// reserved. Then the files are put in place one after another, which
/// fails only where a single export's rename or copy would; should one
/// fail, the ones before it have been replaced. On success, the figures of
/// each part in order; on failure, those of the parts made until then.
Result<std::vector<ExportStats>> ExportSTLFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options = {});

}  // namespace dorvik
