#include "simplify/planar_collapse.h"

#include <algorithm>
#include <cstddef>

namespace dorvik::simplify_internal {
namespace {

using Point = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;

constexpr std::uint32_t kEnd = 0xffffffffu;
// A facet's state: removed, as it came, or with a corner moved.
constexpr std::uint8_t kDead = 0;
constexpr std::uint8_t kAsGiven = 1;
constexpr std::uint8_t kMoved = 2;
// The most rounds over the vertices: a vertex refused in one round may go
// in the next, once its neighbours have gone.
constexpr int kRounds = 4;

// Twice the signed area of (a, b, c) in the plane across `axis`, seen from
// the axis's positive side.
double Orient(const Point& a, const Point& b, const Point& c, int axis) {
  const int i = (axis + 1) % 3;
  const int j = (axis + 2) % 3;
  const double ux = static_cast<double>(b[i]) - a[i];
  const double uy = static_cast<double>(b[j]) - a[j];
  const double vx = static_cast<double>(c[i]) - a[i];
  const double vy = static_cast<double>(c[j]) - a[j];
  return ux * vy - uy * vx;
}

class Collapser {
 public:
  Collapser(std::span<const Point> at, std::span<const std::uint8_t> held,
            std::span<Triangle> facets, double thin, PlanarWorkspace& w)
      : at_(at), held_(held), facets_(facets), thin2_(thin * thin), w_(w) {}

  // Tries to collapse v, a vertex of one plane not held, into the nearest
  // neighbour (then the one with the fewest facets, then the lowest
  // number) that keeps the surface as it is.
  bool Collapse(std::uint32_t v) {
    PlanarWorkspace& w = w_;
    Star(v);
    const std::size_t d = w.star.size();
    if (d < 3) return false;
    if (!Ring(d)) return false;
    // The ring's corners in the plane, and their squared distances from
    // v, the largest of which, R^2, bounds any edge among them by 2R.
    const int axis = static_cast<unsigned char>(w.axis[v]);
    const int ix = (axis + 1) % 3;
    const int iy = (axis + 2) % 3;
    const double vx = at_[v][ix];
    const double vy = at_[v][iy];
    w.xy.resize(2 * d);
    w.key.resize(d);
    double reach = 0;
    for (std::size_t k = 0; k < d; ++k) {
      const Point& p = at_[w.cycle[k]];
      const double x = p[ix];
      const double y = p[iy];
      w.xy[2 * k] = x;
      w.xy[2 * k + 1] = y;
      w.key[k] = (x - vx) * (x - vx) + (y - vy) * (y - vy);
      reach = std::max(reach, w.key[k]);
    }
    // A facet's third corner is more than `thin` from the line of the
    // other two when twice its area passes thin * 2R.
    const double least = thin2_ * 4 * reach;
    auto before = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint32_t a = w.cycle[x];
      const std::uint32_t b = w.cycle[y];
      if (w.key[x] != w.key[y]) return w.key[x] < w.key[y];
      if (w.degree[a] != w.degree[b]) return w.degree[a] < w.degree[b];
      return a < b;
    };
    const double side = w.side[v];
    // A held corner takes in nothing, so only the others are candidates,
    // tried in that order: each next one found by a scan of those left,
    // since the first mostly does.
    w.order.clear();
    for (std::uint32_t k = 0; k < d; ++k) {
      if (held_[w.cycle[k]] == 0) w.order.push_back(k);
    }
    for (std::size_t left = w.order.size(); left > 0; --left) {
      std::size_t best = 0;
      for (std::size_t k = 1; k < left; ++k) {
        if (before(w.order[k], w.order[best])) best = k;
      }
      const std::uint32_t c = w.order[best];
      if (Try(v, c, d, side, least)) return true;
      w.order[best] = w.order[left - 1];
    }
    return false;
  }

