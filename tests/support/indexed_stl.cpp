#include "support/indexed_stl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "solid/field_program.h"
#include "stl/record.h"

namespace dorvik::testing {
namespace {

using Triangle = std::array<std::uint32_t, 3>;
using Float3 = std::array<float, 3>;

constexpr std::size_t kHeader = 84;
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
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

Key CornerKey(const std::uint8_t* records, std::size_t corner) {
  const std::uint8_t* p =
      records + kRecord * (corner / 3) + 12 + 12 * (corner % 3);
  Key k;
  for (int i = 0; i < 3; ++i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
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
    const float ulp =
        std::nextafter(std::max(std::fabs(a[i]), std::fabs(b[i])), INFINITY) -
        std::max(std::fabs(a[i]), std::fabs(b[i]));
    if (std::fabs(a[i] - b[i]) > 8 * ulp) return false;
  }
  return true;
}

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
  if (open.empty()) return;
  std::sort(open.begin(), open.end());
  open.erase(std::unique(open.begin(), open.end()), open.end());
  // Sweep along x: near vertices are near in x.
  std::sort(open.begin(), open.end(), [&](std::uint32_t a, std::uint32_t b) {
    return mesh.positions[a][0] != mesh.positions[b][0]
               ? mesh.positions[a][0] < mesh.positions[b][0]
               : a < b;
  });
  std::vector<std::uint32_t> parent(mesh.positions.size());
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::size_t i = 0; i < open.size(); ++i) {
    const Float3& a = mesh.positions[open[i]];
    for (std::size_t j = i + 1; j < open.size(); ++j) {
      const Float3& b = mesh.positions[open[j]];
      if (!Near({a[0], 0, 0}, {b[0], 0, 0})) break;
      if (Near(a, b)) {
        const std::uint32_t x = Find(parent, open[i]);
        const std::uint32_t y = Find(parent, open[j]);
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
}

}  // namespace

IndexedMesh WeldStl(const std::uint8_t* bytes, std::size_t size,
                    unsigned threads) {
  IndexedMesh mesh;
  if (size < kHeader) return mesh;
  const std::uint8_t* records = bytes + kHeader;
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
  auto shard_of = [threads](const Key& k) {
    return static_cast<unsigned>(KeyHash{}(k) % threads);
  };
  auto number = [&](unsigned t) {
    Shard& s = shards[t];
    s.ids.reserve(corners / 6 / threads + 16);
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
    for (std::uint64_t c : shards[t].first) firsts.push_back({c, t});
  }
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::vector<std::uint32_t>> global(threads);
  for (unsigned t = 0; t < threads; ++t)
    global[t].resize(shards[t].first.size());
  std::vector<std::uint32_t> seen(threads, 0);
  mesh.positions.resize(firsts.size());
  for (std::size_t v = 0; v < firsts.size(); ++v) {
    const unsigned t = firsts[v].second;
    global[t][seen[t]++] = static_cast<std::uint32_t>(v);
    mesh.positions[v] = ToFloats(CornerKey(records, firsts[v].first));
  }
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
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) kept.push_back(t);
  }
  mesh.triangles = std::move(kept);
  WeldOpenEdges(mesh);
  return mesh;
}

std::vector<std::uint8_t> StlBytes(const IndexedMesh& mesh) {
  std::vector<std::uint8_t> out(kHeader + kRecord * mesh.triangles.size());
  detail::EncodeHeader(static_cast<std::uint32_t>(mesh.triangles.size()),
                       out.data());
  for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
    detail::Facet facet;
    Vec3* corner[3] = {&facet.a, &facet.b, &facet.c};
    for (int k = 0; k < 3; ++k) {
      const Float3& p = mesh.positions[mesh.triangles[f][k]];
      *corner[k] = {p[0], p[1], p[2]};
    }
    detail::EncodeRecord(facet, out.data() + kHeader + kRecord * f);
  }
  return out;
}

