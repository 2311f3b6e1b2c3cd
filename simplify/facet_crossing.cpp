#include "simplify/facet_crossing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

namespace dorvik::simplify_internal {
namespace {

// The sign of o, or 0 when o * o is at most `tiny2`: below the threshold
// a point counts as on the plane or line, which rounding in the 32-bit
// corners and in this arithmetic stays well under.
int Sign(double o, double tiny2) {
  if (o * o <= tiny2) return 0;
  return o > 0 ? 1 : -1;
}

// The orientation of d against the plane of a, b, c, the threshold
// 1e-9 of the product of the three edges from a.
int Side(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const Vec3 u = b - a;
  const Vec3 v = c - a;
  const Vec3 w = d - a;
  return Sign(Dot(Cross(u, v), w), 1e-18 * Dot(u, u) * Dot(v, v) * Dot(w, w));
}

// The orientation of c against the line a, b in 2D, likewise.
int Side2(const double* a, const double* b, const double* c) {
  const double ux = b[0] - a[0];
  const double uy = b[1] - a[1];
  const double vx = c[0] - a[0];
  const double vy = c[1] - a[1];
  return Sign(ux * vy - uy * vx,
              1e-18 * (ux * ux + uy * uy) * (vx * vx + vy * vy));
}

// True when the segment a, b passes through the inside of the triangle t.
bool SegmentCrosses(const Vec3& a, const Vec3& b, const Tri& t) {
  const int sa = Side(t[0], t[1], t[2], a);
  const int sb = Side(t[0], t[1], t[2], b);
  if (sa == 0 || sb == 0 || sa == sb) return false;
  const int s0 = Side(a, b, t[0], t[1]);
  const int s1 = Side(a, b, t[1], t[2]);
  const int s2 = Side(a, b, t[2], t[0]);
  return s0 != 0 && s0 == s1 && s1 == s2;
}

// True when two triangles in one plane, neither of them flat, overlap
// beyond the points and edges they share.
bool OverlapInPlane(const Tri& p, const Tri& q, const Vec3& normal) {
  // Drop the axis along which the normal is longest.
  const double n[3] = {std::fabs(normal.x), std::fabs(normal.y),
                       std::fabs(normal.z)};
  const int drop = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2;
  double a[3][2];
  double b[3][2];
  for (int i = 0; i < 3; ++i) {
    const double pc[3] = {p[i].x, p[i].y, p[i].z};
    const double qc[3] = {q[i].x, q[i].y, q[i].z};
    int k = 0;
    for (int axis = 0; axis < 3; ++axis) {
      if (axis == drop) continue;
      a[i][k] = pc[axis];
      b[i][k] = qc[axis];
      ++k;
    }
  }
  // Two convex shapes overlap unless an edge of one has the other wholly
  // on its outer side or on its line.
  auto outside = [](const double(&t)[3][2], const double(&other)[3][2]) {
    const int turn = Side2(t[0], t[1], t[2]);
    for (int i = 0; i < 3; ++i) {
      const double* from = t[i];
      const double* to = t[(i + 1) % 3];
      bool apart = true;
      for (int j = 0; j < 3 && apart; ++j) {
        apart = Side2(from, to, other[j]) * turn <= 0;
      }
      if (apart) return true;
    }
    return false;
  };
  return !outside(a, b) && !outside(b, a);
}

// Which sides of a plane some corners lie on.
struct Sides {
  bool above = false;
  bool below = false;
  bool on = false;       // one or more corners on the plane
  bool on_plane = true;  // all on the plane
  bool apart() const { return !on && !(above && below); }
};

// The sides of p's plane that the corners of t not marked `skip` lie on,
// as Side() tells.
Sides SidesOf(const FacetPlane& p, const Tri& t, const bool (&skip)[3]) {
  Sides s;
  for (int j = 0; j < 3; ++j) {
    if (skip[j]) continue;
    const Vec3 w = t[j] - p.origin;
    const int side = Sign(Dot(p.normal, w), 1e-18 * p.uv2 * Dot(w, w));
    s.above = s.above || side > 0;
    s.below = s.below || side < 0;
    s.on = s.on || side == 0;
    s.on_plane = s.on_plane && side == 0;
  }
  return s;
}

bool SamePoint(const Vec3& a, const Vec3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Whether the sum of `terms` is exactly 0. The sum is grown as an
// expansion, a sum of doubles whose parts do not overlap (Shewchuk's
// Grow-Expansion): adding each term to the parts in turn with Knuth's
// TwoSum, which splits a + b into the rounded sum s and the error
// (a + b) - s, both doubles, exactly, for any doubles whose sum does not
// overflow. The parts' sum is then the terms' sum, exactly, and the parts
// are nonoverlapping, in increasing magnitude but for parts that are 0. A
// nonzero part's bits all lie above those of every smaller part, which
// sum to less than the larger's lowest bit: the sum is 0 only when every
// part is 0. This needs each operation rounded as written (no fused or
// reordered arithmetic, as the build sets it: -ffp-contract=off).
template <std::size_t N>
bool SumIsZero(const std::array<double, N>& terms) {
  std::array<double, N> parts{};
  std::size_t n = 0;
  for (const double term : terms) {
    double q = term;
    for (std::size_t i = 0; i < n; ++i) {
      const double s = q + parts[i];
      const double b = s - q;
      const double a = s - b;
      parts[i] = (q - a) + (parts[i] - b);
      q = s;
    }
    parts[n++] = q;
  }
  return std::all_of(parts.begin(), parts.end(),
                     [](double part) { return part == 0; });
}

}  // namespace

bool Collinear(const std::array<float, 3>& a, const std::array<float, 3>& b,
               const std::array<float, 3>& c) {
  // Each part of (b - a) x (c - a), along axes i, j, is
  //   (b_i - a_i)(c_j - a_j) - (b_j - a_j)(c_i - a_i)
  //   = b_i c_j - b_i a_j - a_i c_j - b_j c_i + b_j a_i + a_j c_i
  // (the a_i a_j terms cancel). A product of two floats is exact in a
  // double: its significand has at most 2 * 24 = 48 bits of the 53, and
  // its magnitude lies between 2^-298 (two of the least subnormal floats,
  // 2^-149) and 2^256, well inside a double's normal range. The six
  // products' sum, at most 6 * 2^256, cannot overflow, so SumIsZero()
  // tells exactly whether the part is 0.
  //
  // Most facets are told apart sooner: the six exact terms summed in turn
  // in doubles are off by at most 5u / (1 - 5u) of the sum of their
  // magnitudes (u = 2^-53, so under 5.6e-16), and that sum, computed the
  // same way, by a like share of itself: a rounded sum beyond 1e-15 of the
  // rounded magnitudes is one whose exact sum is not 0.
  std::array<std::array<double, 6>, 3> terms{};
  bool near_zero = true;
  for (int i = 0; i < 3 && near_zero; ++i) {
    const int j = (i + 1) % 3;
    const auto x = [](float p, float q) {
      return static_cast<double>(p) * static_cast<double>(q);
    };
    terms[i] = {x(b[i], c[j]),  -x(b[i], a[j]), -x(a[i], c[j]),
                -x(b[j], c[i]), x(b[j], a[i]),  x(a[j], c[i])};
    double sum = 0;
    double magnitude = 0;
    for (const double t : terms[i]) {
      sum += t;
      magnitude += std::fabs(t);
    }
    near_zero = std::fabs(sum) <= 1e-15 * magnitude;
  }
  return near_zero && SumIsZero(terms[0]) && SumIsZero(terms[1]) &&
         SumIsZero(terms[2]);
}

bool FacetsCross(const Tri& p, const Tri& q) {
  return FacetsCross(p, FacetPlane(p), q, FacetPlane(q));
}

bool FacetsCross(const Tri& p, const FacetPlane& pp, const Tri& q,
                 const FacetPlane& pq) {
  // The corners the two share, by position.
  int shared = 0;
  int ps = -1;  // a shared corner's place in each
  int qs = -1;
  bool p_shared[3] = {false, false, false};
  bool q_shared[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (SamePoint(p[i], q[j]) && !p_shared[i] && !q_shared[j]) {
        p_shared[i] = q_shared[j] = true;
        ++shared;
        ps = i;
        qs = j;
      }
    }
  }
  if (shared == 3) return true;  // the same facet twice
  // A facet of no area is a segment, its longest edge: it crosses a facet
  // it passes through.
  if (pp.flat || pq.flat) {
    if (pp.flat && pq.flat) return false;
    const Tri& f = pp.flat ? p : q;
    const Tri& t = pp.flat ? q : p;
    int e = 0;
    for (int i = 1; i < 3; ++i) {
      const Vec3 a = f[(i + 1) % 3] - f[i];
      const Vec3 b = f[(e + 1) % 3] - f[e];
      if (Dot(a, a) > Dot(b, b)) e = i;
    }
    return SegmentCrosses(f[e], f[(e + 1) % 3], t);
  }
  // Each facet's corners that the other lacks, against the other's plane:
  // all off it and on one side, the two cannot cross.
  const Sides sq = SidesOf(pp, q, q_shared);
  if (sq.apart()) return false;
  const bool coplanar = sq.on_plane;
  if (!coplanar && SidesOf(pq, p, p_shared).apart()) return false;
  const Vec3& np = pp.normal;
  if (shared == 2) {
    if (!coplanar) return false;
    int pi = 0;
    int qi = 0;
    while (p_shared[pi]) ++pi;
    while (q_shared[qi]) ++qi;
    const Vec3& u = p[(pi + 1) % 3];
    const Vec3& v = p[(pi + 2) % 3];
    const Vec3 e = v - u;
    return Dot(Cross(e, p[pi] - u), Cross(e, q[qi] - u)) > 0;
  }
  if (coplanar) return OverlapInPlane(p, q, np);
  if (shared == 1) {
    // Meeting beyond the shared corner, an edge opposite it crosses the
    // other facet.
    return SegmentCrosses(p[(ps + 1) % 3], p[(ps + 2) % 3], q) ||
           SegmentCrosses(q[(qs + 1) % 3], q[(qs + 2) % 3], p);
  }
  for (int i = 0; i < 3; ++i) {
    if (SegmentCrosses(p[i], p[(i + 1) % 3], q) ||
        SegmentCrosses(q[i], q[(i + 1) % 3], p)) {
      return true;
    }
  }
  return false;
}

FacetPlane::FacetPlane(const Tri& t)
    : origin(t[0]),
      u((t[1] - t[0])),
      v((t[2] - t[0])),
      normal(Cross(u, v)),
      uv2(Dot(u, u) * Dot(v, v)),
      flat(Dot(normal, normal) <= 1e-18 * uv2) {}

bool FacingTheSameWayInPlane(const FacetPlane& pp, const FacetPlane& pq,
                             const Tri& q) {
  if (pp.flat || pq.flat || Dot(pp.normal, pq.normal) <= 0) return false;
  const bool none[3] = {false, false, false};
  return SidesOf(pp, q, none).on_plane;
}

AxisPlane AxisPlaneOf(const FacetPlane& plane, const Tri& t) {
  // The facing test's thresholds scale with uv2: where it is out of range
  // they could come out as NaN, so such a facet has none.
  const double scale = 1e-18 * plane.uv2;
  if (plane.flat || !(scale > 0) || !std::isfinite(scale)) return {};
  const Vec3& n = plane.normal;
  const double along[3] = {n.x, n.y, n.z};
  for (int axis = 0; axis < 3; ++axis) {
    auto at = [axis](const Vec3& p) {
      return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    if (at(t[0]) != at(t[1]) || at(t[0]) != at(t[2])) continue;
    // The corners' differences along the axis are 0, so the normal has no
    // other part; it is not 0 as the facet has area.
    return {at(t[0]), static_cast<std::uint32_t>(1 + 2 * axis +
                                                 (along[axis] < 0 ? 1 : 0))};
  }
  return {};
}

FacetTree::FacetTree(const std::vector<Corners>& facets,
                     const std::vector<AxisPlane>& planes)
    : FacetTree(facets) {
  planes_.resize(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    planes_[i] = planes[order_[i]];
  }
  // Children come after their parent: the leaves' planes first, from the
  // last node back.
  node_planes_.resize(nodes_.size());
  for (std::size_t k = nodes_.size(); k-- > 0;) {
    const Node& node = nodes_[k];
    AxisPlane common;
    if (node.left != 0) {
      if (node_planes_[node.left] == node_planes_[node.left + 1]) {
        common = node_planes_[node.left];
      }
    } else if (node.count > 0) {
      common = planes_[node.first];
      for (std::uint32_t i = node.first + 1; i < node.first + node.count; ++i) {
        if (!(planes_[i] == common)) common = {};
      }
    }
    node_planes_[k] = common;
  }
}

FacetTree::Box FacetTree::BoxOf(const Corners& f) {
  Box b{f[0], f[0]};
  for (const Vec3& p : f) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y),
            std::min(b.lo.z, p.z)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y),
            std::max(b.hi.z, p.z)};
  }
  return b;
}

