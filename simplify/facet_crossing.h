// Whether two facets cross, and a tree that finds the facets whose boxes
// meet a box: what tells a simplified mesh from one that folds over.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "solid/vec3.h"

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

/// The same, given the facets' planes, FacetPlane(p) and FacetPlane(q).
bool FacetsCross(const Tri& p, const FacetPlane& pp, const Tri& q,
                 const FacetPlane& pq);

/// True when q, of plane `pq`, lies in the plane `pp` of p, as
/// FacetsCross() tells, and both face the same way. In a plane, facets
/// that all face one way and meet edge to edge with the border held cover
/// it once each, so such a pair overlaps only where some facet near them
/// is turned over.
bool FacingTheSameWayInPlane(const FacetPlane& pp, const FacetPlane& pq,
                             const Tri& q);

/// The axis plane a facet lies in: its corners have one coordinate
/// `at` along an axis, and its normal points one way along that axis. A
/// facet of no area, or in no such plane, has kind 0.
struct AxisPlane {
  double at = 0;
  std::uint32_t kind = 0;  // 1 + 2 * axis + (1 when the normal points down)
  bool operator==(const AxisPlane&) const = default;
};

/// The axis plane of facet t, whose plane is `plane`. Two facets of the
/// same axis plane, kind not 0, are in one plane facing the same way, as
/// FacingTheSameWayInPlane() tells, with no rounding: the differences of
/// their corners along the axis are exactly 0.
AxisPlane AxisPlaneOf(const FacetPlane& plane, const Tri& t);

/// True when the points a, b and c, in 32-bit coordinates, lie exactly on
/// one line, two or all of them equal included: when (b - a) x (c - a) is
/// exactly 0, with no rounding, as an exact orientation predicate tells a
/// facet of no area (such a facet has no normal, and some readers refuse a
/// file that holds one).
bool Collinear(const std::array<float, 3>& a, const std::array<float, 3>& b,
               const std::array<float, 3>& c);

/// A bounding-volume tree over facets, each given by its three corners.
class FacetTree {
 public:
  using Corners = Tri;

  /// The tree of `facets`, which it keeps by reference.
  explicit FacetTree(const std::vector<Corners>& facets);
  /// The same, with each facet's axis plane, so that NearOffPlane() can
  /// pass over the parts of the tree that lie in one.
  FacetTree(const std::vector<Corners>& facets,
            const std::vector<AxisPlane>& planes);

  /// Calls found(i) for every facet i whose box meets the box of `facet`.
  template <class Found>
  void Near(const Corners& facet, Found&& found) const {
    NearOffPlane(facet, AxisPlane{}, found);
  }

  /// The same, in the same order, but for the facets of the axis plane
  /// `plane` when its kind is not 0 (and the tree was given the facets'
  /// axis planes): on a wall along an axis most facets near one are in
  /// its plane, and whole nodes of them are passed over.
  template <class Found>
  void NearOffPlane(const Corners& facet, const AxisPlane& plane,
                    Found&& found) const {
    const Box box = BoxOf(facet);
    const bool skip = plane.kind != 0 && !planes_.empty();
    stack_.assign(1, 0);
    while (!stack_.empty()) {
      const std::uint32_t k = stack_.back();
      const Node& node = nodes_[k];
      stack_.pop_back();
      if (!Meet(node.box, box) || (skip && node_planes_[k] == plane)) continue;
      if (node.left != 0) {
        stack_.push_back(node.left);
        stack_.push_back(node.left + 1);
        continue;
      }
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        if (Meet(boxes_[i], box) && !(skip && planes_[i] == plane)) {
          found(order_[i]);
        }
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
  // The axis plane of facet order_[i], at i, and of node k, at k: the one
  // all its facets share, else kind 0. Empty when not given.
  std::vector<AxisPlane> planes_;
  std::vector<AxisPlane> node_planes_;
  mutable std::vector<std::uint32_t> stack_;  // one query at a time
};

}  // namespace dorvik::simplify_internal
