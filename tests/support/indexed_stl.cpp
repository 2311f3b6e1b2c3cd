/*
 * Reads the facets of a binary STL into a mesh of shared vertices, writes such a mesh back, and
 * measures it against itself, a solid or a grid. WeldStl joins corners whose coordinates are the
 * same, then hands the mesh to WeldOpenEdges, which joins nearly equal vertices along edges still
 * unpaired. The writing and measuring functions take the finished mesh as const and reach
 * coordinates through each triangle's vertex indices. Welding and the field measurement split
 * their work over threads, which write to separate places and are joined before the results are
 * merged.
 */
#include "tests/support/indexed_stl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "simplify/facet_crossing.h"
#include "solid/field_program.h"
#include "stl/record.h"

namespace dorvik::testing {
namespace {

using Triangle = std::array<std::uint32_t, 3>;
using Float3 = std::array<float, 3>;

constexpr std::size_t kHeader = 84;
// A 12-byte normal, three corners of 12 bytes and 2 attribute bytes.
constexpr std::size_t kRecord = 50;

// A corner's three coordinates as bits, -0 as +0.
struct Key {
  std::array<std::uint32_t, 3> bits;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    // The low bits of a product depend on only the low bits of its factors, and round coordinates
    // end in zero bits: 100 is 0x42c80000. Folding the high bits down keeps such keys apart when
    // shard_of takes a remainder.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

Key CornerKey(const std::uint8_t* records, std::size_t corner) {
  // Corner 7 is corner 1 of record 2, so it starts at byte 2 * 50 + 12 + 12 = 124, the first 12
  // skipping the normal.
  const std::uint8_t* p =
      records + kRecord * (corner / 3) + 12 + 12 * (corner % 3);
  Key k;
  for (int i = 0; i < 3; ++i) {
    float f;
    // Copied, not read through a float pointer: records of 50 bytes leave floats off their
    // alignment.
    std::memcpy(&f, p + std::ptrdiff_t{4} * i, 4);
    // -0 compares equal to 0, so this clears its sign bit; otherwise the two zeros would make two
    // vertices of one point.
    if (f == 0) f = 0;
    std::memcpy(&k.bits[i], &f, 4);
  }
  return k;
}

Float3 ToFloats(const Key& k) {
  Float3 f;
  for (int i = 0; i < 3; ++i) std::memcpy(&f[i], &k.bits[i], 4);
  return f;
}

// True when a and b differ by at most a few units in the last place on
// every axis.
bool Near(const Float3& a, const Float3& b) {
  for (int i = 0; i < 3; ++i) {
    // The step from the larger magnitude to the next float, so the tolerance scales with each
    // axis: near 100 it is about 0.0000076, and values up to about 0.000061 apart pass.
    const float ulp =
        std::nextafter(std::max(std::fabs(a[i]), std::fabs(b[i])), INFINITY) -
        std::max(std::fabs(a[i]), std::fabs(b[i]));
    if (std::fabs(a[i] - b[i]) > 8 * ulp) return false;
  }
  return true;
}

// Follows parents to the group's root, a vertex that is its own parent, and shortens the path by
// pointing vertices at their grandparents on the way.
std::uint32_t Find(std::vector<std::uint32_t>& parent, std::uint32_t v) {
  while (parent[v] != v) v = parent[v] = parent[parent[v]];
  return v;
}

// Welds, within a few units in the last place, the vertices on edges that
// no facet runs the other way, and drops the facets that collapse.
void WeldOpenEdges(IndexedMesh& mesh) {
  std::vector<std::uint64_t> edges;
  edges.reserve(3 * mesh.triangles.size());
  for (const Triangle& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) {
      // The start goes in the high half and the end in the low half, so swapping the halves below
      // turns edge 5 to 9 into 9 to 5.
      edges.push_back(std::uint64_t{t[k]} << 32 | t[(k + 1) % 3]);
    }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<std::uint32_t> open;
  for (std::uint64_t e : edges) {
    if (!std::binary_search(edges.begin(), edges.end(), e << 32 | e >> 32)) {
      open.push_back(static_cast<std::uint32_t>(e >> 32));
      open.push_back(static_cast<std::uint32_t>(e & 0xffffffffu));
    }
  }
  // A mesh with every edge paired stays as it is, including any vertices that no facet uses.
  if (open.empty()) return;
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  // Sweep along x: near vertices are near in x.
  std::sort(open.begin(), open.end(), [&](std::uint32_t a, std::uint32_t b) {
    return mesh.vertices[a][0] != mesh.vertices[b][0]
               ? mesh.vertices[a][0] < mesh.vertices[b][0]
               : a < b;
  });
  std::vector<std::uint32_t> parent(mesh.vertices.size());
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t i = 0; i < open.size(); ++i) {
    const Float3& a = mesh.vertices[open[i]];
    for (std::size_t j = i + 1; j < open.size(); ++j) {
      const Float3& b = mesh.vertices[open[j]];
      // With y and z set to 0, Near judges x alone, which ends the inner sweep early instead of
      // comparing every pair.
      if (!Near({a[0], 0, 0}, {b[0], 0, 0})) break;
      if (Near(a, b)) {
        const std::uint32_t x = Find(parent, open[i]);
        const std::uint32_t y = Find(parent, open[j]);
        // The lower index becomes the root, so a group keeps the position of its earliest vertex.
        // Nearness chains: if a is near b and b near c, all three become one.
        parent[std::max(x, y)] = std::min(x, y);
      }
    }
  }
  std::vector<Triangle> kept;
  kept.reserve(mesh.triangles.size());
  for (Triangle t : mesh.triangles) {
    for (std::uint32_t& v : t) v = Find(parent, v);
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) kept.push_back(t);
  }
  mesh.triangles = std::move(kept);
  // The vertices welded away go, the others keep their order.
  std::vector<std::uint32_t> index(mesh.vertices.size(), 0);
  // The index array first marks the vertices in use with 1, then the next loop replaces each mark
  // with the vertex's new number.
  for (const Triangle& t : mesh.triangles) {
    for (std::uint32_t v : t) index[v] = 1;
  }
  std::size_t used = 0;
  for (std::size_t v = 0; v < index.size(); ++v) {
    if (index[v] == 0) continue;
    // Moving in place is sound because used never exceeds v, so no vertex still to be read is
    // overwritten.
    mesh.vertices[used] = mesh.vertices[v];
    index[v] = static_cast<std::uint32_t>(used++);
  }
  mesh.vertices.resize(used);
  for (Triangle& t : mesh.triangles) {
    for (std::uint32_t& v : t) v = index[v];
  }
}

}  // namespace

