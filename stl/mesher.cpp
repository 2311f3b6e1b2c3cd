#include "stl/mesher.h"

#include "stl/record.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace dorvik::detail {
namespace {

// Distances this close to 0 put the surface on the corner itself.
constexpr double kSnap = 1e-12;

Vec3 EdgeVertex(const Vec3& p1, double d1, const Vec3& p2, double d2) {
  const bool near1 = std::fabs(d1) < kSnap;
  const bool near2 = std::fabs(d2) < kSnap;
  if (near1 && !near2) return p1;
  if (near2 && !near1) return p2;
  const double t = near1 ? 0.5 : (0 - d1) / (d2 - d1);
  return {(p2.x - p1.x) * t + p1.x, (p2.y - p1.y) * t + p1.y,
          (p2.z - p1.z) * t + p1.z};
}

// The corners inside, one bit per corner in corner order.
unsigned InsideCorners(const std::array<double, 8>& distances) {
  unsigned inside = 0;
  for (unsigned c = 0; c < 8; ++c) {
    if (distances[c] < 0) inside |= 1u << c;
  }
  return inside;
}

// MeshLeaf, with the corners inside already known.
int MeshCase(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances, unsigned index,
             Facet* out) {
  const unsigned edges = kEdgeTable[index];
  if (edges == 0) return 0;

  // Only the edges the surface cuts get a vertex. The others are left
  // unset: zeroing all twelve would cost more than the rest of a leaf.
  union Vertex {
    Vertex() {}  // NOLINT(modernize-use-equals-default): that would zero it
    Vec3 at;
  } vertex[12];
  for (unsigned cut = edges; cut != 0; cut &= cut - 1) {
    const int e = std::countr_zero(cut);
    const int c1 = kEdgeCorners[e][0];
    const int c2 = kEdgeCorners[e][1];
    vertex[e].at =
        EdgeVertex(points[c1], distances[c1], points[c2], distances[c2]);
  }

  // The table winds its triangles inward; the file wants them outward.
  const std::int8_t* row = kTriangleTable[index];
  int n = 0;
  for (int i = 0; row[i] >= 0; i += 3) {
    const Facet f{vertex[row[i + 2]].at, vertex[row[i + 1]].at,
                  vertex[row[i]].at};
    if (f.a == f.b || f.b == f.c || f.a == f.c) continue;
    out[n++] = f;
  }
  return n;
}

}  // namespace

int MeshLeaf(const std::array<Vec3, 8>& points,
             const std::array<double, 8>& distances,
             Facet (&out)[kMaxLeafFacets]) {
  return MeshCase(points, distances, InsideCorners(distances), out);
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
  return std::fabs(d) >= grid.half_diagonal[cube.level];
}

SubtreeMesher::SubtreeMesher(const Solid& solid, const Grid& grid,
                             unsigned max_level)
    : solid_(solid), grid_(grid), program_(solid) {
  assert(max_level <= 16);
  // A cube of level l has 2^(l-1) leaf cubes along each axis.
  side_ = (std::int64_t{1} << (std::max(max_level, 1u) - 1)) + 1;
  const auto slots = static_cast<std::size_t>(side_ * side_ * side_);
  for (int c = 0; c < 8; ++c) {
    corner_slot_[c] = static_cast<std::uint32_t>(
        (kCornerOffset[c][0] * side_ + kCornerOffset[c][1]) * side_ +
        kCornerOffset[c][2]);
  }
  for (int q = 0; q < 27; ++q) {
    block_slot_[q] =
        static_cast<std::uint32_t>((q / 9 * side_ + q / 3 % 3) * side_ + q % 3);
  }
  // Only the slots of corners a subtree asks for are ever read or written,
  // so the distances start unset and untouched.
  distance_.reset(new double[slots]);
  stamps_.assign(slots, 0);
  // The working space is all allocated here, so that a mesher on a thread
  // of its own asks the allocator for nothing.
  const auto leaves =
      static_cast<std::size_t>((side_ - 1) * (side_ - 1) * (side_ - 1));
  kept_.reserve(leaves);
  next_.reserve(leaves);
  held_.reset(static_cast<Facet*>(::operator new(
      (RecordChunks::kChunkRecords + kMaxLeafFacets) * sizeof(Facet))));
}

namespace {

// Where a mesher puts the facets of a leaf cube: Room() gives space for
// the most a leaf cube makes, and Commit(n) keeps the first n.
struct FacetSink {
  std::vector<Facet>& out;
  std::size_t kept = out.size();
  Facet* Room() {
    out.resize(kept + kMaxLeafFacets);
    return out.data() + kept;
  }
  void Commit(int n) {
    kept += static_cast<std::size_t>(n);
    out.resize(kept);
  }
};

// Gathers facets and encodes them into records a chunk's worth at a time,
// so that their normals are made together and few are held.
struct RecordSink {
  Facet* held;  // room for a chunk's worth and one leaf cube's more
  RecordChunks& out;
  std::size_t count = 0;
  Facet* Room() const { return held + count; }
  void Commit(int n) {
    count += static_cast<std::size_t>(n);
    if (count + kMaxLeafFacets > RecordChunks::kChunkRecords) Flush();
  }
  void Flush() {
    if (count == 0) return;
    EncodeRecords(held, count, out.Append(count));
    count = 0;
  }
};

}  // namespace