namespace {

struct V {
  double x, y, z;
};
V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Cross(const V& a, const V& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(const V& a) { return std::sqrt(Dot(a, a)); }

// The orientation of d against the plane of a, b, c, with a threshold
// below which it counts as in the plane: rounding in the 32-bit corners
// and in this arithmetic stays well under it.
int Side(const V& a, const V& b, const V& c, const V& d) {
  const V u = Sub(b, a);
  const V v = Sub(c, a);
  const V w = Sub(d, a);
  const double o = Dot(Cross(u, v), w);
  const double tiny = 1e-9 * Norm(u) * Norm(v) * Norm(w) + 1e-300;
  return o > tiny ? 1 : o < -tiny ? -1 : 0;
}

// The orientation of c against the line a, b in 2D, with a threshold.
int Side2(const double* a, const double* b, const double* c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1];
  const double vx = c[0] - a[0], vy = c[1] - a[1];
  const double o = ux * vy - uy * vx;
  const double tiny = 1e-9 * std::hypot(ux, uy) * std::hypot(vx, vy) + 1e-300;
  return o > tiny ? 1 : o < -tiny ? -1 : 0;
}

// True when the segment a, b passes through the inside of the triangle t.
bool SegmentCrosses(const V& a, const V& b, const V (&t)[3]) {
  const int sa = Side(t[0], t[1], t[2], a);
  const int sb = Side(t[0], t[1], t[2], b);
  if (sa == 0 || sb == 0 || sa == sb) return false;
  const int s0 = Side(a, b, t[0], t[1]);
  const int s1 = Side(a, b, t[1], t[2]);
  const int s2 = Side(a, b, t[2], t[0]);
  return s0 != 0 && s0 == s1 && s1 == s2;
}

// True when two triangles in one plane overlap beyond the points they
// share: a corner of one strictly inside the other, or two edges crossing
// strictly.
bool OverlapInPlane(const V (&p)[3], const V (&q)[3], const V& normal) {
  // Drop the axis along which the normal is longest.
  const double n[3] = {std::fabs(normal.x), std::fabs(normal.y),
                       std::fabs(normal.z)};
  const int drop = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2;
  double a[3][2], b[3][2];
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
  auto inside = [](const double(&t)[3][2], const double* x) {
    const int s0 = Side2(t[0], t[1], x);
    const int s1 = Side2(t[1], t[2], x);
    const int s2 = Side2(t[2], t[0], x);
    return s0 != 0 && s0 == s1 && s1 == s2;
  };
  for (int i = 0; i < 3; ++i) {
    if (inside(a, b[i]) || inside(b, a[i])) return true;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double* p0 = a[i];
      const double* p1 = a[(i + 1) % 3];
      const double* q0 = b[j];
      const double* q1 = b[(j + 1) % 3];
      const int s0 = Side2(p0, p1, q0), s1 = Side2(p0, p1, q1);
      const int s2 = Side2(q0, q1, p0), s3 = Side2(q0, q1, p1);
      if (s0 * s1 < 0 && s2 * s3 < 0) return true;
    }
  }
  return false;
}