// The result does not depend on the number of threads, since vertices are finally numbered by
// first appearance in the file. Input shorter than the header gives an empty mesh.
IndexedMesh WeldStl(const std::uint8_t* bytes, std::size_t size,
                    unsigned threads) {
  IndexedMesh mesh;
  if (size < kHeader) return mesh;
  const std::uint8_t* records = bytes + kHeader;
  // The count comes from the size, not from the header's own field; leftover bytes short of a
  // whole record are ignored.
  const std::size_t facets = (size - kHeader) / kRecord;
  const std::size_t corners = 3 * facets;
  threads = std::max(1u, threads);

  // Shard t numbers the corners whose key hashes to t, each in the order
  // it first appears, and writes only their slots.
  struct Shard {
    std::unordered_map<Key, std::uint32_t, KeyHash> ids;
    std::vector<std::uint64_t> first;  // each vertex's first corner
  };
  std::vector<Shard> shards(threads);
  std::vector<std::uint32_t> slot(corners);
  // The triangle loop below calls this again to find a corner's shard, so both uses must agree.
  auto shard_of = [threads](const Key& k) {
    return static_cast<unsigned>(KeyHash{}(k) % threads);
  };
  auto number = [&](unsigned t) {
    Shard& s = shards[t];
    // A closed mesh has about half as many vertices as facets, hence one for six corners: 1200
    // facets have 3600 corners and about 600 vertices.
    s.ids.reserve(corners / 6 / threads + 16);
    // Each thread scans all corners and skips other shards' keys. A key belongs to one shard, so
    // the maps and slots need no lock.
    for (std::size_t c = 0; c < corners; ++c) {
      const Key k = CornerKey(records, c);
      if (shard_of(k) != t) continue;
      const auto [it, added] =
          s.ids.try_emplace(k, static_cast<std::uint32_t>(s.first.size()));
      if (added) s.first.push_back(c);
      slot[c] = it->second;
    }
  };
  {
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t) others.emplace_back(number, t);
    number(0);
    for (std::thread& t : others) t.join();
  }

  // The vertices in the order they first appear.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> firsts;
  for (unsigned t = 0; t < threads; ++t) {
    for (std::uint64_t c : shards[t].first) firsts.emplace_back(c, t);
  }
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::vector<std::uint32_t>> global(threads);
  for (unsigned t = 0; t < threads; ++t)
    global[t].resize(shards[t].first.size());
  std::vector<std::uint32_t> seen(threads, 0);
  mesh.vertices.resize(firsts.size());
  for (std::size_t v = 0; v < firsts.size(); ++v) {
    const unsigned t = firsts[v].second;
    // Each shard's firsts ascend, so its vertices turn up here in the order of their local
    // numbers. If shard 0 has first corners 0 and 4 and shard 1 has 1 and 2, global becomes {0, 3}
    // and {1, 2}.
    global[t][seen[t]++] = static_cast<std::uint32_t>(v);
    mesh.vertices[v] = ToFloats(CornerKey(records, firsts[v].first));
  }
  // From here slot and global suffice, so the maps' memory goes before the triangles are
  // allocated.
  for (Shard& s : shards) s.ids = {};

  mesh.triangles.resize(facets);
  for (std::size_t f = 0; f < facets; ++f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t c = 3 * f + k;
      mesh.triangles[f][k] = global[shard_of(CornerKey(records, c))][slot[c]];
    }
  }
  std::vector<Triangle> kept;
  kept.reserve(facets);
  for (const Triangle& t : mesh.triangles) {
    // This must precede WeldOpenEdges: a facet a, a, b supplies both a to b and b to a, and would
    // hide an open edge there.
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) kept.push_back(t);
  }
  mesh.triangles = std::move(kept);
  WeldOpenEdges(mesh);
  return mesh;
}