void SubtreeMesher::Mesh(const Cube& cube, std::vector<Facet>& out) {
  if (IsEmpty(solid_, grid_, cube, stats_)) return;
  FacetSink sink{out};
  MeshTree(cube, sink);
}

void SubtreeMesher::MeshKept(const Cube& cube, RecordChunks& out) {
  RecordSink sink{held_.get(), out};
  MeshTree(cube, sink);
  sink.Flush();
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

// Replaces the cubes kept at `level`, which is at least 3, with those of
// their children that the emptiness test keeps, children in corner order.
// A child's centre is a leaf corner of the subtree, so its distance goes
// to the corner cache too.
void SubtreeMesher::KeepChildren(unsigned level) {
  const unsigned child = level - 1;
  const int leaves = 1 << (child - 1);  // leaf cubes along a child's edge
  // The slot offset from a child's first leaf corner to its centre.
  const auto middle =
      static_cast<std::uint32_t>((leaves / 2) * ((side_ + 1) * side_ + 1));
  const std::int64_t half = std::int64_t{1} << (child - 1);
  const double reach = grid_.half_diagonal[child];
  next_.resize(kept_.size() * 8);
  std::size_t kept = 0;
  std::size_t n = 0;
  auto keep = [&] {
    Evaluate(n);
    for (std::size_t i = 0; i < n; ++i) {
      distance_[batch_.slot[i]] = batch_.d[i];
      stamps_[batch_.slot[i]] = stamp_;
      next_[kept] = batch_.cube[i];
      // A NaN distance keeps the cube.
      kept += !(std::fabs(batch_.d[i]) >= reach) ? 1 : 0;
    }
    n = 0;
  };
  for (const Offset& o : kept_) {
    const Index base = Base(o);
    const TwoPoints centres = PointsAt(
        grid_, {base[0] + half, base[1] + half, base[2] + half}, 2 * half);
    for (int c = 0; c < 8; ++c) {
      const Vec3 p = centres.Corner(c);
      batch_.x[n] = p.x;
      batch_.y[n] = p.y;
      batch_.z[n] = p.z;
      const auto& corner = kCornerOffset[c];
      const Offset cube{static_cast<std::uint16_t>(o.x + corner[0] * leaves),
                        static_cast<std::uint16_t>(o.y + corner[1] * leaves),
                        static_cast<std::uint16_t>(o.z + corner[2] * leaves)};
      batch_.cube[n] = cube;
      batch_.slot[n] = FirstSlot(cube) + middle;
      ++n;
    }
    if (n == kBatch) keep();
  }
  if (n > 0) keep();
  next_.resize(kept);
  kept_.swap(next_);
}

// Evaluates every corner of the kept leaf cubes that no other of them has
// asked for already: when the subtree is one leaf cube, its own.
void SubtreeMesher::EvaluateCorners() {
  std::size_t n = 0;
  auto store = [&] {
    Evaluate(n);
    for (std::size_t i = 0; i < n; ++i) distance_[batch_.slot[i]] = batch_.d[i];
    n = 0;
  };
  for (const Offset& o : kept_) {
    const std::uint32_t first = FirstSlot(o);
    const TwoPoints corners = PointsAt(grid_, Base(o), 2);
    // Every corner is written to the batch, and kept there only if no
    // other leaf cube asked for it: a branch here would be a coin toss.
    for (int c = 0; c < 8; ++c) {
      const std::uint32_t slot = first + corner_slot_[c];
      const Vec3 p = corners.Corner(c);
      batch_.x[n] = p.x;
      batch_.y[n] = p.y;
      batch_.z[n] = p.z;
      batch_.slot[n] = slot;
      n += stamps_[slot] != stamp_ ? 1 : 0;
      stamps_[slot] = stamp_;
    }
    if (n + 8 > kBatch) store();
  }
  if (n > 0) store();
}

namespace {

// The 27 points at index + {0, 1, 2} * step along each axis: the leaf
// corners of a cube of level 2.
struct ThreePoints {
  double x[3];
  double y[3];
  double z[3];
};

inline ThreePoints BlockAt(const Grid& grid, const Index& i) {
  const Vec3 p = grid.Point(i);
  const Vec3 q = grid.Point({i[0] + 2, i[1] + 2, i[2] + 2});
  const Vec3 r = grid.Point({i[0] + 4, i[1] + 4, i[2] + 4});
  return {{p.x, q.x, r.x}, {p.y, q.y, r.y}, {p.z, q.z, r.z}};
}

// The bits of a leaf cube's corners among the 27 of its block, numbered
// 9 x + 3 y + z, for the leaf cube at the block's first corner.
constexpr std::uint32_t kLeafBits = (1u << 0) | (1u << 1) | (1u << 3) |
                                    (1u << 4) | (1u << 9) | (1u << 10) |
                                    (1u << 12) | (1u << 13);

}  // namespace

// Evaluates every leaf corner of the kept cubes of level 2 that no other
// of them has asked for already, their centres among them.
void SubtreeMesher::EvaluateBlocks() {
  std::size_t n = 0;
  auto store = [&] {
    Evaluate(n);
    for (std::size_t i = 0; i < n; ++i) distance_[batch_.slot[i]] = batch_.d[i];
    n = 0;
  };
  for (const Offset& o : kept_) {
    const std::uint32_t first = FirstSlot(o);
    const ThreePoints points = BlockAt(grid_, Base(o));
    // Every point is written to the batch, and kept there only if no
    // other cube asked for it: a branch here would be a coin toss.
    for (int q = 0; q < 27; ++q) {
      const std::uint32_t slot = first + block_slot_[q];
      batch_.x[n] = points.x[q / 9];
      batch_.y[n] = points.y[q / 3 % 3];
      batch_.z[n] = points.z[q % 3];
      batch_.slot[n] = slot;
      n += stamps_[slot] != stamp_ ? 1 : 0;
      stamps_[slot] = stamp_;
    }
    if (n + 27 > kBatch) store();
  }
  if (n > 0) store();
}

// Replaces the kept cubes of level 2 with those of their leaf cubes that
// the surface crosses, in corner order: only those make facets. A corner
// is inside when its distance is below 0, so 0 and NaN are outside.
void SubtreeMesher::SplitCrossed() {
  next_.resize(kept_.size() * 8);
  std::size_t kept = 0;
  for (const Offset& o : kept_) {
    const std::uint32_t first = FirstSlot(o);
    std::uint32_t inside = 0;
    for (unsigned q = 0; q < 27; ++q) {
      inside |= (distance_[first + block_slot_[q]] < 0 ? 1u : 0u) << q;
    }
    for (const auto& corner : kCornerOffset) {
      const std::uint32_t bits =
          (inside >> (9 * corner[0] + 3 * corner[1] + corner[2])) & kLeafBits;
      next_[kept] = {static_cast<std::uint16_t>(o.x + corner[0]),
                     static_cast<std::uint16_t>(o.y + corner[1]),
                     static_cast<std::uint16_t>(o.z + corner[2])};
      kept += bits != 0 && bits != kLeafBits ? 1 : 0;
    }
  }
  next_.resize(kept);
  kept_.swap(next_);
}

// Keeps the leaf cubes that pass their own emptiness test.
void SubtreeMesher::KeepLeaves() {
  const double reach = grid_.half_diagonal[1];
  std::size_t kept = 0;
  std::size_t n = 0;
  auto keep = [&] {
    Evaluate(n);
    for (std::size_t i = 0; i < n; ++i) {
      kept_[kept] = batch_.cube[i];
      // A NaN distance keeps the cube.
      kept += !(std::fabs(batch_.d[i]) >= reach) ? 1 : 0;
    }
    n = 0;
  };
  for (const Offset& o : kept_) {
    const Index base = Base(o);
    const Vec3 p = grid_.Point({base[0] + 1, base[1] + 1, base[2] + 1});
    batch_.x[n] = p.x;
    batch_.y[n] = p.y;
    batch_.z[n] = p.z;
    batch_.cube[n] = o;
    if (++n == kBatch) keep();
  }
  if (n > 0) keep();
  kept_.resize(kept);
}

template <class Sink>
void SubtreeMesher::MeshTree(const Cube& cube, Sink& sink) {
  // The corner cache holds a cube of the level it was made for.
  assert((std::int64_t{1} << (cube.level - 1)) + 1 <= side_);
  base_ = cube.base;
  if (++stamp_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), std::uint8_t{0});
    stamp_ = 1;
  }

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
    EvaluateBlocks();
    SplitCrossed();
    KeepLeaves();
  }

  std::array<Vec3, 8> points;
  std::array<double, 8> distances;
  for (const Offset& o : kept_) {
    const std::uint32_t first = FirstSlot(o);
    for (int c = 0; c < 8; ++c) {
      distances[c] = distance_[first + corner_slot_[c]];
    }
    const unsigned inside = InsideCorners(distances);
    if (kEdgeTable[inside] == 0) continue;  // a lone leaf cube, not crossed

    const TwoPoints corners = PointsAt(grid_, Base(o), 2);
    for (int c = 0; c < 8; ++c) points[c] = corners.Corner(c);
    sink.Commit(MeshCase(points, distances, inside, sink.Room()));
  }
}

}  // namespace dorvik::detail
