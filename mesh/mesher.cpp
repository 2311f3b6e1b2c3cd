#include "mesh/mesher.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "solid/portable.h"
#include "solid/wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorvik::mesh_internal {
namespace {

// Distances this close to 0 put the surface on the corner itself.
constexpr double kSnap = 1e-12;

// Where on its edge a vertex lies.
enum class OnEdge { kFirst, kSecond, kBetween };

OnEdge Placement(double d1, double d2) {
  const bool near1 = std::fabs(d1) < kSnap;
  const bool near2 = std::fabs(d2) < kSnap;
  if (near1 && !near2) return OnEdge::kFirst;
  if (near2 && !near1) return OnEdge::kSecond;
  return OnEdge::kBetween;
}

Vec3 EdgeVertex(const Vec3& p1, double d1, const Vec3& p2, double d2,
                OnEdge on) {
  if (on == OnEdge::kFirst) return p1;
  if (on == OnEdge::kSecond) return p2;
  const double t = std::fabs(d1) < kSnap ? 0.5 : (0 - d1) / (d2 - d1);
  return {(p2.x - p1.x) * t + p1.x, (p2.y - p1.y) * t + p1.y,
          (p2.z - p1.z) * t + p1.z};
}

// The key of the vertex on edge e of the leaf cube whose first corner is
// `corner`: the corner it sits on, or the edge from its lower end.
VertexKey EdgeKey(const std::array<std::int64_t, 3>& corner, int e, OnEdge on) {
  const int c1 = kEdgeCorners[e][0];
  const int c2 = kEdgeCorners[e][1];
  if (on != OnEdge::kBetween) {
    const int c = on == OnEdge::kFirst ? c1 : c2;
    return MakeKey(corner[0] + kCornerOffset[c][0],
                   corner[1] + kCornerOffset[c][1],
                   corner[2] + kCornerOffset[c][2], KeyKind::kCorner);
  }
  int axis = 0;
  while (kCornerOffset[c1][axis] == kCornerOffset[c2][axis]) ++axis;
  const int low = kCornerOffset[c1][axis] < kCornerOffset[c2][axis] ? c1 : c2;
  return MakeKey(corner[0] + kCornerOffset[low][0],
                 corner[1] + kCornerOffset[low][1],
                 corner[2] + kCornerOffset[low][2], static_cast<KeyKind>(axis));
}

// The corners inside, one bit per corner in corner order.
unsigned InsideCorners(const double* distances) {
  unsigned inside = 0;
  for (unsigned c = 0; c < 8; ++c) {
    inside |= (distances[c] < 0 ? 1u : 0u) << c;
  }
  return inside;
}

// MeshLeaf, with the corners inside already known; WithKeys, the keys of
// the facets' vertices too.
template <bool WithKeys>
int MeshCase(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances, unsigned index, Facet* out,
             const std::array<std::int64_t, 3>& corner = {},
             FacetKeys* keys = nullptr) {
  const unsigned edges = kEdgeTable[index];
  if (edges == 0) return 0;

  // Only the edges the surface cuts get a vertex. The others are left
  // unset: zeroing all twelve would cost more than the rest of a leaf.
  union Vertex {
    Vertex() {}  // NOLINT(modernize-use-equals-default): that would zero it
    Vec3 at;
  } vertex[12];
  VertexKey key[12];
  for (unsigned cut = edges; cut != 0; cut &= cut - 1) {
    const int e = std::countr_zero(cut);
    const int c1 = kEdgeCorners[e][0];
    const int c2 = kEdgeCorners[e][1];
    const OnEdge on = Placement(distances[c1], distances[c2]);
    vertex[e].at =
        EdgeVertex(points[c1], distances[c1], points[c2], distances[c2], on);
    if constexpr (WithKeys) key[e] = EdgeKey(corner, e, on);
  }

  // The table winds its triangles inward; the file wants them outward.
  const std::int8_t* row = kTriangleTable[index];
  int n = 0;
  for (int i = 0; row[i] >= 0; i += 3) {
    const Facet f{vertex[row[i + 2]].at, vertex[row[i + 1]].at,
                  vertex[row[i]].at};
    if (f.a == f.b || f.b == f.c || f.a == f.c) continue;
    if constexpr (WithKeys) {
      keys[n] = {key[row[i + 2]], key[row[i + 1]], key[row[i]]};
    }
    out[n++] = f;
  }
  return n;
}

// The vertices of the twelve edges of a leaf cube, x, y and z apart, in
// edge order, and 1 for each that is one of its edge's ends, else 0.
struct EdgeVertices {
  double x[12];
  double y[12];
  double z[12];
  std::int64_t at_end[12];
};

// The vertices of four edges, from their ends' distances and points, as
// EdgeVertex places them, four lanes at a time: the division and the
// interpolation are made for every lane, and the snapped ends chosen
// after, so that no lane waits on a test of another. A lane whose edge
// the surface does not cross gets a value no one reads.
[[gnu::always_inline]] inline void FourEdges(const double* d1, const double* d2,
                                             const double* x1, const double* x2,
                                             const double* y1, const double* y2,
                                             const double* z1, const double* z2,
                                             double* vx, double* vy, double* vz,
                                             std::int64_t* at_end) {
  // Kept a loop, which the compiler makes vector code of, rather than
  // unrolled into lines it would not.
#pragma GCC unroll 1
  for (int i = 0; i < 4; ++i) {
    const bool near1 = std::fabs(d1[i]) < kSnap;
    const bool near2 = std::fabs(d2[i]) < kSnap;
    const double ratio = (0 - d1[i]) / (d2[i] - d1[i]);
    const double t = near1 ? 0.5 : ratio;
    const double x = (x2[i] - x1[i]) * t + x1[i];
    const double y = (y2[i] - y1[i]) * t + y1[i];
    const double z = (z2[i] - z1[i]) * t + z1[i];
    const bool first = near1 && !near2;
    const bool second = near2 && !near1;
    const double px = first ? x1[i] : second ? x2[i] : x;
    const double py = first ? y1[i] : second ? y2[i] : y;
    const double pz = first ? z1[i] : second ? z2[i] : z;
    vx[i] = px;
    vy[i] = py;
    vz[i] = pz;
    at_end[i] = (px == x1[i] && py == y1[i] && pz == z1[i]) ||
                        (px == x2[i] && py == y2[i] && pz == z2[i])
                    ? 1
                    : 0;
  }
}

// The vertices of a grid leaf cube's twelve edges. Its edges come in three
// fours: round the lower face (0 to 3, from corners 0 to 3 to the next one
// round), round the upper face (4 to 7, the same from 4 to 7), and up
// from the lower face (8 to 11, from corners 0 to 3 to those above them).
[[gnu::always_inline]] inline void LeafEdgeVertices(const LeafCorners& leaf,
                                                    EdgeVertices& v) {
  const double* const d = leaf.d;
  const double x0 = leaf.x[0];
  const double x1 = leaf.x[1];
  const double y0 = leaf.y[0];
  const double y1 = leaf.y[1];
  const double z0 = leaf.z[0];
  const double z1 = leaf.z[1];
  // Corners 0 to 3, and the next one round from each.
  const double cx[4] = {x0, x1, x1, x0};
  const double cy[4] = {y0, y0, y1, y1};
  const double nx[4] = {x1, x1, x0, x0};
  const double ny[4] = {y0, y1, y1, y0};
  const double lz[4] = {z0, z0, z0, z0};
  const double uz[4] = {z1, z1, z1, z1};
  const double lower[4] = {d[0], d[1], d[2], d[3]};
  const double upper[4] = {d[4], d[5], d[6], d[7]};
  const double lower_next[4] = {d[1], d[2], d[3], d[0]};
  const double upper_next[4] = {d[5], d[6], d[7], d[4]};
  FourEdges(lower, lower_next, cx, nx, cy, ny, lz, lz, v.x, v.y, v.z, v.at_end);
  FourEdges(upper, upper_next, cx, nx, cy, ny, uz, uz, v.x + 4, v.y + 4,
            v.z + 4, v.at_end + 4);
  FourEdges(lower, upper, cx, cx, cy, cy, lz, uz, v.x + 8, v.y + 8, v.z + 8,
            v.at_end + 8);
}

// MeshCase for a grid leaf cube: the same facets, bit for bit, from the
// vertices of all twelve edges made at once. It and the two above are
// inlined into each copy of the leaf loop built for wider vectors.
template <bool WithKeys>
[[gnu::always_inline]] inline int MeshGridCase(
    const LeafCorners& leaf, unsigned index, Facet* out,
    const std::array<std::int64_t, 3>& corner, FacetKeys* keys) {
  EdgeVertices v;
  LeafEdgeVertices(leaf, v);
  VertexKey key[12];
  if constexpr (WithKeys) {
    for (unsigned cut = kEdgeTable[index]; cut != 0; cut &= cut - 1) {
      const int e = std::countr_zero(cut);
      key[e] = EdgeKey(
          corner, e,
          Placement(leaf.d[kEdgeCorners[e][0]], leaf.d[kEdgeCorners[e][1]]));
    }
  }
  // The table winds its triangles inward; the file wants them outward.
  const std::int8_t* row = kTriangleTable[index];
  // A vertex lies on its edge, between its ends or on one, as rounding to
  // nearest keeps the interpolation within them and the other coordinates
  // are the ends' own. So when the cube's sides are apart and no cut edge
  // has its vertex on an end, the vertices of distinct edges all differ,
  // and no facet has two alike.
  unsigned ends = 0;
  for (int e = 0; e < 12; ++e) {
    ends |= static_cast<unsigned>(v.at_end[e]) << e;
  }
  if ((ends & kEdgeTable[index]) == 0 && leaf.x[0] < leaf.x[1] &&
      leaf.y[0] < leaf.y[1] && leaf.z[0] < leaf.z[1]) {
    int n = 0;
    for (int i = 0; row[i] >= 0; i += 3, ++n) {
      const std::int8_t a = row[i + 2];
      const std::int8_t b = row[i + 1];
      const std::int8_t c = row[i];
      out[n] = {{v.x[a], v.y[a], v.z[a]},
                {v.x[b], v.y[b], v.z[b]},
                {v.x[c], v.y[c], v.z[c]}};
      if constexpr (WithKeys) keys[n] = {key[a], key[b], key[c]};
    }
    return n;
  }
  int n = 0;
  for (int i = 0; row[i] >= 0; i += 3) {
    const std::int8_t a = row[i + 2];
    const std::int8_t b = row[i + 1];
    const std::int8_t c = row[i];
    const Facet f{{v.x[a], v.y[a], v.z[a]},
                  {v.x[b], v.y[b], v.z[b]},
                  {v.x[c], v.y[c], v.z[c]}};
    if constexpr (WithKeys) keys[n] = {key[a], key[b], key[c]};
    // Written either way; a facet with two equal vertices is then left
    // for the next to write over.
    out[n] = f;
    n += f.a == f.b || f.b == f.c || f.a == f.c ? 0 : 1;
  }
  return n;
}

}  // namespace

