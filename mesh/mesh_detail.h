// The public meshing's seams for the library's own exports: the stage run
// on a grid already made, with the pipeline's thread-start hook, and the
// bytes of a piece seen as the public MeshBytes.
#pragma once

#include <functional>

#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "parallel/chunked_bytes.h"

namespace dorvik::mesh_internal {

/// How the pipeline's chunked bytes are handed to encoders and stages.
struct BytesAccess {
  static MeshBytes Of(parallel_internal::ChunkedBytes& bytes) {
    return MeshBytes(bytes);
  }
};

/// MeshSolidPieces with a stage, on `grid`, made from the solid and the
/// cell count by MakeGrid; `may_start` (when set) is asked before the n-th
/// thread beside the caller's starts, as PiecePipeline::Run asks it.
/// Throws what the stage, an encoder or the meshing throws, once every
/// thread has ended.
Result<MeshSolidStats> StagePieces(
    const Solid& solid, const Grid& grid, MeshStage& stage,
    const MeshOptions& options,
    const std::function<bool(unsigned n)>& may_start = nullptr);

}  // namespace dorvik::mesh_internal