std::vector<std::uint8_t> StlBytes(const IndexedMesh& mesh) {
  std::vector<std::uint8_t> out(kHeader + kRecord * mesh.triangles.size());
  stl_internal::EncodeHeader(static_cast<std::uint32_t>(mesh.triangles.size()),
                             out.data());
  for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
    mesh_internal::Facet facet;
    Vec3* corner[3] = {&facet.a, &facet.b, &facet.c};
    for (int k = 0; k < 3; ++k) {
      const Float3& p = mesh.vertices[mesh.triangles[f][k]];
      *corner[k] = {p[0], p[1], p[2]};
    }
    stl_internal::EncodeRecord(facet, out.data() + kHeader + kRecord * f);
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FindCrossings(
    const IndexedMesh& mesh, std::size_t most) {
  std::vector<simplify_internal::FacetTree::Corners> facets(
      mesh.triangles.size());
  for (std::size_t f = 0; f < facets.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto& p = mesh.vertices[mesh.triangles[f][k]];
      facets[f][k] = {p[0], p[1], p[2]};
    }
  }
  const simplify_internal::FacetTree tree(facets);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  for (std::uint32_t f = 0; f < facets.size() && found.size() < most; ++f) {
    tree.Near(facets[f], [&](std::uint32_t g) {
      // Skips the facet itself and leaves each pair to its lower facet, so found holds pairs with
      // the smaller index first.
      if (g <= f) return;
      if (simplify_internal::FacetsCross(facets[f], facets[g])) {
        found.emplace_back(f, g);
      }
    });
  }
  // The limit is tested between facets, so the last one searched may have added too many.
  if (found.size() > most) found.resize(most);
  return found;
}