// Built for wider vectors as the leaf loop is, so that it runs the code
// the loop does.
DORVIK_WIDE_VECTORS int MeshGridLeaf(const LeafCorners& leaf,
                                     Facet (&out)[kMaxLeafFacets]) {
  return MeshGridCase<false>(leaf, InsideCorners(leaf.d), out, {}, nullptr);
}

int MeshLeaf(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances,
             Facet (&out)[kMaxLeafFacets]) {
  return MeshCase<false>(points, distances, InsideCorners(distances.data()),
                         out);
}

int MeshLeaf(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances,
             const std::array<std::int64_t, 3>& corner,
             Facet (&out)[kMaxLeafFacets], FacetKeys (&keys)[kMaxLeafFacets]) {
  return MeshCase<true>(points, distances, InsideCorners(distances.data()), out,
                        corner, keys);
}

void MeshLeaf(const std::array<Vec3, 8>& points,
              const std::array<double, 8>& distances, std::vector<Facet>& out) {
  Facet facets[kMaxLeafFacets];
  const int n = MeshLeaf(points, distances, facets);
  out.insert(out.end(), facets, facets + n);
}

bool IsEmpty(const Solid& solid, const Grid& grid, const Cube& cube,
             MeshStats& stats) {
  const std::int64_t half = std::int64_t{1} << (cube.level - 1);
  const Index centre{cube.base[0] + half, cube.base[1] + half,
                     cube.base[2] + half};
  const double d = solid.Distance(grid.Point(centre));
  ++stats.evaluations;
  return std::fabs(d) >= grid.skip_distance[cube.level];
}

