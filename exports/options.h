// What every export takes and gives, whatever file it writes: its options,
// the progress it reports and the figures of what it made. The STL export
// (stl/export.h) and the 3MF export (threemf/export_3mf.h) both take these.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "mesh/mesh.h"

namespace dorvik {

/// How far an export has come, as the meshing counts it (mesh/mesh.h):
/// the octree's positions passed, each once its facets are written or it
/// is skipped as empty, and the facets written so far.
using ExportProgress = MeshProgress;

class ExportBatch;  // exports/batch.h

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

/// What an export made. On failure it holds what was made until then.
struct ExportStats {
  /// Facet records in the file (a package's triangles, of all its parts).
  std::uint64_t facets = 0;
  /// The file's length in bytes: for an STL file 84 + 50 per facet.
  std::uint64_t bytes = 0;
  /// Field evaluations made while meshing.
  std::uint64_t evaluations = 0;
  /// Bounds of the field over boxes made while meshing, each one run of
  /// the field's program on intervals (not counted as evaluations).
  std::uint64_t bounds = 0;
};

}  // namespace dorvik
