// Writing meshes as a 3MF package, the file slicers read with its unit and
// several objects on one build plate.
//
// The package holds the three parts every 3MF reader looks for:
// [Content_Types].xml, _rels/.rels and the model 3D/3dmodel.model, in
// millimetres, with one object per mesh and a build item per object. The
// items stand side by side along x, a gap apart, each on z = 0: the
// objects keep their own coordinates and the items' transforms move them.
// The model is compressed in pieces of a fixed size on several threads, so
// the file is the same for any number of threads. It is written through a
// temporary file that replaces the destination only once it is complete.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/indexed_mesh.h"
#include "solid/error.h"

namespace dorvik {

class ExportBatch;  // exports/batch.h

/// How a package is written. The file is the same for any thread count.
struct PackageOptions {
  /// Threads that format and compress the model, the calling thread one of
  /// them; 0 uses one per processor the process may use, and no more are
  /// used than it may use.
  unsigned threads = 0;
  /// The space between neighbouring objects on the plate, in millimetres.
  double gap = 10;
  /// When set and it turns true while the package waits for the lock of a
  /// destination written in place (another export is copying into it), the
  /// write stops with "export PATH: cancelled", leaving the destination as
  /// it was.
  const std::atomic<bool>* cancel = nullptr;
  /// When set, the package is left there, made whole, for
  /// ExportBatch::Commit to put in place with others (see
  /// ExportOptions::batch).
  ExportBatch* batch = nullptr;
};

/// What a package holds.
struct PackageStats {
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  /// The file's length in bytes.
  std::uint64_t bytes = 0;
};

/// Writes `meshes` as the 3MF package `path`. Fails, with the destination
/// left exactly as it was, when there is no mesh, when a mesh has no
/// triangle, a vertex that is not finite or a triangle whose indices are
/// out of range or repeated ("export PATH: reason"), or when a file
/// operation fails ("OPERATION PATH: reason").
Result<PackageStats> Write3MF(const std::vector<IndexedMesh>& meshes,
                              const std::string& path,
                              const PackageOptions& options = {});

}  // namespace dorvik
