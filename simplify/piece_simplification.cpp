// What the pieces' simplification gathers as the pieces are meshed, the
// same in every build: how a piece's reducer is made is simplify.cpp's, or
// simplify_refused.cpp's where nothing is simplified.
#include <algorithm>
#include <mutex>
#include <utility>

#include "simplify/piece_simplifier.h"

namespace dorvik::simplify_internal {

PieceSimplification::PieceSimplification(Solid solid, double tolerance,
                                         double step)
    : solid_(std::move(solid)), tolerance_(tolerance), step_(step) {}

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

}  // namespace dorvik::simplify_internal
