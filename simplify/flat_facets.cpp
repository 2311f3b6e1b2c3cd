#include "simplify/flat_facets.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "parallel/parallel_for.h"
#include "simplify/facet_crossing.h"

namespace dorvik::simplify_internal {
namespace {

using Triangle = std::array<std::uint32_t, 3>;
using Point = std::array<float, 3>;

// The key of the directed edge from vertex u to v.
std::uint64_t EdgeKey(std::uint32_t u, std::uint32_t v) {
  return std::uint64_t{u} << 32 | v;
}

// The facet that uses each directed edge, by the edge's key, in an
// open-addressed table with room for as many keys as it is made for.
class EdgeFacets {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  explicit EdgeFacets(std::size_t n) {
    std::size_t capacity = 64;
    while (capacity < 2 * n) capacity *= 2;
    slots_.assign(capacity, {kEmpty, kNone});
    mask_ = capacity - 1;
  }

  // Sets the facet of `key`, or kNone; a key set again takes the new one.
  void Set(std::uint64_t key, std::uint32_t facet) {
    slots_[Find(key)] = {key, facet};
  }

  bool Contains(std::uint64_t key) const {
    return slots_[Find(key)].key == key;
  }

  // The facet set for `key`, or kNone.
  std::uint32_t FacetOf(std::uint64_t key) const {
    return slots_[Find(key)].facet;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  // The slot of `key`, or the empty one where it would go.
  std::size_t Find(std::uint64_t key) const {
    std::size_t slot =
        static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    while (slots_[slot].key != kEmpty && slots_[slot].key != key) {
      slot = (slot + 1) & mask_;
    }
    return slot;
  }

  struct Entry {
    std::uint64_t key;
    std::uint32_t facet;
  };
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
};

// The corner, 0 to 2, that lies strictly between the other two of three
// points exactly on one line, or -1 when two of them are in one place. Along an
// axis where they are not all at one coordinate, the line's points are in
// the order of their coordinates, and two at one coordinate are one point.
int OnOneLine(const Point& p0, const Point& p1, const Point& p2) {
  for (std::size_t k = 0; k < 3; ++k) {
    const float x0 = p0[k];
    const float x1 = p1[k];
    const float x2 = p2[k];
    if (x0 == x1 && x1 == x2) continue;
    if (x0 == x1 || x1 == x2 || x0 == x2) return -1;
    if ((x0 < x1) == (x1 < x2)) return 1;
    if ((x1 < x0) == (x0 < x2)) return 0;
    return 2;
  }
  return -1;
}

// Which facets are to be mended, and at which corner: those whose corners
// lie exactly on one line, at the corner between the other two; and, when
// `thin` > 0, those whose corner opposite their longest edge lies within
// `thin` of that edge's line and farther than `thin` from both its ends.
class Flatness {
 public:
  Flatness(std::span<const Point> vertices, double thin)
      : vertices_(vertices), thin_(thin) {}

  bool Flat(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    return Middle(a, b, c) >= 0 ||
           Collinear(vertices_[a], vertices_[b], vertices_[c]);
  }
  bool Flat(const Triangle& t) const { return Flat(t[0], t[1], t[2]); }

  // The corner, 0 to 2, at which the facet is mended, or -1 when it is not
  // to be mended there.
  int Middle(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
    const Point& p0 = vertices_[a];
    const Point& p1 = vertices_[b];
    const Point& p2 = vertices_[c];
    if (Collinear(p0, p1, p2)) return OnOneLine(p0, p1, p2);
    if (!(thin_ > 0)) return -1;
    const std::array<const Point*, 3> p = {&p0, &p1, &p2};
    // The squared length of the edge opposite each corner.
    std::array<double, 3> opposite{};
    for (std::size_t k = 0; k < 3; ++k) {
      const Point& u = *p[(k + 1) % 3];
      const Point& v = *p[(k + 2) % 3];
      for (std::size_t i = 0; i < 3; ++i) {
        const double d = static_cast<double>(u[i]) - v[i];
        opposite[k] += d * d;
      }
    }
    std::size_t m = 0;
    for (std::size_t k = 1; k < 3; ++k) {
      if (opposite[k] > opposite[m]) m = k;
    }
    const double thin2 = thin_ * thin_;
    if (!(opposite[(m + 1) % 3] > thin2) || !(opposite[(m + 2) % 3] > thin2)) {
      return -1;
    }
    // The distance from the middle corner to the longest edge's line, by
    // the cross product of the edges from it.
    const Point& b0 = *p[m];
    const Point& e0 = *p[(m + 1) % 3];
    const Point& e1 = *p[(m + 2) % 3];
    double u[3];
    double v[3];
    for (std::size_t i = 0; i < 3; ++i) {
      u[i] = static_cast<double>(e0[i]) - b0[i];
      v[i] = static_cast<double>(e1[i]) - b0[i];
    }
    const double x = u[1] * v[2] - u[2] * v[1];
    const double y = u[2] * v[0] - u[0] * v[2];
    const double z = u[0] * v[1] - u[1] * v[0];
    const double area2 = x * x + y * y + z * z;  // 4 area^2
    return area2 <= thin2 * opposite[m] ? static_cast<int>(m) : -1;
  }
  int Middle(const Triangle& t) const { return Middle(t[0], t[1], t[2]); }

