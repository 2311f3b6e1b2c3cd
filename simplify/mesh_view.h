// Simplifying a mesh whose arrays are held elsewhere than in an
// IndexedMesh, as the exports' own are.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "simplify/simplify.h"
#include "solid/error.h"
#include "solid/indexed_mesh.h"
#include "solid/solid.h"

namespace dorvik::simplify_internal {

/// A mesh's vertices and triangles, as IndexedMesh holds them.
struct MeshView {
  std::span<const std::array<float, 3>> vertices;
  std::span<const std::array<std::uint32_t, 3>> triangles;
};

/// Simplify() of the mesh `mesh` named `name`, which it reads only while it
/// runs.
Result<IndexedMesh> Simplify(const std::string& name, const MeshView& mesh,
                             const Solid& solid, const SimplifyOptions& options,
                             SimplifyStats* stats = nullptr);

}  // namespace dorvik::simplify_internal