SubtreeMesher::SubtreeMesher(const Solid& solid, const Grid& grid,
                             unsigned max_level)
    : solid_(solid), grid_(grid), program_(solid) {
  assert(max_level <= 16);
  // A cube of level l has 2^(l-1) leaf cubes along each axis.
  side_ = (std::int64_t{1} << (std::max(max_level, 1u) - 1)) + 1;
  const auto slots = static_cast<std::size_t>(side_ * side_ * side_);
  for (int q = 0; q < 9; ++q) {
    row_slot_[q] = static_cast<std::uint32_t>((q / 3 * side_ + q % 3) * side_);
  }
  // Only the slots of corners a subtree asks for are ever read or written,
  // so the distances start unset and untouched.
  distance_.reset(new double[slots]);
  // A row of marks has a word to spare, for a cube's marks past its last.
  row_words_ = (side_ + 63) / 64 + 1;
  wanted_.assign(static_cast<std::size_t>(side_ * side_ * row_words_), 0);
  axis_.assign(6 * static_cast<std::size_t>(side_), 0.0);
  // The working space is all allocated here, so that a mesher on a thread
  // of its own asks the allocator for nothing.
  const auto leaves =
      static_cast<std::size_t>((side_ - 1) * (side_ - 1) * (side_ - 1));
  kept_.reserve(leaves);
  next_.reserve(leaves);
  leaf_distances_ = parallel_internal::MapArray<LeafDistances>(leaves);
  leaf_centre_.reset(new double[leaves]);
  leaf_inside_.reset(new std::uint8_t[leaves]);
  // Fewer cubes of level 2 and above than one in seven leaf cubes.
  known_.reserve(leaves / 4 + 8);
  held_.reset(static_cast<Facet*>(
      ::operator new((kFacetBatch + kMaxLeafFacets) * sizeof(Facet))));
  held_keys_.reset(static_cast<FacetKeys*>(
      ::operator new((kFacetBatch + kMaxLeafFacets) * sizeof(FacetKeys))));
}