FieldError MeasureFieldError(const IndexedMesh& mesh, const Solid& solid,
                             unsigned threads) {
  threads = std::max(1u, threads);
  const std::size_t nv = mesh.vertices.size();
  const std::size_t total = nv + mesh.triangles.size();
  std::vector<FieldError> part(threads);
  // Items below nv are vertices, the rest facet centroids. Each thread builds its own FieldProgram
  // and writes only its own part.
  auto run = [&](unsigned t) {
    constexpr std::size_t kBatch = 256;
    solid_internal::FieldProgram program(solid);
    double x[kBatch];
    double y[kBatch];
    double z[kBatch];
    double d[kBatch];
    // Neighbouring ranges meet without gap or overlap: 1000 items over 3 threads split at 333 and
    // 666.
    const std::size_t begin = total * t / threads;
    const std::size_t end = total * (t + 1) / threads;
    for (std::size_t i = begin; i < end; i += kBatch) {
      const std::size_t n = std::min(kBatch, end - i);
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = i + k;
        if (j < nv) {
          const auto& p = mesh.vertices[j];
          x[k] = p[0];
          y[k] = p[1];
          z[k] = p[2];
        } else {
          const Triangle& f = mesh.triangles[j - nv];
          const auto& a = mesh.vertices[f[0]];
          const auto& b = mesh.vertices[f[1]];
          const auto& c = mesh.vertices[f[2]];
          // Widened before adding, so the sum is not rounded to float.
          x[k] = (double{a[0]} + double{b[0]} + double{c[0]}) / 3;
          y[k] = (double{a[1]} + double{b[1]} + double{c[1]}) / 3;
          z[k] = (double{a[2]} + double{b[2]} + double{c[2]}) / 3;
        }
      }
      program.Distances(x, y, z, d, n);
      for (std::size_t k = 0; k < n; ++k) {
        // std::max(into, e) would keep into if e were NaN and lose the failure; infinity survives
        // to the result.
        const double e = std::isnan(d[k]) ? INFINITY : std::fabs(d[k]);
        // Chosen per item because a batch can straddle nv: with 300 vertices, the batch from 256
        // holds 44 of them, then centroids.
        double& into = i + k < nv ? part[t].vertices : part[t].centroids;
        into = std::max(into, e);
      }
    }
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t < threads; ++t) others.emplace_back(run, t);
  run(0);
  for (std::thread& t : others) t.join();
  FieldError e;
  for (const FieldError& p : part) {
    e.vertices = std::max(e.vertices, p.vertices);
    e.centroids = std::max(e.centroids, p.centroids);
  }
  return e;
}

std::size_t CountFlatFacets(const IndexedMesh& mesh) {
  return static_cast<std::size_t>(std::count_if(
      mesh.triangles.begin(), mesh.triangles.end(), [&](const auto& t) {
        return simplify_internal::Collinear(
            mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]);
      }));
}

// Counts facets that lose their area or their facing when each corner moves to the nearest grid
// point; at a grid of 0.5, 1.3 becomes 3 steps.
std::size_t CountSpoiltOnGrid(const IndexedMesh& mesh, double grid) {
  // On the grid the corners are integers below 2^30, their differences
  // below 2^31 and the cross product's terms below 2^62, their differences
  // below 2^63: exact in 64 bits.
  using Wide = std::int64_t;
  std::size_t spoilt = 0;
  for (const auto& t : mesh.triangles) {
    std::array<std::array<Wide, 3>, 3> g{};
    std::array<std::array<double, 3>, 3> p{};
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 3; ++i) {
        p[k][i] = mesh.vertices[t[k]][i];
        g[k][i] = std::llround(p[k][i] / grid);
      }
    }
    // Generic so that it runs on integers, where a zero area is exact, and on the unrounded
    // doubles, which give the original facing.
    auto cross = [](const auto& q) {
      using T = std::decay_t<decltype(q[0][0])>;
      std::array<T, 3> u{};
      std::array<T, 3> v{};
      for (std::size_t i = 0; i < 3; ++i) {
        u[i] = q[1][i] - q[0][i];
        v[i] = q[2][i] - q[0][i];
      }
      return std::array<T, 3>{u[1] * v[2] - u[2] * v[1],
                              u[2] * v[0] - u[0] * v[2],
                              u[0] * v[1] - u[1] * v[0]};
    };
    const auto n = cross(g);
    const auto m = cross(p);
    double along = 0;
    for (std::size_t i = 0; i < 3; ++i)
      along += static_cast<double>(n[i]) * m[i];
    // Corners (0,0,0), (1,0,0), (0,0.2,0) on a grid of 1 give n = 0 and count. The negated test
    // also counts a right-angle turn, a facet already flat before rounding, and NaN.
    if ((n[0] == 0 && n[1] == 0 && n[2] == 0) || !(along > 0)) ++spoilt;
  }
  return spoilt;
}

}  // namespace dorvik::testing
