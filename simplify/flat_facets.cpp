#include "simplify/flat_facets.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "mesh/parallel_for.h"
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
// points on one line, or -1 when two of them are in one place. Along an
// axis where they are not all at one coordinate, the line's points are in
// the order of their coordinates, and two at one coordinate are one point.
int Middle(const Point& p0, const Point& p1, const Point& p2) {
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

}  // namespace

std::size_t MendFlatFacets(std::span<const Point> vertices,
                           std::span<Triangle> triangles, unsigned threads) {
  auto flat = [&](const Triangle& t) {
    return Collinear(vertices[t[0]], vertices[t[1]], vertices[t[2]]);
  };
  auto middle = [&](const Triangle& t) {
    return Middle(vertices[t[0]], vertices[t[1]], vertices[t[2]]);
  };
  // The facets of no area, in order, each chunk's found on its own.
  constexpr std::size_t kChunk = 65536;
  const std::size_t chunks = (triangles.size() + kChunk - 1) / kChunk;
  auto chunk_end = [&](std::size_t c) {
    return std::min(triangles.size(), (c + 1) * kChunk);
  };
  std::vector<std::vector<std::uint32_t>> found(chunks);
  mesh_internal::ParallelFor(chunks, threads, [&](unsigned, std::size_t c) {
    for (std::size_t f = c * kChunk; f < chunk_end(c); ++f) {
      if (flat(triangles[f])) found[c].push_back(static_cast<std::uint32_t>(f));
    }
  });
  std::vector<std::uint32_t> left;
  for (const auto& f : found) left.insert(left.end(), f.begin(), f.end());
  if (left.empty()) return 0;

  // The edges a -> c they are mended across, and the facets that use
  // them, found in chunks and set in the facets' order; a mend sets the
  // six edges of the two facets it makes.
  EdgeFacets facet_of(7 * left.size());
  for (const std::uint32_t f : left) {
    const Triangle& t = triangles[f];
    const int m = middle(t);
    if (m >= 0) {
      facet_of.Set(EdgeKey(t[(m + 2) % 3], t[(m + 1) % 3]), EdgeFacets::kNone);
    }
  }
  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> users(
      chunks);
  mesh_internal::ParallelFor(chunks, threads, [&](unsigned, std::size_t c) {
    for (std::size_t f = c * kChunk; f < chunk_end(c); ++f) {
      const Triangle& t = triangles[f];
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t key = EdgeKey(t[k], t[(k + 1) % 3]);
        if (facet_of.Contains(key)) {
          users[c].emplace_back(key, static_cast<std::uint32_t>(f));
        }
      }
    }
  });
  for (const auto& u : users) {
    for (const auto& [key, f] : u) facet_of.Set(key, f);
  }

  auto mend = [&](std::uint32_t i) {
    Triangle& t = triangles[i];
    const int m = middle(t);
    if (m < 0) return false;
    const std::uint32_t a = t[(m + 2) % 3];
    const std::uint32_t b = t[m];
    const std::uint32_t c = t[(m + 1) % 3];
    const std::uint32_t j = facet_of.FacetOf(EdgeKey(a, c));
    if (j == EdgeFacets::kNone || j == i) return false;
    // A mend before may have taken the edge from the facet set for it: the
    // facet must still have it.
    Triangle& u = triangles[j];
    std::size_t k = 0;
    while (k < 3 && !(u[k] == a && u[(k + 1) % 3] == c)) ++k;
    if (k == 3) return false;
    const std::uint32_t d = u[(k + 2) % 3];
    if (Collinear(vertices[a], vertices[c], vertices[d])) return false;
    t = {a, b, d};
    u = {b, c, d};
    facet_of.Set(EdgeKey(a, b), i);
    facet_of.Set(EdgeKey(b, d), i);
    facet_of.Set(EdgeKey(d, a), i);
    facet_of.Set(EdgeKey(b, c), j);
    facet_of.Set(EdgeKey(c, d), j);
    facet_of.Set(EdgeKey(d, b), j);
    return true;
  };
  for (std::size_t before = 0; !left.empty() && left.size() != before;) {
    before = left.size();
    std::erase_if(left, mend);
  }
  return left.size();
}

}  // namespace dorvik::simplify_internal