namespace {

// Where a mesher puts the facets of a leaf cube: Room() gives space for
// the most a leaf cube makes, and Commit(n) keeps the first n.
struct VectorSink {
  std::vector<Facet>& out;
  std::size_t kept = out.size();
  Facet* Room() {
    out.resize(kept + kMaxLeafFacets);
    return out.data() + kept;
  }
  static FacetKeys* KeyRoom() { return nullptr; }
  void Commit(int n) {
    kept += static_cast<std::size_t>(n);
    out.resize(kept);
  }
};

// Gathers facets, and their keys, and hands them to a sink a batch at a
// time, so that few are held and a sink can treat many at once.
struct BatchSink {
  Facet* held;  // room for a batch and one leaf cube's more
  FacetKeys* held_keys;
  FacetSink& out;
  bool keys = out.WantsKeys();
  std::size_t count = 0;
  Facet* Room() const { return held + count; }
  FacetKeys* KeyRoom() const { return held_keys + count; }
  void Commit(int n) {
    count += static_cast<std::size_t>(n);
    if (count + kMaxLeafFacets > kFacetBatch) Flush();
  }
  void Flush() {
    if (count == 0) return;
    out.Take(held, keys ? held_keys : nullptr, count);
    count = 0;
  }
};

}  // namespace

void SubtreeMesher::Mesh(const Cube& cube, std::vector<Facet>& out) {
  if (IsEmpty(solid_, grid_, cube, stats_)) return;
  VectorSink sink{out};
  MeshTree<false>(cube, sink);
}

void SubtreeMesher::MeshKept(const Cube& cube, FacetSink& sink) {
  BatchSink batch{held_.get(), held_keys_.get(), sink};
  if (batch.keys) {
    MeshTree<true>(cube, batch);
  } else {
    MeshTree<false>(cube, batch);
  }
  batch.Flush();
}

// The grid index of a cube of the current subtree: leaf cubes span two
// steps.
Index SubtreeMesher::Base(const Offset& o) const {
  return {base_[0] + std::int64_t{2} * o.x, base_[1] + std::int64_t{2} * o.y,
          base_[2] + std::int64_t{2} * o.z};
}

// The corner slot of a leaf cube's first corner.
std::uint32_t SubtreeMesher::FirstSlot(const Offset& o) const {
  return static_cast<std::uint32_t>((o.x * side_ + o.y) * side_ + o.z);
}

// Evaluates the first n points of the batch.
void SubtreeMesher::Evaluate(std::size_t n) {
  program_.Distances(batch_.x, batch_.y, batch_.z, batch_.d, n);
  stats_.evaluations += n;
}

namespace {

// The points at index + {0, 1} * step along each axis: a cube's corners or
// its children's centres take their coordinates from these two.
struct TwoPoints {
  double x[2];
  double y[2];
  double z[2];

  // The point at corner c.
  Vec3 Corner(int c) const {
    return {x[kCornerOffset[c][0]], y[kCornerOffset[c][1]],
            z[kCornerOffset[c][2]]};
  }
};

inline TwoPoints PointsAt(const Grid& grid, const Index& i, std::int64_t step) {
  const Vec3 p = grid.Point(i);
  const Vec3 q = grid.Point({i[0] + step, i[1] + step, i[2] + step});
  return {{p.x, q.x}, {p.y, q.y}, {p.z, q.z}};
}

}  // namespace

namespace {

// A bit for each of the first `count` distances from `d` on, at most 64,
// set where its cube is kept: where the distance is not at least `reach`.
// A NaN fails `>=` and keeps its cube. With SSE2 two are tested in one
// compare, which is as false for NaN.
inline std::uint64_t KeptMask(const double* d, std::size_t count,
                              double reach) {
  std::uint64_t keep = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d bound = _mm_set1_pd(reach);
  for (; i + 2 <= count; i += 2) {
    const __m128d size = _mm_andnot_pd(sign, _mm_loadu_pd(d + i));
    const auto far =
        static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpge_pd(size, bound)));
    keep |= (~far & 3u) << i;
  }
#endif
  for (; i < count; ++i) {
    keep |= (std::fabs(d[i]) >= reach ? std::uint64_t{0} : 1) << i;
  }
  return keep;
}

}  // namespace

// Appends to `next_` the cubes of the first n points of the batch that
// their distances keep, in order. The tests are made 64 at a time into a
// mask, so that no store waits for the test before it.
void SubtreeMesher::AppendKept(double reach, std::size_t n) {
  for (std::size_t first = 0; first < n; first += 64) {
    const std::size_t count = std::min<std::size_t>(64, n - first);
    for (std::uint64_t keep = KeptMask(batch_.d + first, count, reach);
         keep != 0; keep &= keep - 1) {
      next_.push_back(batch_.cube[first + std::countr_zero(keep)]);
    }
  }
}