 private:
  std::span<const Point> vertices_;
  double thin_;
};

// Mends what flips can mend, as MendFlatFacets() tells; returns the facets
// to mend left, in order, and whether it mended any.
std::pair<std::vector<std::uint32_t>, bool> MendByFlips(
    const Flatness& flatness, std::span<Triangle> triangles,
    parallel_internal::ThreadTeam& team) {
  auto flat = [&](const Triangle& t) { return flatness.Flat(t); };
  auto middle = [&](const Triangle& t) { return flatness.Middle(t); };
  // The facets of no area, in order, each chunk's found on its own.
  constexpr std::size_t kChunk = 8192;
  const std::size_t chunks = (triangles.size() + kChunk - 1) / kChunk;
  auto chunk_end = [&](std::size_t c) {
    return std::min(triangles.size(), (c + 1) * kChunk);
  };
  std::vector<std::vector<std::uint32_t>> found(chunks);
  parallel_internal::ParallelFor(chunks, team, [&](unsigned, std::size_t c) {
    for (std::size_t f = c * kChunk; f < chunk_end(c); ++f) {
      if (flat(triangles[f])) found[c].push_back(static_cast<std::uint32_t>(f));
    }
  });
  std::vector<std::uint32_t> left;
  for (const auto& f : found) left.insert(left.end(), f.begin(), f.end());
  if (left.empty()) return {left, false};

  // Every directed edge at a corner of theirs and the facet that uses it,
  // found in chunks and set in the facets' order, so that the facet beyond
  // any edge of theirs is known, and whether an edge a mend would make is
  // there already; a mend sets the six edges of the two facets it makes.
  EdgeFacets corners(3 * left.size());
  for (const std::uint32_t f : left) {
    for (const std::uint32_t v : triangles[f]) corners.Set(v, 0);
  }
  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> users(
      chunks);
  parallel_internal::ParallelFor(chunks, team, [&](unsigned, std::size_t c) {
    for (std::size_t f = c * kChunk; f < chunk_end(c); ++f) {
      const Triangle& t = triangles[f];
      if (!corners.Contains(t[0]) && !corners.Contains(t[1]) &&
          !corners.Contains(t[2])) {
        continue;
      }
      for (std::size_t k = 0; k < 3; ++k) {
        users[c].emplace_back(EdgeKey(t[k], t[(k + 1) % 3]),
                              static_cast<std::uint32_t>(f));
      }
    }
  });
  std::size_t keys = 6 * left.size();
  for (const auto& u : users) keys += u.size();
  EdgeFacets facet_of(keys);
  for (const auto& u : users) {
    for (const auto& [key, f] : u) facet_of.Set(key, f);
  }
  // Whether directed edge u -> v is used, by the facet set for it.
  auto used = [&](std::uint32_t u, std::uint32_t v) {
    const std::uint32_t f = facet_of.FacetOf(EdgeKey(u, v));
    if (f == EdgeFacets::kNone) return false;
    const Triangle& t = triangles[f];
    for (std::size_t k = 0; k < 3; ++k) {
      if (t[k] == u && t[(k + 1) % 3] == v) return true;
    }
    return false;
  };

  // Mends facet i, or only cuts the facet beyond when that is of no area
  // too, d between a and c: a - c is then the longest edge of both, and
  // the two made, of no area as well, have their longest edges, shorter,
  // on the outside, so that cuts of this kind come to an end.
  // When the facet beyond is of no area and is not to be cut, `waits_for`
  // is set to it.
  enum Outcome { kLeft, kCut, kMended };
  auto mend = [&](std::uint32_t i, std::uint32_t& waits_for) {
    Triangle& t = triangles[i];
    const int m = middle(t);
    if (m < 0) return kLeft;
    const std::uint32_t a = t[(m + 2) % 3];
    const std::uint32_t b = t[m];
    const std::uint32_t c = t[(m + 1) % 3];
    // A mend before may have taken the edge from the facet set for it: the
    // facet must still have it.
    if (!used(a, c)) return kLeft;
    const std::uint32_t j = facet_of.FacetOf(EdgeKey(a, c));
    Triangle& u = triangles[j];
    std::size_t k = 0;
    while (!(u[k] == a && u[(k + 1) % 3] == c)) ++k;
    const std::uint32_t d = u[(k + 2) % 3];
    const bool flat_beyond = flatness.Flat(a, c, d);
    // The edge b - d made must be new, as it is unless the facets round
    // them fold onto one line.
    if (j == i || d == b || used(b, d) || used(d, b)) return kLeft;
    if (flat_beyond && flatness.Middle(a, c, d) != 2) {
      waits_for = j;
      return kLeft;
    }
    t = {a, b, d};
    u = {b, c, d};
    facet_of.Set(EdgeKey(a, b), i);
    facet_of.Set(EdgeKey(b, d), i);
    facet_of.Set(EdgeKey(d, a), i);
    facet_of.Set(EdgeKey(b, c), j);
    facet_of.Set(EdgeKey(c, d), j);
    facet_of.Set(EdgeKey(d, b), j);
    return flat_beyond ? kCut : kMended;
  };
  // First each facet in turn, after the chain of facets of no area it
  // waits for, each tried once a chain: a fan on one row is mended from
  // its end in one pass. `left` is in the facets' order.
  bool mended = false;
  {
    constexpr std::size_t kNowhere = ~std::size_t{0};
    auto place = [&](std::uint32_t f) {
      const auto at = std::lower_bound(left.begin(), left.end(), f);
      return at != left.end() && *at == f
                 ? static_cast<std::size_t>(at - left.begin())
                 : kNowhere;
    };
    std::vector<std::uint8_t> done(left.size(), 0);
    std::vector<std::uint8_t> tried(left.size(), 0);
    std::vector<std::size_t> chain;
    std::vector<std::size_t> seen;
    for (std::size_t p = 0; p < left.size(); ++p) {
      if (done[p] != 0) continue;
      chain.assign(1, p);
      seen.assign(1, p);
      tried[p] = 1;
      while (!chain.empty()) {
        const std::size_t q = chain.back();
        std::uint32_t waits_for = EdgeFacets::kNone;
        const Outcome outcome = mend(left[q], waits_for);
        if (outcome == kMended) {
          done[q] = 1;
          mended = true;
        } else if (outcome == kLeft && waits_for != EdgeFacets::kNone) {
          const std::size_t r = place(waits_for);
          if (r != kNowhere && done[r] == 0 && tried[r] == 0) {
            tried[r] = 1;
            seen.push_back(r);
            chain.push_back(r);
            continue;
          }
        }
        chain.pop_back();
      }
      for (const std::size_t q : seen) tried[q] = 0;
    }
    std::size_t kept = 0;
    for (std::size_t p = 0; p < left.size(); ++p) {
      if (done[p] == 0) left[kept++] = left[p];
    }
    left.resize(kept);
  }
  // Then rounds over what is left. They come to an end on one line, where
  // a cut shortens a longest edge; near one, where rounding could make two
  // cuts undo each other, they are also counted.
  constexpr int kMostRounds = 1024;
  for (int round = 0, changed = 1;
       changed != 0 && !left.empty() && round < kMostRounds; ++round) {
    changed = 0;
    std::erase_if(left, [&](std::uint32_t i) {
      std::uint32_t waits_for = EdgeFacets::kNone;
      const Outcome outcome = mend(i, waits_for);
      changed |= outcome != kLeft ? 1 : 0;
      mended = mended || outcome == kMended;
      return outcome == kMended;
    });
  }
  return {left, mended};
}

// Takes out the pockets among the facets of no area `left`: a vertex whose
// facets are three, all of no area, (p, x, y), (p, y, z) and (p, z, x), is
// a pocket of no volume on one line, whose edges from p are used only
// inside it, so no flip can mend them: the three become the one facet
// (x, y, z), which uses the pocket's outer edges the same way, and p is
// used no more. True when it took any out.
bool TakeOutPockets(const Flatness& flatness, std::vector<Triangle>& triangles,
                    std::span<const std::uint32_t> left,
                    parallel_internal::ThreadTeam& team) {
  // The corners of the facets left, and every facet that uses one, found
  // in chunks and listed in the facets' order.
  EdgeFacets corners(3 * left.size());
  for (const std::uint32_t f : left) {
    for (const std::uint32_t v : triangles[f]) corners.Set(v, 0);
  }
  constexpr std::size_t kChunk = 8192;
  const std::size_t chunks = (triangles.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(
      chunks);
  parallel_internal::ParallelFor(chunks, team, [&](unsigned, std::size_t c) {
    const std::size_t end = std::min(triangles.size(), (c + 1) * kChunk);
    for (std::size_t f = c * kChunk; f < end; ++f) {
      for (const std::uint32_t v : triangles[f]) {
        if (corners.Contains(v)) {
          found[c].emplace_back(v, static_cast<std::uint32_t>(f));
        }
      }
    }
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star;  // (vertex, facet)
  for (const auto& f : found) star.insert(star.end(), f.begin(), f.end());
  std::stable_sort(star.begin(), star.end(), [](const auto& x, const auto& y) {
    return x.first < y.first;
  });
  constexpr std::uint32_t kGone = 0xffffffffu;
  bool taken = false;
  for (std::size_t i = 0; i < star.size();) {
    std::size_t j = i;
    while (j < star.size() && star[j].first == star[i].first) ++j;
    const std::uint32_t p = star[i].first;
    bool pocket = j - i == 3;
    std::array<std::uint32_t, 3> from{};
    std::array<std::uint32_t, 3> to{};
    for (std::size_t k = i; pocket && k < j; ++k) {
      const Triangle& t = triangles[star[k].second];
      pocket = t[0] != kGone && flatness.Flat(t);
      const std::size_t at = t[0] == p ? 0 : t[1] == p ? 1 : 2;
      from[k - i] = t[(at + 1) % 3];
      to[k - i] = t[(at + 2) % 3];
    }
    // The three outer edges must make one cycle x -> y -> z -> x.
    if (pocket) {
      const Triangle x{from[0], to[0], to[0] == from[1] ? to[1] : to[2]};
      pocket = x[0] != x[1] && x[1] != x[2] && x[2] != x[0];
      for (std::size_t k = 0; pocket && k < 3; ++k) {
        std::size_t m = 0;
        while (m < 3 && !(from[m] == x[k] && to[m] == x[(k + 1) % 3])) ++m;
        pocket = m < 3;
      }
      if (pocket) {
        triangles[star[i].second] = x;
        triangles[star[i + 1].second] = {kGone, kGone, kGone};
        triangles[star[i + 2].second] = {kGone, kGone, kGone};
        taken = true;
      }
    }
    i = j;
  }
  std::erase_if(triangles, [](const Triangle& t) { return t[0] == kGone; });
  return taken;
}

}  // namespace

std::size_t MendFlatFacets(std::span<const Point> vertices,
                           std::vector<Triangle>& triangles,
                           parallel_internal::ThreadTeam& team, double thin) {
  // Mending a thin facet may leave one on one line where there was none:
  // the thin facets are mended in the first round, and the rounds after it,
  // each from the whole mesh, mend those on one line until one changes
  // nothing (each cut shortens a longest edge, each pocket takes out two
  // facets), a few times at most.
  constexpr int kRounds = 8;
  std::size_t left = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Flatness flatness(vertices, round == 0 ? thin : 0);
    const auto [to_mend, mended] = MendByFlips(flatness, triangles, team);
    left = to_mend.size();
    const bool taken =
        left > 0 && TakeOutPockets(flatness, triangles, to_mend, team);
    // A mend of a facet on one line leaves none on one line: after the
    // first round, one that leaves nothing and takes out no pocket ends.
    if (round > 0 && (left == 0 || (!mended && !taken))) break;
  }
  return left;
}

}  // namespace dorvik::simplify_internal
