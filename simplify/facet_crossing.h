// Whether two facets cross, and a tree that finds the facets whose boxes
// meet a box: what tells a simplified mesh from one that folds over.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dorvik/solid/vec3.h"

namespace dorvik::simplify_internal {

/// A facet's corners A, B, C.
using Tri = std::array<Vec3, 3>;

/// True when facets p and q cross each other: an edge of one passes
/// through the inside of the other, or, lying in one plane, they overlap,
/// or they are one facet twice. Facets that share a corner or an edge
/// cross only where they meet beyond it; a facet of no area is the segment
/// of its longest edge. Points nearer a plane or line than rounding allows
/// count as on it, so touching is not crossing.
bool FacetsCross(const Tri& p, const Tri& q);

/// A facet's plane: its normal (B - A) x (C - A), and whether the facet
/// has no area to speak of, as FacetsCross() tells.
struct FacetPlane {
  explicit FacetPlane(const Tri& t);
  Vec3 origin, u, v, normal;
  double uv2;  // |u|^2 |v|^2
  bool flat;
};

/// True when q, of plane `pq`, lies in the plane `pp` of p, as
/// FacetsCross() tells, and both face the same way. In a plane, facets
/// that all face one way and meet edge to edge with the border held cover
/// it once each, so such a pair overlaps only where some facet near them
/// is turned over.
bool FacingTheSameWayInPlane(const FacetPlane& pp, const FacetPlane& pq,
                             const Tri& q);

/// A bounding-volume tree over facets, each given by its three corners.
class FacetTree {
 public:
  using Corners = Tri;

  /// The tree of `facets`, which it keeps by reference.
  explicit FacetTree(const std::vector<Corners>& facets);

  /// Calls found(i) for every facet i whose box meets the box of `facet`.
  template <class Found>
  void Near(const Corners& facet, Found&& found) const {
    const Box box = BoxOf(facet);
    stack_.assign(1, 0);
    while (!stack_.empty()) {
      const Node& node = nodes_[stack_.back()];
      stack_.pop_back();
      if (!Meet(node.box, box)) continue;
      if (node.left != 0) {
        stack_.push_back(node.left);
        stack_.push_back(node.left + 1);
        continue;
      }
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        if (Meet(boxes_[i], box)) found(order_[i]);
      }
    }
  }

 private:
  struct Box {
    Vec3 lo, hi;
  };
  // Node k holds the facets order_[first, first + count) inside its box;
  // an inner node's children are `left` and left + 1.
  struct Node {
    Box box;
    std::uint32_t first, count, left;
  };

  static Box BoxOf(const Corners& f);
  // All six tests at once, without a branch for each: which of them fails
  // is hard to foresee.
  static bool Meet(const Box& a, const Box& b) {
    return static_cast<bool>(static_cast<int>(a.lo.x <= b.hi.x) &
                             static_cast<int>(b.lo.x <= a.hi.x) &
                             static_cast<int>(a.lo.y <= b.hi.y) &
                             static_cast<int>(b.lo.y <= a.hi.y) &
                             static_cast<int>(a.lo.z <= b.hi.z) &
                             static_cast<int>(b.lo.z <= a.hi.z));
  }

  std::vector<Box> boxes_;  // of facet order_[i], at i
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
  mutable std::vector<std::uint32_t> stack_;  // one query at a time
};

}  // namespace dorvik::simplify_internal