// Replaces the cubes kept at `level`, which is at least 3, with those of
// their children that the emptiness test keeps, children in corner order.
// A child's centre is a leaf corner of the subtree, so its distance goes
// to the corner cache too. The centres of children of level 3 and up are
// listed as known; one of level 2 is the corner of no other such cube,
// and is known by its place.
void SubtreeMesher::KeepChildren(unsigned level) {
  const unsigned child = level - 1;
  const bool list = child > 2;
  const int leaves = 1 << (child - 1);  // leaf cubes along a child's edge
  const int middle = leaves / 2;        // from a child's first leaf corner
  const double reach = grid_.skip_distance[child];
  const double* const ax = axis_.data();
  const double* const ay = ax + side_;
  const double* const az = ay + side_;
  // Room for every leaf cube is reserved: the list never grows its store.
  next_.clear();
  std::size_t n = 0;
  auto keep = [&] {
    Evaluate(n);
    StoreDistances(n);
    AppendKept(reach, n);
    n = 0;
  };
  for (const Offset& o : kept_) {
    for (int c = 0; c < 8; ++c) {
      const auto& corner = kCornerOffset[c];
      const Offset cube{static_cast<std::uint16_t>(o.x + corner[0] * leaves),
                        static_cast<std::uint16_t>(o.y + corner[1] * leaves),
                        static_cast<std::uint16_t>(o.z + corner[2] * leaves)};
      const Offset centre{static_cast<std::uint16_t>(cube.x + middle),
                          static_cast<std::uint16_t>(cube.y + middle),
                          static_cast<std::uint16_t>(cube.z + middle)};
      batch_.x[n + c] = ax[centre.x];
      batch_.y[n + c] = ay[centre.y];
      batch_.z[n + c] = az[centre.z];
      batch_.cube[n + c] = cube;
      batch_.slot[n + c] = FirstSlot(centre);
      if (list) known_.push_back(centre);
    }
    n += 8;
    if (n == kBatch) keep();
  }
  if (n > 0) keep();
  kept_.swap(next_);
}

namespace {

// True when bounds of the field over a box show that the surface crosses
// no leaf cube in the box, so that none makes a facet. A corner is inside
// when its distance is below 0, and 0 and NaN are outside, so all the
// corners lie on one side when every distance in the bounds is at least 0
// or NaN, or every one is below 0 and none NaN. The bounds hold every
// distance the program gives at a point of the box, bit for bit: each
// operation is bounded by the same operation on the ends of its
// arguments' bounds, which rounding to nearest, being monotone, keeps in
// order (solid/interval.h). The grid points of a cube lie within its box,
// as a grid point, an index times the step plus the origin, is monotone in
// the index too.
bool NoLeafCrossed(const solid_internal::Interval& d) {
  return d.lo >= 0 || (d.hi < 0 && !d.nan);
}

}  // namespace

// Drops the kept cubes of level 2 whose bounds show that the surface
// crosses none of their leaf cubes: those make no facet, and their corners
// need not be evaluated (those shared with the cubes left still are). The
// cubes bounded are only those the distance at their centre, known
// already, shows likely to be dropped: a flat surface nearer a cube's
// centre than its half-side crosses one of its leaf cubes. Which cubes
// are bounded changes no facet, as a bound only proves.
void SubtreeMesher::DropUncrossed() {
  const double near = 2 * grid_.step;  // the half-side: two grid steps
  const double* const distance = distance_.get();
  // The cube's centre: the far corner (1, 1, 1) of its first leaf cube.
  const auto centre = static_cast<std::uint32_t>((side_ + 1) * side_ + 1);
  const double* const ax = axis_.data();
  const double* const ay = ax + side_;
  const double* const az = ay + side_;
  constexpr std::uint16_t kDropped = 0xffff;  // never an offset of level 2
  const solid_internal::FieldProgram::Boxes boxes{
      {box_lo_[0], box_lo_[1], box_lo_[2]},
      {box_hi_[0], box_hi_[1], box_hi_[2]}};
  std::size_t n = 0;
  auto drop = [&] {
    program_.Bounds(boxes, bound_lo_, bound_hi_, bound_nan_, n);
    stats_.bounds += n;
    for (std::size_t i = 0; i < n; ++i) {
      const solid_internal::Interval d{bound_lo_[i], bound_hi_[i],
                                       bound_nan_[i]};
      if (NoLeafCrossed(d)) kept_[bound_index_[i]].x = kDropped;
    }
    n = 0;
  };
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const Offset& o = kept_[i];
    if (!(std::fabs(distance[FirstSlot(o) + centre]) >= near)) continue;
    box_lo_[0][n] = ax[o.x];
    box_lo_[1][n] = ay[o.y];
    box_lo_[2][n] = az[o.z];
    box_hi_[0][n] = ax[o.x + 2];
    box_hi_[1][n] = ay[o.y + 2];
    box_hi_[2][n] = az[o.z + 2];
    bound_index_[n] = static_cast<std::uint32_t>(i);
    if (++n == kBoundBatch) drop();
  }
  if (n > 0) drop();
  std::erase_if(kept_, [](const Offset& o) { return o.x == kDropped; });
}