 private:
  // Collapses v into the c-th corner of its ring of d, u, which is not
  // held, when that keeps the surface as it is; true when it did. A held
  // vertex takes in none: the facets with a corner held, which the edge
  // collapses after this leave as they are, stay as few as the grid made
  // them. u's facets with v, (v, prior, u) and (v, u, after), go; each
  // other facet (v, a, b) becomes (u, a, b).
  bool Try(std::uint32_t v, std::size_t c, std::size_t d, double side,
           double least) {
    PlanarWorkspace& w = w_;
    const std::uint32_t u = w.cycle[c];
    const std::size_t j = c == 0 ? d - 1 : c - 1;
    const std::uint32_t prior = w.cycle[j];
    const std::uint32_t after = w.cycle[c + 1 == d ? 0 : c + 1];
    if (!Faces(c, d, side, least) || !Linked(u, v, prior, after, d, w.epoch)) {
      return false;
    }
    w.degree[u] += static_cast<std::uint32_t>(d) - 4;
    --w.degree[prior];
    --w.degree[after];
    w.degree[v] = 0;
    for (std::size_t k = 0; k < d; ++k) {
      const std::uint32_t f = w.facet[k];
      if (k == c || k == j) {
        w.alive[f] = kDead;
        continue;
      }
      for (std::uint32_t& corner : facets_[f]) {
        if (corner == v) corner = u;
      }
      w.alive[f] = kMoved;
    }
    // v's corners are u's now.
    if (w.head[u] == kEnd) {
      w.head[u] = w.head[v];
    } else {
      w.next[w.tail[u]] = w.head[v];
    }
    w.tail[u] = w.tail[v];
    w.head[v] = w.tail[v] = kEnd;
    return true;
  }

  // Calls take(node) for each of v's corners, node = 3 * facet + k, in a
  // living facet, dropping those of dead ones from v's list as it goes,
  // until take() returns false; returns false when it did.
  template <class Take>
  bool Living(std::uint32_t v, Take&& take) {
    PlanarWorkspace& w = w_;
    std::uint32_t last = kEnd;
    for (std::uint32_t node = w.head[v]; node != kEnd;) {
      const std::uint32_t following = w.next[node];
      if (w.alive[node / 3] == kDead) {
        (last == kEnd ? w.head[v] : w.next[last]) = following;
        if (following == kEnd) w.tail[v] = last;
      } else {
        if (!take(node)) return false;
        last = node;
      }
      node = following;
    }
    return true;
  }

  // Gathers v's living facets into w.star and the corners after v in each
  // into w.ring.
  void Star(std::uint32_t v) {
    PlanarWorkspace& w = w_;
    w.star.clear();
    w.ring.clear();
    Living(v, [&w, this](std::uint32_t node) {
      const std::uint32_t f = node / 3;
      const std::uint32_t k = node % 3;
      w.star.push_back(f);
      w.ring.push_back(facets_[f][(k + 1) % 3]);
      w.ring.push_back(facets_[f][(k + 2) % 3]);
      return true;
    });
  }

  // Puts v's facets, gathered in w.star and w.ring, in their turn round
  // v, into w.facet, with w.cycle[k] the corner after v in the k-th, which
  // is (v, cycle[k], cycle[k + 1]); the ring's vertices are stamped with a
  // new epoch. False unless the corners after v make one ring, each once:
  // unless v's neighbourhood is a disc.
  bool Ring(std::size_t d) {
    PlanarWorkspace& w = w_;
    const std::uint32_t epoch = ++w.epoch;
    for (std::size_t i = 0; i < d; ++i) {
      const std::uint32_t a = w.ring[2 * i];
      if (w.stamp[a] == epoch) return false;
      w.stamp[a] = epoch;
      w.place[a] = static_cast<std::uint32_t>(i);
    }
    w.facet.resize(d);
    w.cycle.resize(d);
    std::size_t i = 0;
    for (std::size_t k = 0; k < d; ++k) {
      if (i == 0 && k > 0) return false;
      w.facet[k] = w.star[i];
      w.cycle[k] = w.ring[2 * i];
      const std::uint32_t b = w.ring[2 * i + 1];
      if (w.stamp[b] != epoch) return false;
      i = w.place[b];
    }
    return i == 0;
  }

  // True when every facet (v, a, b) of v's but the two beside the edge to
  // the c-th corner of its ring, u, with u for v, faces the way v's do
  // with twice its area above `least`.
  bool Faces(std::size_t c, std::size_t d, double side, double least) const {
    const PlanarWorkspace& w = w_;
    const double ux = w.xy[2 * c];
    const double uy = w.xy[2 * c + 1];
    const std::size_t j = c == 0 ? d - 1 : c - 1;
    for (std::size_t k = 0; k < d; ++k) {
      if (k == c || k == j) continue;
      const std::size_t l = k + 1 == d ? 0 : k + 1;
      const double o = side * ((w.xy[2 * k] - ux) * (w.xy[2 * l + 1] - uy) -
                               (w.xy[2 * k + 1] - uy) * (w.xy[2 * l] - ux));
      if (!(o > 0) || o * o <= least) return false;
    }
    return true;
  }

