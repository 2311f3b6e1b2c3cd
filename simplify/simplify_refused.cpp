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

PieceSimplification::PieceSimplification(Solid solid, double tolerance,
                                         double step)
    : solid_(std::move(solid)), tolerance_(tolerance), step_(step) {}

// The export turns what is thrown into its error for the file. A member,
// as piece_simplifier.h declares it, that needs none of the members here.
// NOLINTBEGIN(readability-convert-member-functions-to-static)
std::unique_ptr<simplify_internal::PieceReducer>
PieceSimplification::Reducer() {
  throw std::runtime_error(kRefused);
}
// NOLINTEND(readability-convert-member-functions-to-static)

void PieceSimplification::Add(double error, bool simplified, bool kept) {
  const std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::max(error_, error);
  regions_ += simplified ? 1 : 0;
  regions_kept_ += kept ? 1 : 0;
}

FirstPass PieceSimplification::Done(const Vec3& origin, double side) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {origin, side, error_, regions_, regions_kept_};
}

}  // namespace simplify_internal

Result<IndexedMesh> Simplify(const IndexedMesh& /*mesh*/,
                             const Solid& /*solid*/,
                             const SimplifyOptions& /*options*/,
                             SimplifyStats* /*stats*/) {
  return {IndexedMesh{}, Error(kRefused)};
}

}  // namespace dorvik