// Stores the distances of the first n points of the batch in their slots.
void SubtreeMesher::StoreDistances(std::size_t n) {
  double* const distance = distance_.get();
  for (std::size_t i = 0; i < n; ++i) distance[batch_.slot[i]] = batch_.d[i];
}

// Sets the leaf corners' x, y and z along each axis of a subtree of
// `level`, the points of the grid indices of even steps from its base,
// then the leaf cubes' centres', of odd steps: a corner's point, or a
// cube's centre, is read from them bit for bit as Grid::Point gives it.
void SubtreeMesher::SetAxes(unsigned level) {
  const std::int64_t extent = (std::int64_t{1} << (level - 1)) + 1;
  for (std::int64_t odd = 0; odd < 2; ++odd) {
    double* const ax = axis_.data() + odd * 3 * side_;
    double* const ay = ax + side_;
    double* const az = ay + side_;
    for (std::int64_t i = 0; i < extent - odd; ++i) {
      const std::int64_t step = 2 * i + odd;
      const Vec3 p =
          grid_.Point({base_[0] + step, base_[1] + step, base_[2] + step});
      ax[i] = p.x;
      ay[i] = p.y;
      az[i] = p.z;
    }
  }
}

// Evaluates the corners of the one leaf cube kept, the subtree's own,
// which has passed its emptiness test already.
void SubtreeMesher::EvaluateCorners() {
  const TwoPoints corners = PointsAt(grid_, Base(kept_[0]), 2);
  for (int c = 0; c < 8; ++c) {
    const Vec3 p = corners.Corner(c);
    batch_.x[c] = p.x;
    batch_.y[c] = p.y;
    batch_.z[c] = p.z;
  }
  Evaluate(8);
  std::copy(batch_.d, batch_.d + 8, leaf_distances_[0].d);
  leaf_inside_[0] = static_cast<std::uint8_t>(InsideCorners(batch_.d));
  // A NaN centre keeps the cube in the leaf loop, whatever the reach.
  leaf_centre_[0] = std::numeric_limits<double>::quiet_NaN();
}

namespace {

// Where the bits of each leaf cube of a block start, in corner order,
// among those of its 27 corners, numbered 9 x + 3 y + z.
constexpr auto kLeafShift = [] {
  std::array<unsigned, 8> shift{};
  for (int c = 0; c < 8; ++c) {
    shift[c] =
        9 * kCornerOffset[c][0] + 3 * kCornerOffset[c][1] + kCornerOffset[c][2];
  }
  return shift;
}();

}  // namespace

// Evaluates every leaf corner of the kept cubes of level 2 that is not a
// centre evaluated already, each once. The corners are marked, one bit
// each in rows along z, but for the cubes' own centres, the centres of
// the cubes above unmarked, and the marks gathered row by row, so that no store
// waits for a test of the one before; the marks are cleared as they are
// gathered.
void SubtreeMesher::EvaluateBlocks(unsigned level) {
  const std::int64_t side = side_;
  const std::int64_t words = row_words_;
  std::uint64_t* const marks = wanted_.data();
  auto row = [&](std::int64_t x, std::int64_t y) {
    return marks + (x * side + y) * words;
  };
  // Each row of a cube's block, and the middle one with the cube's own
  // centre left out when it was evaluated as its parent's child: in a
  // subtree of level 2, the one cube's is not known.
  constexpr std::uint64_t kRow = 7;
  const std::uint64_t middle_row = level > 2 ? 5 : 7;
  for (const Offset& o : kept_) {
    const unsigned shift = o.z % 64u;
    // A cube's three bits cross a word's end only in a subtree of more
    // than 32 leaf cubes along z: never in the pieces of kPieceLevel.
    const std::uint64_t past = (kRow >> 1) >> (63 - shift);
    const std::uint64_t middle_past = (middle_row >> 1) >> (63 - shift);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const bool middle = i == 1 && j == 1;
        std::uint64_t* const w = row(o.x + i, o.y + j) + o.z / 64u;
        w[0] |= (middle ? middle_row : kRow) << shift;
        if (past != 0) w[1] |= middle ? middle_past : past;
      }
    }
  }
  for (const Offset& c : known_) {
    row(c.x, c.y)[c.z / 64u] &= ~(std::uint64_t{1} << (c.z % 64u));
  }

  const std::int64_t extent = (std::int64_t{1} << (level - 1)) + 1;
  const double* const ax = axis_.data();
  const double* const ay = ax + side;
  const double* const az = ay + side;
  std::size_t n = 0;
  for (std::int64_t x = 0; x < extent; ++x) {
    for (std::int64_t y = 0; y < extent; ++y) {
      std::uint64_t* const w = row(x, y);
      const std::int64_t first = (x * side + y) * side;
      for (std::int64_t k = 0; k * 64 < extent; ++k) {
        for (std::uint64_t m = std::exchange(w[k], 0); m != 0; m &= m - 1) {
          const std::int64_t z = k * 64 + std::countr_zero(m);
          batch_.x[n] = ax[x];
          batch_.y[n] = ay[y];
          batch_.z[n] = az[z];
          batch_.slot[n] = static_cast<std::uint32_t>(first + z);
          if (++n == kBatch) {
            Evaluate(n);
            StoreDistances(n);
            n = 0;
          }
        }
      }
    }
  }
  if (n > 0) {
    Evaluate(n);
    StoreDistances(n);
  }
}