bool SamePoint(const V& a, const V& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// True when facets p and q cross each other.
bool Cross3(const V (&p)[3], const V (&q)[3]) {
  // The corners the two share, by position.
  int shared = 0;
  int ps = -1, qs = -1;  // a shared corner's place in each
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
  const V np = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
  bool coplanar = true;
  for (int j = 0; j < 3; ++j) {
    if (!q_shared[j] && Side(p[0], p[1], p[2], q[j]) != 0) coplanar = false;
  }
  if (shared == 2) {
    if (!coplanar) return false;
    int pi = 0, qi = 0;
    while (p_shared[pi]) ++pi;
    while (q_shared[qi]) ++qi;
    const V& u = p[(pi + 1) % 3];
    const V& v = p[(pi + 2) % 3];
    const V e = Sub(v, u);
    return Dot(Cross(e, Sub(p[pi], u)), Cross(e, Sub(q[qi], u))) > 0;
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

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> FindCrossings(
    const IndexedMesh& mesh, std::size_t most) {
  const std::size_t n = mesh.triangles.size();
  struct Bounds {
    float lo[3], hi[3];
  };
  std::vector<Bounds> bounds(n);
  std::vector<std::array<float, 3>> centre(n);
  for (std::size_t f = 0; f < n; ++f) {
    Bounds& b = bounds[f];
    for (int axis = 0; axis < 3; ++axis) {
      b.lo[axis] = INFINITY;
      b.hi[axis] = -INFINITY;
      for (std::uint32_t v : mesh.triangles[f]) {
        b.lo[axis] = std::min(b.lo[axis], mesh.positions[v][axis]);
        b.hi[axis] = std::max(b.hi[axis], mesh.positions[v][axis]);
      }
      centre[f][axis] = (b.lo[axis] + b.hi[axis]) / 2;
    }
  }
  // The tree: node k holds facets order[first, first + count) inside its
  // bounds; an inner node's children are `left` and left + 1.
  struct Node {
    Bounds box;
    std::uint32_t first, count, left;
  };
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<Node> nodes;
  nodes.reserve(2 * n / 2 + 2);
  auto box_of = [&](std::uint32_t first, std::uint32_t count) {
    Bounds b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (std::uint32_t i = first; i < first + count; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        b.lo[axis] = std::min(b.lo[axis], bounds[order[i]].lo[axis]);
        b.hi[axis] = std::max(b.hi[axis], bounds[order[i]].hi[axis]);
      }
    }
    return b;
  };
  nodes.push_back({box_of(0, static_cast<std::uint32_t>(n)), 0,
                   static_cast<std::uint32_t>(n), 0});
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k].count <= 4) continue;
    const Bounds b = nodes[k].box;
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
    }
    const std::uint32_t first = nodes[k].first;
    const std::uint32_t half = nodes[k].count / 2;
    std::nth_element(order.begin() + first, order.begin() + first + half,
                     order.begin() + first + nodes[k].count,
                     [&](std::uint32_t x, std::uint32_t y) {
                       return centre[x][axis] < centre[y][axis];
                     });
    nodes[k].left = static_cast<std::uint32_t>(nodes.size());
    const std::uint32_t count = nodes[k].count;
    nodes.push_back({box_of(first, half), first, half, 0});
    nodes.push_back(
        {box_of(first + half, count - half), first + half, count - half, 0});
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  std::vector<std::uint32_t> stack;
  auto corners = [&](std::uint32_t f, V(&out)[3]) {
    for (int k = 0; k < 3; ++k) {
      const auto& p = mesh.positions[mesh.triangles[f][k]];
      out[k] = {p[0], p[1], p[2]};
    }
  };
  for (std::uint32_t f = 0; f < n && found.size() < most; ++f) {
    const Bounds& b = bounds[f];
    V p[3];
    corners(f, p);
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Node& node = nodes[stack.back()];
      stack.pop_back();
      bool apart = false;
      for (int axis = 0; axis < 3; ++axis) {
        apart = apart || node.box.lo[axis] > b.hi[axis] ||
                node.box.hi[axis] < b.lo[axis];
      }
      if (apart) continue;
      if (node.left != 0) {
        stack.push_back(node.left);
        stack.push_back(node.left + 1);
        continue;
      }
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        const std::uint32_t g = order[i];
        if (g <= f) continue;
        V q[3];
        corners(g, q);
        if (Cross3(p, q)) found.push_back({f, g});
      }
    }
  }
  if (found.size() > most) found.resize(most);
  return found;
}

FieldError MeasureFieldError(const IndexedMesh& mesh, const Solid& solid,
                             unsigned threads) {
  threads = std::max(1u, threads);
  const std::size_t nv = mesh.positions.size();
  const std::size_t total = nv + mesh.triangles.size();
  std::vector<FieldError> part(threads);
  auto run = [&](unsigned t) {
    constexpr std::size_t kBatch = 256;
    detail::FieldProgram program(solid);
    double x[kBatch], y[kBatch], z[kBatch], d[kBatch];
    const std::size_t begin = total * t / threads;
    const std::size_t end = total * (t + 1) / threads;
    for (std::size_t i = begin; i < end; i += kBatch) {
      const std::size_t n = std::min(kBatch, end - i);
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = i + k;
        if (j < nv) {
          const auto& p = mesh.positions[j];
          x[k] = p[0];
          y[k] = p[1];
          z[k] = p[2];
        } else {
          const Triangle& f = mesh.triangles[j - nv];
          const auto& a = mesh.positions[f[0]];
          const auto& b = mesh.positions[f[1]];
          const auto& c = mesh.positions[f[2]];
          x[k] = (double{a[0]} + double{b[0]} + double{c[0]}) / 3;
          y[k] = (double{a[1]} + double{b[1]} + double{c[1]}) / 3;
          z[k] = (double{a[2]} + double{b[2]} + double{c[2]}) / 3;
        }
      }
      program.Distances(x, y, z, d, n);
      for (std::size_t k = 0; k < n; ++k) {
        const double e = std::isnan(d[k]) ? INFINITY : std::fabs(d[k]);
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

}  // namespace dorvik::testing
