// Reducing a piece's facets on the thread that meshed it, before the
// pieces are put together: a mesh simplified region by region can take its
// first regions to be the pieces themselves, while other pieces are still
// being meshed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dorvik::simplify_internal {

class PieceReducer {
 public:
  virtual ~PieceReducer() = default;

  /// Replaces `triangles`, indices into `at`, with facets over the same
  /// vertices whose border is the same: the facets with a corner held,
  /// `held[v]` != 0 (the vertices on the piece's faces, which the pieces
  /// beside it use too), are kept as they are, and the result may name
  /// only some of the other vertices. It depends on the piece alone, not
  /// on the thread or on the pieces before it.
  virtual void Reduce(std::span<const std::array<float, 3>> at,
                      std::span<const std::uint8_t> held,
                      std::vector<std::array<std::uint32_t, 3>>& triangles) = 0;
};

}  // namespace dorvik::simplify_internal