namespace {

// The corners inside of a leaf cube, one bit per corner in corner order,
// for each set of its corners' bits among its block's 27 from its first
// corner on, indexed by those at 0, 1, 3 and 4 where they are and those
// at 9, 10, 12 and 13 moved down to 5, 6, 8 and 9.
constexpr auto kLeafInside = [] {
  std::array<std::uint8_t, 1024> inside{};
  for (unsigned index = 0; index < 1024; ++index) {
    const unsigned bits = (index & 0x1Bu) | (index >> 5 & 0x1Bu) << 9;
    unsigned corners = 0;
    for (unsigned c = 0; c < 8; ++c) {
      corners |= (bits >> kLeafShift[c] & 1u) << c;
    }
    inside[index] = static_cast<std::uint8_t>(corners);
  }
  return inside;
}();

// Copies the three distances of a row of a block from `at` to `out`, and
// gives whether each is inside, below 0, as bits 0 to 2. With SSE2 the
// first two are tested in one compare, which is as false for NaN and -0.
[[gnu::always_inline]] inline std::uint32_t CopyRow(const double* at,
                                                    double* out) {
#if defined(__SSE2__)
  const __m128d pair = _mm_loadu_pd(at);
  _mm_storeu_pd(out, pair);
  out[2] = at[2];
  const auto first = static_cast<std::uint32_t>(
      _mm_movemask_pd(_mm_cmplt_pd(pair, _mm_setzero_pd())));
  return first | (out[2] < 0 ? 4u : 0u);
#else
  std::uint32_t inside = 0;
  for (unsigned k = 0; k < 3; ++k) {
    out[k] = at[k];
    inside |= (out[k] < 0 ? 1u : 0u) << k;
  }
  return inside;
#endif
}

// Copies the distances of a leaf cube's corners, in corner order, from
// those of its block's 27 from its first corner on.
[[gnu::always_inline]] inline void CopyLeafCorners(const double* first,
                                                   double* out) {
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) out[c] = first[kLeafShift[c]];
}

}  // namespace

// Replaces the kept cubes of level 2 with those of their leaf cubes that
// the surface crosses, in corner order: only those make facets. A corner
// is inside when its distance is below 0, so 0 and NaN are outside. Each
// leaf cube kept gets its corners' distances copied out of the block's,
// which are read once.
void SubtreeMesher::SplitCrossed() {
  // Room for every leaf cube is reserved: the list never grows its store.
  next_.clear();
  LeafDistances* leaf = leaf_distances_.get();
  std::uint8_t* leaf_inside = leaf_inside_.get();
  for (const Offset& o : kept_) {
    const double* const block = distance_.get() + FirstSlot(o);
    // The 27 corners, 9 x + 3 y + z.
    double d[27];
    std::uint32_t inside = 0;
#pragma GCC unroll 9
    for (unsigned q = 0; q < 9; ++q) {
      inside |= CopyRow(block + row_slot_[q], d + std::size_t{3} * q)
                << (3 * q);
    }
    // The leaf cubes with all their corners inside, and with any, each at
    // its first corner's bit: the corners' bits joined along z, then y,
    // then x.
    std::uint32_t all = inside & inside >> 1;
    all &= all >> 3;
    all &= all >> 9;
    std::uint32_t any = inside | inside >> 1;
    any |= any >> 3;
    any |= any >> 9;
    const std::uint32_t split = any & ~all;
    unsigned crossed = 0;
    for (unsigned c = 0; c < 8; ++c) {
      crossed |= (split >> kLeafShift[c] & 1u) << c;
    }
    for (; crossed != 0; crossed &= crossed - 1) {
      const int c = std::countr_zero(crossed);
      const auto& corner = kCornerOffset[c];
      CopyLeafCorners(d + kLeafShift[c], (leaf++)->d);
      const std::uint32_t bits = inside >> kLeafShift[c];
      *(leaf_inside++) = kLeafInside[(bits & 0x1Bu) | (bits >> 9 & 0x1Bu) << 5];
      next_.push_back({static_cast<std::uint16_t>(o.x + corner[0]),
                       static_cast<std::uint16_t>(o.y + corner[1]),
                       static_cast<std::uint16_t>(o.z + corner[2])});
    }
  }
  kept_.swap(next_);
}

