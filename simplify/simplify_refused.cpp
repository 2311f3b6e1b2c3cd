// Simplification where meshoptimizer is not built (the WebAssembly
// build, where neither the tree, Debian nor npm gives it one): in place of
// simplify.cpp, every call that would simplify refuses with one line, and
// what the export meshes is never reduced.
#include <stdexcept>

#include "simplify/piece_simplifier.h"
#include "simplify/simplify.h"

namespace dorvik {
namespace {

constexpr const char* kRefused = "simplification is not offered in this build";

}  // namespace

namespace simplify_internal {

Result<IndexedMesh> Simplify(const std::string& /*name*/,
                             const MeshView& /*mesh*/, const Solid& /*solid*/,
                             const SimplifyOptions& /*options*/,
                             SimplifyStats* /*stats*/) {
  return {IndexedMesh{}, Error(kRefused)};
}

Result<IndexedMesh> Simplify(const std::string& /*name*/,
                             const MeshView& /*mesh*/, const Solid& /*solid*/,
                             const SimplifyOptions& /*options*/,
                             const FirstPass& /*first*/,
                             SimplifyStats* /*stats*/) {
  return {IndexedMesh{}, Error(kRefused)};
}

// The export turns what is thrown into its error for the file. A member,
// as piece_simplifier.h declares it, that needs none of the members here.
// NOLINTBEGIN(readability-convert-member-functions-to-static)
std::unique_ptr<simplify_internal::PieceReducer>
PieceSimplification::Reducer() {
  throw std::runtime_error(kRefused);
}
// NOLINTEND(readability-convert-member-functions-to-static)

}  // namespace simplify_internal

Result<IndexedMesh> Simplify(const IndexedMesh& /*mesh*/,
                             const Solid& /*solid*/,
                             const SimplifyOptions& /*options*/,
                             SimplifyStats* /*stats*/) {
  return {IndexedMesh{}, Error(kRefused)};
}

}  // namespace dorvik