FacetTree::FacetTree(const std::vector<Corners>& facets) {
  const auto n = static_cast<std::uint32_t>(facets.size());
  boxes_.resize(n);
  std::vector<Vec3> centre(n);
  for (std::uint32_t f = 0; f < n; ++f) {
    boxes_[f] = BoxOf(facets[f]);
    centre[f] = {(boxes_[f].lo.x + boxes_[f].hi.x) / 2,
                 (boxes_[f].lo.y + boxes_[f].hi.y) / 2,
                 (boxes_[f].lo.z + boxes_[f].hi.z) / 2};
  }
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  auto box_of = [&](std::uint32_t first, std::uint32_t count) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Box b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (std::uint32_t i = first; i < first + count; ++i) {
      const Box& x = boxes_[order_[i]];
      b.lo = {std::min(b.lo.x, x.lo.x), std::min(b.lo.y, x.lo.y),
              std::min(b.lo.z, x.lo.z)};
      b.hi = {std::max(b.hi.x, x.hi.x), std::max(b.hi.y, x.hi.y),
              std::max(b.hi.z, x.hi.z)};
    }
    return b;
  };
  nodes_.push_back({box_of(0, n), 0, n, 0});
  for (std::size_t k = 0; k < nodes_.size(); ++k) {
    if (nodes_[k].count <= 4) continue;
    const Box b = nodes_[k].box;
    const double ext[3] = {b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z};
    const int axis = ext[0] >= ext[1] && ext[0] >= ext[2] ? 0
                     : ext[1] >= ext[2]                   ? 1
                                                          : 2;
    auto along = [axis](const Vec3& p) {
      return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    const std::uint32_t first = nodes_[k].first;
    const std::uint32_t count = nodes_[k].count;
    const std::uint32_t half = count / 2;
    std::nth_element(order_.begin() + first, order_.begin() + first + half,
                     order_.begin() + first + count,
                     [&](std::uint32_t x, std::uint32_t y) {
                       const double cx = along(centre[x]);
                       const double cy = along(centre[y]);
                       return cx != cy ? cx < cy : x < y;
                     });
    nodes_[k].left = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({box_of(first, half), first, half, 0});
    nodes_.push_back(
        {box_of(first + half, count - half), first + half, count - half, 0});
  }
  // The boxes in the leaves' order, to be read one after the other.
  std::vector<Box> in_order(n);
  for (std::uint32_t i = 0; i < n; ++i) in_order[i] = boxes_[order_[i]];
  boxes_.swap(in_order);
}

}  // namespace dorvik::simplify_internal