// Evaluates the centres of the kept leaf cubes, for their own emptiness
// tests, which the leaf loop makes.
void SubtreeMesher::EvaluateLeafCentres() {
  const double* const cx = axis_.data() + 3 * side_;
  const double* const cy = cx + side_;
  const double* const cz = cy + side_;
  double* centre = leaf_centre_.get();
  std::size_t n = 0;
  auto keep = [&] {
    Evaluate(n);
    centre = std::copy(batch_.d, batch_.d + n, centre);
    n = 0;
  };
  for (const Offset& o : kept_) {
    batch_.x[n] = cx[o.x];
    batch_.y[n] = cy[o.y];
    batch_.z[n] = cz[o.z];
    if (++n == kBatch) keep();
  }
  if (n > 0) keep();
}

template <bool WithKeys, class Sink>
void SubtreeMesher::MeshTree(const Cube& cube, Sink& sink) {
  // The corner cache holds a cube of the level it was made for.
  assert((std::int64_t{1} << (cube.level - 1)) + 1 <= side_);
  base_ = cube.base;
  known_.clear();
  SetAxes(cube.level);
  // Every point evaluated below lies in the cube's box, where the program
  // cut down to it gives the same bits; a cube its bounds show uncrossed
  // makes no facet.
  const std::int64_t span = std::int64_t{1} << cube.level;
  ++stats_.bounds;
  const solid_internal::Interval bounds =
      program_.Restrict({grid_.Point(cube.base),
                         grid_.Point({cube.base[0] + span, cube.base[1] + span,
                                      cube.base[2] + span})});
  if (NoLeafCrossed(bounds)) return;

  // Keeping the children of each kept cube in corner order, level after
  // level, leaves the leaf cubes in the order of a depth-first walk. A
  // leaf cube whose corners all lie on one side makes no facet whatever its
  // own emptiness test says, so that test is made only for the leaf cubes
  // the surface crosses, once their corners are known.
  kept_.assign(1, Offset{0, 0, 0});
  if (cube.level == 1) {
    EvaluateCorners();
  } else {
    for (unsigned level = cube.level; level > 2; --level) KeepChildren(level);
    if (cube.level > 2) DropUncrossed();
    EvaluateBlocks(cube.level);
    SplitCrossed();
    EvaluateLeafCentres();
  }

  MeshLeaves<WithKeys>(sink, grid_.skip_distance[1]);
}

// Meshes the kept leaf cubes that pass their own emptiness test, whose
// distance at their centre is not at least `reach`, in order, into the
// sink. A NaN distance keeps its cube.
template <bool WithKeys, class Sink>
DORVIK_WIDE_VECTORS_TEMPLATE void SubtreeMesher::MeshLeaves(Sink& sink,
                                                            double reach) {
  const double* const ax = axis_.data();
  const double* const ay = ax + side_;
  const double* const az = ay + side_;
  const LeafDistances* const distances = leaf_distances_.get();
  const double* const centre = leaf_centre_.get();
  const std::uint8_t* const insides = leaf_inside_.get();
  const Offset* const cubes = kept_.data();
  const std::size_t count = kept_.size();
  LeafCorners leaf;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::fabs(centre[i]) >= reach) continue;
    const Offset& o = cubes[i];
    for (int c = 0; c < 8; ++c) leaf.d[c] = distances[i].d[c];
    const unsigned inside = insides[i];
    if (kEdgeTable[inside] == 0) continue;  // a lone leaf cube, not crossed

    leaf.x[0] = ax[o.x];
    leaf.x[1] = ax[o.x + 1];
    leaf.y[0] = ay[o.y];
    leaf.y[1] = ay[o.y + 1];
    leaf.z[0] = az[o.z];
    leaf.z[1] = az[o.z + 1];
    // Leaf cubes span two grid steps: their corners are even indices.
    const Index base = Base(o);
    const std::array<std::int64_t, 3> corner = {base[0] / 2, base[1] / 2,
                                                base[2] / 2};
    sink.Commit(MeshGridCase<WithKeys>(leaf, inside, sink.Room(), corner,
                                       sink.KeyRoom()));
  }
}

// The least magnitude a double rounds up from to a float's infinity: half
// a unit of the last place beyond the largest float, as a tie rounds to
// the even one, the infinity.
namespace {
constexpr double kFloatInfinity = 0x1.ffffffp127;
}  // namespace

// A double's bits less its sign, read as a whole number, rise
// with its magnitude, and a NaN's lie above an infinity's: the largest of
// them tells, and is found in vector lanes over the facets' nine doubles
// each.
DORVIK_WIDE_VECTORS bool FiniteAsFloats(const Facet* facets, std::size_t n) {
  static_assert(sizeof(Facet) == 9 * sizeof(double));
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffu;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(facets);
  std::uint64_t largest = 0;
  for (std::size_t k = 0; k < 9 * n; ++k) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes + 8 * k, sizeof bits);
    largest = std::max(largest, bits & kMagnitude);
  }
  return largest < BitCast<std::uint64_t>(kFloatInfinity);
}

}  // namespace dorvik::mesh_internal