  // True when u's neighbours, but v, `before` and `after` (the two beside
  // the edge u - v), are none of v's (those stamped `epoch`), and, when v
  // has three facets, no facet of u's joins `before` and `after`.
  bool Linked(std::uint32_t u, std::uint32_t v, std::uint32_t before,
              std::uint32_t after, std::size_t d, std::uint32_t epoch) {
    const PlanarWorkspace& w = w_;
    return Living(u, [&](std::uint32_t node) {
      const Triangle& t = facets_[node / 3];
      if (t[0] == v || t[1] == v || t[2] == v) return true;
      int both = 0;
      for (const std::uint32_t x : t) {
        if (x == u) continue;
        if (x == before || x == after) {
          ++both;
        } else if (w.stamp[x] == epoch) {
          return false;
        }
      }
      return d != 3 || both != 2;
    });
  }

  std::span<const Point> at_;
  std::span<const std::uint8_t> held_;
  std::span<Triangle> facets_;  // the facets, changed where they stand
  const double thin2_;
  PlanarWorkspace& w_;
};

}  // namespace

std::size_t CollapsePlanar(std::span<const Point> at,
                           std::span<const std::uint8_t> held,
                           std::vector<Triangle>& triangles, double thin,
                           PlanarWorkspace& w) {
  const std::size_t n = at.size();
  const std::size_t m = triangles.size();
  w.made.clear();
  w.alive.assign(m, kAsGiven);
  // Each vertex's plane: that of all its facets, when they lie in one
  // along an axis and face one way in it.
  constexpr std::int8_t kUnset = -2;
  w.axis.assign(n, kUnset);
  w.side.assign(n, 0);
  bool any = false;
  for (const Triangle& t : triangles) {
    const Point& a = at[t[0]];
    const Point& b = at[t[1]];
    const Point& c = at[t[2]];
    std::int8_t axis = -1;
    for (std::int8_t k = 0; k < 3; ++k) {
      if (a[k] == b[k] && b[k] == c[k]) axis = k;
    }
    std::int8_t side = 0;
    if (axis >= 0) {
      const double o = Orient(a, b, c, axis);
      side = static_cast<std::int8_t>(o > 0 ? 1 : o < 0 ? -1 : 0);
      if (side == 0) axis = -1;
    }
    any |= axis >= 0;
    for (const std::uint32_t v : t) {
      if (w.axis[v] == kUnset) {
        w.axis[v] = axis;
        w.side[v] = side;
      } else if (w.axis[v] != axis || w.side[v] != side) {
        w.axis[v] = -1;
      }
    }
  }
  if (!any) return 0;
  // Each vertex's corners, in a list through `next`.
  w.head.assign(n, kEnd);
  w.tail.assign(n, kEnd);
  w.next.resize(3 * m);
  w.degree.assign(n, 0);
  for (std::size_t f = 0; f < m; ++f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto node = static_cast<std::uint32_t>(3 * f + k);
      const std::uint32_t v = triangles[f][k];
      w.next[node] = kEnd;
      (w.head[v] == kEnd ? w.head[v] : w.next[w.tail[v]]) = node;
      w.tail[v] = node;
      ++w.degree[v];
    }
  }
  w.stamp.assign(n, 0);
  w.place.resize(n);
  w.epoch = 0;
  Collapser collapser(at, held, triangles, thin, w);
  std::size_t removed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t now = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (held[v] != 0 || w.axis[v] < 0) continue;
      if (collapser.Collapse(v)) {
        w.axis[v] = -1;
        ++now;
      }
    }
    removed += now;
    if (now == 0) break;
  }
  // With none removed, none was changed; else the living facets are moved
  // down over the dead ones, in their order.
  if (removed == 0) return 0;
  std::size_t kept = 0;
  for (std::size_t f = 0; f < m; ++f) {
    if (w.alive[f] == kDead) continue;
    if (w.alive[f] == kMoved) {
      w.made.push_back(static_cast<std::uint32_t>(kept));
    }
    triangles[kept++] = triangles[f];
  }
  triangles.resize(kept);
  return removed;
}

}  // namespace dorvik::simplify_internal
