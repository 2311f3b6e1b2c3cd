#include "simplify/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/pages.h"
#include "parallel/parallel_for.h"
#include "parallel/processors.h"
#include "parallel/thread_team.h"
#include "simplify/facet_crossing.h"
#include "simplify/flat_facets.h"
#include "simplify/mesh_view.h"
#include "simplify/piece_simplifier.h"
#include "simplify/planar_collapse.h"
#include "solid/field_program.h"

namespace dorvik {
namespace {

using parallel_internal::JobThreads;
using parallel_internal::MakePages;
using parallel_internal::ParallelFor;
using parallel_internal::ReleasePages;
using parallel_internal::ThreadTeam;
using simplify_internal::MeshView;
using Triangle = std::array<std::uint32_t, 3>;

// The facets a region of the first pass holds, on average, on a surface
// like a box's: enough that few of them touch its border, few enough that
// a region's work is a small share of a thread's.
constexpr double kRegionFacets = 6000;

// A region whose simplification fails the checks is tried again, with
// the faults held or the error limit cut by this factor, this many times
// in all before it is kept.
constexpr float kRetryFactor = 0.25f;
constexpr int kAttempts = 5;

// The least error meshoptimizer is asked to keep within, relative to the
// region's size. It works in floats, with the positions scaled to the
// region's box from its lowest corner, and it measures a collapse's error
// as a sum of squares whose terms grow with the square of a plane's
// distance from that corner: for a wall at the far side of the box, one
// that moves no vertex out of its plane measures up to about
// sqrt(FLT_EPSILON), and is refused at any target below that. Asked for
// less, as a tolerance of 0 does, it would merge the facets of a wall near
// the region's lowest corner and leave those of the same wall at its far
// side as they were. The field's test still holds the bound.
constexpr float kLeastTarget = 3.4527e-4f;  // sqrt(FLT_EPSILON)

// Facets thinner than this many units in the last place of the mesh's
// largest coordinate are mended at the end (see MendFlatFacets()).
constexpr double kThinUnits = 4;

// The facets that CollapsePlanar() makes in a flat wall keep their third
// corner farther than this many units in the last place of the piece's
// largest coordinate from the line of the other two: the exact lattice of
// a wall, rounded to 32 bits, is not quite straight along a diagonal.
constexpr double kWallThinUnits = 16;

// A new facet may lean back from the way the field grows by at most this
// cosine: a facet turned over faces the other way, near -1.
constexpr double kLeastRise = 0.05;

// The points a thread evaluates the field at in one call.
constexpr std::size_t kFieldBatch = 8 * solid_internal::FieldProgram::kLanes;

bool Cancelled(const SimplifyOptions& options) {
  return options.cancel != nullptr &&
         options.cancel->load(std::memory_order_relaxed);
}

Vec3 Point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

// The centroid the checks and the tests use, from the 32-bit corners.
Vec3 Centroid(const MeshView& mesh, const Triangle& t) {
  const Vec3 a = Point(mesh.vertices[t[0]]);
  const Vec3 b = Point(mesh.vertices[t[1]]);
  const Vec3 c = Point(mesh.vertices[t[2]]);
  return {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
}

// Field evaluations in batches, for one thread.
class FieldBatch {
 public:
  explicit FieldBatch(const Solid& solid) : program_(solid) {}

  // Calls done(k, d) for the distance d at each point added, in order, as
  // the batches fill; Finish() evaluates what is left.
  template <class Done>
  void Add(const Vec3& p, Done&& done) {
    x_[n_] = p.x;
    y_[n_] = p.y;
    z_[n_] = p.z;
    if (++n_ == kFieldBatch) Evaluate(done);
  }
  template <class Done>
  void Finish(Done&& done) {
    if (n_ > 0) Evaluate(done);
  }

 private:
  template <class Done>
  void Evaluate(Done&& done) {
    program_.Distances(x_, y_, z_, d_, n_);
    for (std::size_t i = 0; i < n_; ++i) done(d_[i]);
    n_ = 0;
  }

  solid_internal::FieldProgram program_;
  std::size_t n_ = 0;
  double x_[kFieldBatch];
  double y_[kFieldBatch];
  double z_[kFieldBatch];
  double d_[kFieldBatch];
};

// A vertex's owner in a pass: the one region whose facets use it, or
// kShared when facets of several do, which puts it on their borders.
constexpr std::uint32_t kNoOwner = 0xffffffffu;
constexpr std::uint32_t kShared = 0xfffffffeu;
// Left unset when made (a vector of atomics is zeroed on one thread):
// Partition() sets every owner, on all threads, before any is read.
class Owners {
 public:
  explicit Owners(std::size_t n)
      : owners_(std::make_unique_for_overwrite<std::uint32_t[]>(n)), size_(n) {}
  std::atomic_ref<std::uint32_t> operator[](std::size_t v) const {
    return std::atomic_ref<std::uint32_t>(owners_[v]);
  }
  std::size_t size() const { return size_; }
  // Asks for v's cache line, to be read soon.
  void Prefetch(std::size_t v) const { __builtin_prefetch(&owners_[v]); }

 private:
  std::unique_ptr<std::uint32_t[]> owners_;
  std::size_t size_;
};

// Makes `region` an owner of v. The owner ends the same whatever the order
// of the calls: the region when it is the only one, else kShared. A vertex
// is met by about six facets: once it is set, a plain read mostly tells
// that it needs no change, without taking its cache line for a write.
void Own(Owners& owners, std::uint32_t v, std::uint32_t region) {
  std::uint32_t owner = owners[v].load(std::memory_order_relaxed);
  while (owner == kNoOwner) {
    if (owners[v].compare_exchange_weak(owner, region,
                                        std::memory_order_relaxed)) {
      return;
    }
  }
  if (owner != region && owner != kShared) {
    owners[v].store(kShared, std::memory_order_relaxed);
  }
}

// One pass's regions: cubes of side `side`, the grid shifted by `shift`
// sides from `origin`, at or below the mesh's lowest corner. A facet
// belongs to the cube that holds its centroid. `moved` tells whether the
// positions given to meshoptimizer are moved a little (see
// RegionSimplifier::Simplify).
struct Pass {
  double side;
  double shift;
  bool moved;
  Vec3 origin;
};

// The facets of each region of a pass, region by region in the order of
// their cubes, each region's in the order of `triangles` but where a cube
// is split. Partition() also sets each vertex's owner.
struct Regions {
  // Facet indices; left unset when made, so that the threads that fill it
  // are the ones that first touch its memory.
  std::unique_ptr<std::uint32_t[]> order;
  std::vector<std::size_t> starts;  // region r is [starts[r], starts[r+1])
};

// The most facets a region holds: its local vertices stay below 2^21.
constexpr std::size_t kMostRegionFacets = std::size_t{1} << 18;

// Appends to `starts` the starts of regions of at most kMostRegionFacets
// facets that order[begin, end) splits into, reordering it stably.
void SplitLarge(const MeshView& mesh, std::span<const Triangle> triangles,
                std::uint32_t* order, std::size_t begin, std::size_t end,
                int depth, std::vector<std::size_t>& starts) {
  if (end - begin <= kMostRegionFacets || depth == 16) {
    starts.push_back(begin);
    return;
  }
  Vec3 lo = Centroid(mesh, triangles[order[begin]]);
  Vec3 hi = lo;
  for (std::size_t i = begin; i < end; ++i) {
    const Vec3 c = Centroid(mesh, triangles[order[i]]);
    lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
    hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
  }
  const Vec3 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  std::vector<std::uint8_t> octant(end - begin);
  std::size_t count[8] = {};
  for (std::size_t i = begin; i < end; ++i) {
    const Vec3 c = Centroid(mesh, triangles[order[i]]);
    const int o =
        (c.x > mid.x ? 1 : 0) | (c.y > mid.y ? 2 : 0) | (c.z > mid.z ? 4 : 0);
    octant[i - begin] = static_cast<std::uint8_t>(o);
    ++count[o];
  }
  std::size_t at[8];
  at[0] = 0;
  for (int o = 1; o < 8; ++o) at[o] = at[o - 1] + count[o - 1];
  std::vector<std::uint32_t> sorted(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    sorted[at[octant[i - begin]]++] = order[i];
  }
  std::copy(sorted.begin(), sorted.end(), order + begin);
  std::size_t first = begin;
  for (std::size_t n : count) {
    if (n == 0) continue;
    if (n == end - begin) {  // all in one octant: the centroids are equal
      starts.push_back(begin);
      return;
    }
    SplitLarge(mesh, triangles, order, first, first + n, depth + 1, starts);
    first += n;
  }
}

Regions Partition(const MeshView& mesh, std::span<const Triangle> triangles,
                  const Box3& box, const Pass& pass, ThreadTeam& team,
                  Owners& owners) {
  auto cells = [&](double lo, double hi) {
    return static_cast<std::size_t>((hi - lo) / pass.side + pass.shift) + 1;
  };
  const Vec3& lo = pass.origin;
  const std::size_t nx = cells(lo.x, box.max.x);
  const std::size_t ny = cells(lo.y, box.max.y);
  const std::size_t nz = cells(lo.z, box.max.z);
  auto cell = [&](double v, double lo, std::size_t n) {
    const double c = std::floor((v - lo) / pass.side + pass.shift);
    return static_cast<std::size_t>(
        std::clamp(c, 0.0, static_cast<double>(n - 1)));
  };
  // A stable counting sort by region, in chunks of facets: each chunk
  // counts its own, then places its facets after those of the chunks
  // before it in the same region.
  constexpr std::size_t kChunk = 65536;
  const std::size_t cube_count = nx * ny * nz;
  const std::size_t chunks = (triangles.size() + kChunk - 1) / kChunk;
  const auto key =
      std::make_unique_for_overwrite<std::uint32_t[]>(triangles.size());
  MakePages(key.get(), triangles.size() * sizeof(key[0]), team);
  std::vector<std::uint32_t> counts(chunks * cube_count, 0);
  ParallelFor((owners.size() + kChunk - 1) / kChunk, team,
              [&](unsigned, std::size_t c) {
                const std::size_t end =
                    std::min(owners.size(), (c + 1) * kChunk);
                for (std::size_t v = c * kChunk; v < end; ++v) {
                  owners[v].store(kNoOwner, std::memory_order_relaxed);
                }
              });
  ParallelFor(chunks, team, [&](unsigned, std::size_t c) {
    const std::size_t end = std::min(triangles.size(), (c + 1) * kChunk);
    std::uint32_t* count = counts.data() + c * cube_count;
    for (std::size_t t = c * kChunk; t < end; ++t) {
      const Vec3 p = Centroid(mesh, triangles[t]);
      key[t] = static_cast<std::uint32_t>(
          (cell(p.x, lo.x, nx) * ny + cell(p.y, lo.y, ny)) * nz +
          cell(p.z, lo.z, nz));
      ++count[key[t]];
    }
  });
  // Each cube's facets, then where each chunk's go: the cubes' in their
  // order, each chunk's in its cube after those of the chunks before it.
  // The sums run down the chunks, a cache line apart, so the cubes are
  // shared out among the threads in spans.
  constexpr std::size_t kCubeSpan = 256;
  const std::size_t spans = (cube_count + kCubeSpan - 1) / kCubeSpan;
  std::vector<std::size_t> in_cube(cube_count);
  ParallelFor(spans, team, [&](unsigned, std::size_t g) {
    for (std::size_t k = g * kCubeSpan;
         k < std::min(cube_count, (g + 1) * kCubeSpan); ++k) {
      std::size_t n = 0;
      for (std::size_t c = 0; c < chunks; ++c) n += counts[c * cube_count + k];
      in_cube[k] = n;
    }
  });
  Regions r;
  std::vector<std::size_t> cube_start(cube_count);
  std::size_t at = 0;
  for (std::size_t k = 0; k < cube_count; ++k) {
    cube_start[k] = at;
    if (in_cube[k] > 0) r.starts.push_back(at);
    at += in_cube[k];
  }
  r.starts.push_back(triangles.size());
  const auto place =
      std::make_unique_for_overwrite<std::size_t[]>(chunks * cube_count);
  ParallelFor(spans, team, [&](unsigned, std::size_t g) {
    for (std::size_t k = g * kCubeSpan;
         k < std::min(cube_count, (g + 1) * kCubeSpan); ++k) {
      std::size_t next = cube_start[k];
      for (std::size_t c = 0; c < chunks; ++c) {
        place[c * cube_count + k] = next;
        next += counts[c * cube_count + k];
      }
    }
  });
  r.order = std::make_unique_for_overwrite<std::uint32_t[]>(triangles.size());
  // Its facets are placed all over it: its pages are made first.
  MakePages(r.order.get(), triangles.size() * sizeof(r.order[0]), team);
  ParallelFor(chunks, team, [&](unsigned, std::size_t c) {
    const std::size_t end = std::min(triangles.size(), (c + 1) * kChunk);
    std::size_t* next = place.get() + c * cube_count;
    for (std::size_t t = c * kChunk; t < end; ++t) {
      r.order[next[key[t]]++] = static_cast<std::uint32_t>(t);
    }
  });
  // The large arrays' pages are given back on all threads before they
  // are freed, here and after each pass.
  ReleasePages(key.get(), triangles.size() * sizeof(key[0]), team);
  // A cube with too many facets, as where a small part is meshed finely
  // beside a large one, is split in eight about the middle of its facets'
  // centroids, and so on.
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k + 1 < r.starts.size(); ++k) {
    SplitLarge(mesh, triangles, r.order.get(), r.starts[k], r.starts[k + 1], 0,
               starts);
  }
  starts.push_back(triangles.size());
  r.starts = std::move(starts);
  ParallelFor(r.starts.size() - 1, team, [&](unsigned, std::size_t k) {
    for (std::size_t i = r.starts[k]; i < r.starts[k + 1]; ++i) {
      for (std::uint32_t v : triangles[r.order[i]]) {
        Own(owners, v, static_cast<std::uint32_t>(k));
      }
    }
  });
  return r;
}

// A set of 64-bit keys, none all ones, in an open-addressed table that is
// cleared by the slots it used.
class KeySet {
 public:
  // Empties the set, for at most n keys to come.
  void Reset(std::size_t n) {
    for (std::size_t slot : used_) keys_[slot] = kEmpty;
    used_.clear();
    std::size_t capacity = 64;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity > keys_.size()) keys_.assign(capacity, kEmpty);
    // Only the room n keys need: the rest of a table made for a larger
    // region would spread the keys over more cache lines.
    mask_ = capacity - 1;
  }

  // Adds a key; false when it was there already.
  bool Insert(std::uint64_t key) {
    std::size_t slot = Slot(key);
    while (keys_[slot] != kEmpty) {
      if (keys_[slot] == key) return false;
      slot = (slot + 1) & mask_;
    }
    keys_[slot] = key;
    used_.push_back(slot);
    return true;
  }

  bool Contains(std::uint64_t key) const {
    for (std::size_t slot = Slot(key); keys_[slot] != kEmpty;
         slot = (slot + 1) & mask_) {
      if (keys_[slot] == key) return true;
    }
    return false;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t Slot(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) &
           mask_;
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> used_;
  std::size_t mask_ = 0;
};

// The key of the directed edge from local vertex u to v.
std::uint64_t EdgeKey(std::uint32_t u, std::uint32_t v) {
  return std::uint64_t{u} << 32 | v;
}

// The keys of a facet of local vertices below 2^21: of its corners in
// their turn, from the least, and of its corners whatever their order.
constexpr std::uint32_t kFacetKeyLimit = 1u << 21;
std::uint64_t TurnKey(const std::uint32_t* t) {
  const std::uint64_t a = t[0];
  const std::uint64_t b = t[1];
  const std::uint64_t c = t[2];
  if (a < b && a < c) return a << 42 | b << 21 | c;
  if (b < c) return b << 42 | c << 21 | a;
  return c << 42 | a << 21 | b;
}
std::uint64_t CornersKey(const std::uint32_t* t) {
  std::uint64_t a = t[0];
  std::uint64_t b = t[1];
  std::uint64_t c = t[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return a << 42 | b << 21 | c;
}

// The local numbers of a region's vertices, in the order they first
// appear: an open-addressed table that is cleared by the slots it used.
class LocalNumbers {
 public:
  // Prepares for about n vertices; the table grows past that.
  void Reset(std::size_t n) {
    for (std::uint32_t slot : used_) slots_[slot].key = kEmpty;
    used_.clear();
    Room(n);
  }

  // The local number of global vertex v; `vertices` lists the globals in
  // local order and grows by v when v is new.
  std::uint32_t Of(std::uint32_t v, std::vector<std::uint32_t>& vertices) {
    std::size_t slot = Find(v);
    if (slots_[slot].key == v) return slots_[slot].value;
    if (2 * (used_.size() + 1) > mask_ + 1) {
      Grow();
      slot = Find(v);
    }
    const auto value = static_cast<std::uint32_t>(vertices.size());
    slots_[slot] = {v, value};
    used_.push_back(static_cast<std::uint32_t>(slot));
    vertices.push_back(v);
    return value;
  }

 private:
  // The slot of v, or the empty one where it would go.
  std::size_t Find(std::uint32_t v) const {
    std::size_t slot = static_cast<std::size_t>(v * 0x9E3779B1u) & mask_;
    while (slots_[slot].key != kEmpty && slots_[slot].key != v) {
      slot = (slot + 1) & mask_;
    }
    return slot;
  }

  // Uses the first slots of the table, room for n vertices at half full:
  // a table as large as the largest region's would spread a small one's
  // vertices over more cache lines.
  void Room(std::size_t n) {
    std::size_t capacity = 64;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity > slots_.size()) slots_.assign(capacity, {kEmpty, 0});
    mask_ = capacity - 1;
  }

  // Twice the room, the vertices and their numbers kept.
  void Grow() {
    moved_.clear();
    for (std::uint32_t slot : used_) {
      moved_.push_back(slots_[slot]);
      slots_[slot].key = kEmpty;
    }
    used_.clear();
    Room(mask_ + 1);
    for (const Slot& s : moved_) {
      const std::size_t slot = Find(s.key);
      slots_[slot] = s;
      used_.push_back(static_cast<std::uint32_t>(slot));
    }
  }

  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  // A vertex and its number side by side, in one cache line.
  struct Slot {
    std::uint32_t key;
    std::uint32_t value;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
  std::vector<Slot> moved_;  // room kept for Grow()
  std::size_t mask_ = 0;
};

// What one thread keeps between regions.
struct Workspace {
  explicit Workspace(const Solid& solid) : field(solid) {}

  FieldBatch field;
  LocalNumbers numbers;
  std::vector<std::uint32_t> vertices;  // global, in local order
  std::vector<std::uint32_t> local;
  std::vector<float> positions;
  std::vector<std::uint8_t> on_border;
  std::vector<std::uint8_t> held;     // on the border or near a fault
  std::vector<std::uint32_t> faults;  // corners of new facets that fail
  std::vector<std::uint32_t> rim;     // facets with a corner on the border
  std::vector<std::uint32_t> inner;   // the others
  std::vector<std::uint32_t> out;
  KeySet edges;
  KeySet facets;
  KeySet made;                       // the facets meshoptimizer gave, in turn
  KeySet kept;                       // those of them that were there before
  std::vector<std::size_t> checked;  // the others
  std::vector<simplify_internal::Tri>
      corners;                       // of the rim's facets and the new
  std::vector<std::uint32_t> fresh;  // which of w.out are new
  std::vector<simplify_internal::FacetPlane> planes;
  std::vector<simplify_internal::AxisPlane> axis_planes;
  std::vector<std::array<float, 3>> at;  // of the local vertices
  std::vector<Triangle> walls;           // the facets CollapsePlanar() left
  simplify_internal::PlanarWorkspace planar;
};

struct RegionResult {
  std::vector<Triangle> triangles;
  bool kept = false;  // no simplification passed the checks
};

// Simplifies one region. Its border, the edges it shares with other
// regions, stays as it is, and so does its rim, the facets with a corner on
// the border: what is simplified is the rest, whose own border, held by
// meshoptimizer, is the rim's inner side. No edge between two vertices of
// the region's border is then made or lost, so two regions simplified at
// once can never both join the same two vertices of their common border.
class RegionSimplifier {
 public:
  // `step` is the step along each axis that measures the field's slope.
  RegionSimplifier(const MeshView& mesh, double tolerance, double bound,
                   double step)
      : mesh_(mesh),
        tolerance_(tolerance),
        bound_(bound),
        step_(step),
        jitter_(step) {}

  // Simplifies the facets `ids` of `triangles` into `result`; `owners`
  // tells the vertices on the region's border.
  void Run(std::span<const Triangle> triangles, const std::uint32_t* ids,
           std::size_t n, const Owners& owners, bool moved, Workspace& w,
           RegionResult& result) const {
    result.triangles.clear();
    result.kept = false;
    // A closed surface has about half as many vertices as facets; the
    // region's border and rim add some, and the table grows for them.
    w.numbers.Reset(n / 2);
    w.vertices.clear();
    // The region's facets, their vertices' owners and positions lie all
    // over the mesh's arrays: each is fetched some turns ahead, so that
    // the cache misses overlap.
    constexpr std::size_t kAhead = 16;
    w.local.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&triangles[ids[i + kAhead]]);
      const Triangle& t = triangles[ids[i]];
      for (std::size_t k = 0; k < 3; ++k) {
        w.local[3 * i + k] = w.numbers.Of(t[k], w.vertices);
      }
    }
    w.on_border.resize(w.vertices.size());
    for (std::size_t v = 0; v < w.vertices.size(); ++v) {
      if (v + kAhead < w.vertices.size()) {
        owners.Prefetch(w.vertices[v + kAhead]);
        __builtin_prefetch(&mesh_.vertices[w.vertices[v + kAhead]]);
      }
      w.on_border[v] =
          owners[w.vertices[v]].load(std::memory_order_relaxed) == kShared ? 1
                                                                           : 0;
    }
    CollapseWalls(w);
    w.held = w.on_border;
    Finish(moved, w, result, [&] { KeepLocal(w, result); });
  }

  // Simplifies a piece, `triangles` over its vertices, those with
  // `held[v]` != 0 on its border, into `result`.
  void RunPiece(std::span<const Triangle> triangles,
                std::span<const std::uint8_t> held, Workspace& w,
                RegionResult& result) const {
    result.triangles.clear();
    result.kept = false;
    w.vertices.resize(held.size());
    for (std::size_t v = 0; v < held.size(); ++v) {
      w.vertices[v] = static_cast<std::uint32_t>(v);
    }
    w.local.resize(3 * triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      for (std::size_t k = 0; k < 3; ++k) w.local[3 * i + k] = triangles[i][k];
    }
    w.on_border.assign(held.begin(), held.end());
    CollapseWalls(w);
    w.held = w.on_border;
    Finish(false, w, result, [&] { KeepLocal(w, result); });
  }

 private:
  // The facets of w.local, as they are, into `result`.
  static void KeepLocal(const Workspace& w, RegionResult& result) {
    for (std::size_t i = 0; i < w.local.size(); i += 3) {
      result.triangles.push_back({w.vertices[w.local[i]],
                                  w.vertices[w.local[i + 1]],
                                  w.vertices[w.local[i + 2]]});
    }
  }

  // Removes from the region gathered in `w` the vertices inside its flat
  // walls along the axes, its border held, which keeps the surface as it
  // was (see CollapsePlanar()): what is left to meshoptimizer is then
  // mostly where the surface curves. Should the field at a new facet's
  // centroid be farther than the bound from zero, as where a feature
  // finer than the grid lies within a wall, the region is left as it was.
  void CollapseWalls(Workspace& w) const {
    w.at.resize(w.vertices.size());
    float largest = 0;
    for (std::size_t v = 0; v < w.vertices.size(); ++v) {
      const auto& p = mesh_.vertices[w.vertices[v]];
      w.at[v] = p;
      largest = std::max(
          {largest, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    }
    w.walls.resize(w.local.size() / 3);
    for (std::size_t i = 0; i < w.walls.size(); ++i) {
      w.walls[i] = {w.local[3 * i], w.local[3 * i + 1], w.local[3 * i + 2]};
    }
    if (simplify_internal::CollapsePlanar(
            w.at, w.on_border, w.walls, kWallThinUnits * FLT_EPSILON * largest,
            w.planar) == 0) {
      return;
    }
    const MeshView local{w.at, w.walls};
    bool within = true;
    auto check = [&](double d) { within &= std::fabs(d) <= bound_; };
    for (const std::uint32_t f : w.planar.made) {
      w.field.Add(Centroid(local, w.walls[f]), check);
    }
    w.field.Finish(check);
    if (!within) return;
    w.local.resize(3 * w.walls.size());
    for (std::size_t i = 0; i < w.walls.size(); ++i) {
      for (std::size_t k = 0; k < 3; ++k) w.local[3 * i + k] = w.walls[i][k];
    }
  }

  // Simplifies the region gathered in `w` into `result`, or calls
  // keep_input() when it is left as it was.
  template <class KeepInput>
  void Finish(bool moved, Workspace& w, RegionResult& result,
              KeepInput&& keep_input) const {
    const std::size_t count = Simplify(moved, w, result);
    if (count == 0) {
      keep_input();
      return;
    }
    for (const std::vector<std::uint32_t>* part : {&w.rim, &w.out}) {
      const std::size_t end = part == &w.out ? count : part->size();
      for (std::size_t i = 0; i < end; i += 3) {
        result.triangles.push_back({w.vertices[(*part)[i]],
                                    w.vertices[(*part)[i + 1]],
                                    w.vertices[(*part)[i + 2]]});
      }
    }
  }

  // Splits the region's facets into the rim, those with a corner held,
  // and the inside.
  static void Split(Workspace& w) {
    w.rim.clear();
    w.inner.clear();
    for (std::size_t i = 0; i < w.local.size(); i += 3) {
      const std::uint32_t* t = &w.local[i];
      const bool rim =
          w.held[t[0]] != 0 || w.held[t[1]] != 0 || w.held[t[2]] != 0;
      (rim ? w.rim : w.inner).insert((rim ? w.rim : w.inner).end(), t, t + 3);
    }
  }

  // The positions meshoptimizer is given: the vertices' own, or, when
  // `moved`, each moved by up to the jitter along each axis, by a hash of
  // its number. Left as they are, the first pass's vertices of a wall along
  // an axis are exactly in its plane, and meshoptimizer collapses most of
  // them in fewer rounds; but next to the facets of no area that straight
  // rows of vertices make, its own test for turned-over facets lets some
  // through, which the moved positions mostly avoid.
  void Place(bool moved, Workspace& w) const {
    w.positions.resize(3 * w.vertices.size());
    for (std::size_t v = 0; v < w.vertices.size(); ++v) {
      const auto& p = mesh_.vertices[w.vertices[v]];
      if (!moved) {
        for (std::size_t k = 0; k < 3; ++k) w.positions[3 * v + k] = p[k];
        continue;
      }
      std::uint64_t h = (w.vertices[v] + 1) * 0x9E3779B97F4A7C15ull;
      for (std::size_t k = 0; k < 3; ++k) {
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        const double unit = static_cast<double>(h >> 11) * 0x1p-53 * 2 - 1;
        w.positions[3 * v + k] = static_cast<float>(p[k] + jitter_ * unit);
      }
    }
  }

  // Simplifies the inside of the region into w.out; returns the indices
  // made, or 0 when no simplification gains and passes the checks. When
  // some new facets fail, their corners are held as well, so that what is
  // held grows around the fault, and the rest is tried again; when the
  // mesh fails as a whole, it is tried again with less error allowed.
  std::size_t Simplify(bool moved, Workspace& w, RegionResult& result) const {
    Place(moved, w);
    const float scale = meshopt_simplifyScale(
        w.positions.data(), w.vertices.size(), 3 * sizeof(float));
    // The moved positions put meshoptimizer's error off by up to a few
    // times the move; the field's test holds the tolerance. Nor is the
    // target ever below the error meshoptimizer can tell from zero (see
    // kLeastTarget).
    float target = scale > 0
                       ? static_cast<float>((tolerance_ + 4 * jitter_) / scale)
                       : 0.0f;
    target = std::max(target, kLeastTarget);
    for (int attempt = 0; attempt < kAttempts;) {
      Split(w);
      if (w.inner.empty()) break;
      w.out.resize(w.inner.size());
      const std::size_t count = meshopt_simplify(
          w.out.data(), w.inner.data(), w.inner.size(), w.positions.data(),
          w.vertices.size(), 3 * sizeof(float), 0, target,
          meshopt_SimplifyLockBorder, nullptr);
      if (count == w.inner.size()) return 0;  // nothing to gain
      w.faults.clear();
      if (Passes(w, count)) return count;
      if (!moved) {
        // Tried as they are, the positions failed: the tries start again
        // with them moved.
        moved = true;
        Place(moved, w);
        continue;
      }
      if (w.faults.empty()) target *= kRetryFactor;
      for (std::uint32_t v : w.faults) w.held[v] = 1;
      ++attempt;
    }
    Split(w);
    result.kept = true;
    return 0;
  }

  // True when the rim and the `count` indices in w.out make a surface that
  // uses each directed edge once and leaves open only edges between two
  // border vertices that the rim left open, and when every new centroid is
  // within bound. The new facets have no corner on the border, so those
  // open edges are the region's border as it was: the region still fits
  // its neighbours, closed and oriented.
  bool Passes(Workspace& w, std::size_t count) const {
    if (!ClosedAndOriented(w, count)) return false;
    MarkKept(w, count);
    return WithinBound(w, count) && !Crossed(w, count);
  }

  // True when the `count` indices in w.out name no vertex twice in a facet
  // and, with the rim, each directed edge once and each set of three
  // corners once (two facets on the same corners, however turned, would
  // enclose nothing), every edge met by its reverse but those of the
  // border.
  static bool ClosedAndOriented(Workspace& w, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 3) {
      if (w.out[i] == w.out[i + 1] || w.out[i + 1] == w.out[i + 2] ||
          w.out[i] == w.out[i + 2]) {
        return false;
      }
    }
    if (w.vertices.size() >= kFacetKeyLimit) return false;
    w.edges.Reset(w.rim.size() + count);
    w.facets.Reset((w.rim.size() + count) / 3);
    for (const std::vector<std::uint32_t>* part : {&w.rim, &w.out}) {
      const std::size_t end = part == &w.out ? count : part->size();
      for (std::size_t i = 0; i < end; i += 3) {
        const std::uint32_t* t = part->data() + i;
        if (!w.facets.Insert(CornersKey(t)) ||
            !w.edges.Insert(EdgeKey(t[0], t[1])) ||
            !w.edges.Insert(EdgeKey(t[1], t[2])) ||
            !w.edges.Insert(EdgeKey(t[2], t[0]))) {
          return false;
        }
      }
    }
    for (const std::vector<std::uint32_t>* part : {&w.rim, &w.out}) {
      const std::size_t end = part == &w.out ? count : part->size();
      for (std::size_t i = 0; i < end; ++i) {
        const std::uint32_t u = (*part)[i];
        const std::uint32_t v = (*part)[i % 3 == 2 ? i - 2 : i + 1];
        if (!w.edges.Contains(EdgeKey(v, u)) &&
            (w.on_border[u] == 0 || w.on_border[v] == 0)) {
          return false;
        }
      }
    }
    return true;
  }

  // Notes in w.kept the new facets that were there before: they are as
  // good as before, and their field is not tested again.
  static void MarkKept(Workspace& w, std::size_t count) {
    w.made.Reset(count / 3);
    for (std::size_t i = 0; i < count; i += 3)
      w.made.Insert(TurnKey(&w.out[i]));
    w.kept.Reset(count / 3);
    for (std::size_t i = 0; i < w.inner.size(); i += 3) {
      const std::uint64_t key = TurnKey(&w.inner[i]);
      if (w.made.Contains(key)) w.kept.Insert(key);
    }
  }

  // True when the field at each new facet's centroid, and a step from it
  // along each axis, says that the distance is within bound and that the
  // facet does not face against the way the field grows, into the solid,
  // as one turned over by a collapse that meshoptimizer let through does.
  // A facet of no area, which collapses along a straight row of vertices
  // leave, faces nowhere and passes. The facets that fail are added to
  // w.faults.
  bool WithinBound(Workspace& w, std::size_t count) const {
    bool within = true;
    std::size_t k = 0;
    double d[4] = {};
    w.checked.clear();
    auto check = [&](double distance) {
      d[k % 4] = distance;
      if (k % 4 == 3) {
        const Vec3 n = Normal(w.out.data() + w.checked[k / 4], w);
        const Vec3 g{d[1] - d[0], d[2] - d[0], d[3] - d[0]};
        const double rise = n.x * g.x + n.y * g.y + n.z * g.z;
        const double size = std::sqrt((n.x * n.x + n.y * n.y + n.z * n.z) *
                                      (g.x * g.x + g.y * g.y + g.z * g.z));
        if (!(std::fabs(d[0]) <= bound_) || !(rise >= -kLeastRise * size)) {
          within = false;
          const std::uint32_t* t = w.out.data() + w.checked[k / 4];
          w.faults.insert(w.faults.end(), t, t + 3);
        }
      }
      ++k;
    };
    for (std::size_t i = 0; i < count; i += 3) {
      if (w.kept.Contains(TurnKey(&w.out[i]))) continue;
      w.checked.push_back(i);
      const Triangle t{w.vertices[w.out[i]], w.vertices[w.out[i + 1]],
                       w.vertices[w.out[i + 2]]};
      const Vec3 c = Centroid(mesh_, t);
      w.field.Add(c, check);
      w.field.Add({c.x + step_, c.y, c.z}, check);
      w.field.Add({c.x, c.y + step_, c.z}, check);
      w.field.Add({c.x, c.y, c.z + step_}, check);
    }
    w.field.Finish(check);
    return within;
  }

  // True when a new facet crosses another facet of the region's. A tree
  // over the new facets finds, for each facet of the region, the new ones
  // near it; each pair is tested once. A pair in one plane that faces one
  // way is left to the test of the facets' facing, which finds what turned
  // over.
  bool Crossed(Workspace& w, std::size_t count) const {
    auto corners = [&](const std::uint32_t* t) {
      simplify_internal::Tri c;
      for (std::size_t k = 0; k < 3; ++k) {
        c[k] = Point(mesh_.vertices[w.vertices[t[k]]]);
      }
      return c;
    };
    w.corners.clear();
    w.planes.clear();
    w.axis_planes.clear();
    for (std::size_t i : w.checked) {
      w.corners.push_back(corners(&w.out[i]));
      w.planes.emplace_back(w.corners.back());
      w.axis_planes.push_back(
          simplify_internal::AxisPlaneOf(w.planes.back(), w.corners.back()));
    }
    const simplify_internal::FacetTree tree(w.corners, w.axis_planes);
    // Which of w.out are new, and their place in the tree, plus one.
    w.fresh.assign(count / 3, 0);
    for (std::size_t n = 0; n < w.checked.size(); ++n) {
      w.fresh[w.checked[n] / 3] = static_cast<std::uint32_t>(n + 1);
    }
    // The tree passes over the facets in a facet's own axis plane, which
    // the facing test would pass anyway: on a box's walls, most of them.
    bool crossed = false;
    for (const std::vector<std::uint32_t>* part : {&w.rim, &w.out}) {
      const std::size_t end = part == &w.out ? count : part->size();
      for (std::size_t i = 0; i < end; i += 3) {
        const std::uint32_t* t = part->data() + i;
        const std::uint32_t self = part == &w.out ? w.fresh[i / 3] : 0;
        const simplify_internal::Tri c =
            self != 0 ? w.corners[self - 1] : corners(t);
        const simplify_internal::FacetPlane plane =
            self != 0 ? w.planes[self - 1] : simplify_internal::FacetPlane(c);
        const simplify_internal::AxisPlane axis_plane =
            self != 0 ? w.axis_planes[self - 1]
                      : simplify_internal::AxisPlaneOf(plane, c);
        tree.NearOffPlane(c, axis_plane, [&](std::uint32_t g) {
          if (self != 0 && g + 1 <= self) return;  // itself, or done
          if (simplify_internal::FacingTheSameWayInPlane(w.planes[g], plane,
                                                         c) ||
              !simplify_internal::FacetsCross(c, plane, w.corners[g],
                                              w.planes[g])) {
            return;
          }
          crossed = true;
          const std::uint32_t* other = &w.out[w.checked[g]];
          w.faults.insert(w.faults.end(), t, t + 3);
          w.faults.insert(w.faults.end(), other, other + 3);
        });
      }
    }
    return crossed;
  }

  // The cross product (B - A) x (C - A) of a facet of local indices.
  Vec3 Normal(const std::uint32_t* t, const Workspace& w) const {
    const Vec3 a = Point(mesh_.vertices[w.vertices[t[0]]]);
    const Vec3 b = Point(mesh_.vertices[w.vertices[t[1]]]);
    const Vec3 c = Point(mesh_.vertices[w.vertices[t[2]]]);
    const Vec3 u = b - a;
    const Vec3 v = c - a;
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z,
            u.x * v.y - u.y * v.x};
  }

  const MeshView mesh_;
  const double tolerance_;
  const double bound_;
  const double step_;
  const double jitter_;
};

// The passes for `mesh`: a grid sized for about kRegionFacets facets a
// region on a box's surface, the same grid shifted by half a cube, then one
// of twice the side shifted by a quarter, so that a vertex held on a border
// in one pass lies inside a region in another.
std::vector<Pass> Passes(const Box3& box, std::size_t facets) {
  const double longest = std::max(
      {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
  const double across = std::max(
      1.0,
      std::round(std::sqrt(static_cast<double>(facets) / (6 * kRegionFacets))));
  const double side = std::max(longest, 1e-30) / across;
  return {{side, 0, false, box.min},
          {side, 0.5, true, box.min},
          {2 * side, 0.25, true, box.min}};
}

// The passes left when the first was made on cubes of side `first.side`
// from `first.origin`: two grids of twice the side from there, shifted by
// a quarter and by three quarters of a cube, then one of four times the
// side shifted by three eighths, whose borders lie on none of theirs nor
// on a piece's face. By then the mesh is a few times smaller than the
// pieces left it, and the last pass's larger regions leave fewer rims.
std::vector<Pass> PassesAfter(const simplify_internal::FirstPass& first) {
  return {{2 * first.side, 0.25, true, first.origin},
          {2 * first.side, 0.75, true, first.origin},
          {4 * first.side, 0.375, true, first.origin}};
}

// The vertices or facets a thread takes at a time in the scan of a mesh
// and in the compaction of the result.
constexpr std::size_t kChunk = 65536;
constexpr double kInf = std::numeric_limits<double>::infinity();

// What one read of a mesh finds.
struct Scan {
  std::uint32_t largest = 0;
  std::size_t not_finite = SIZE_MAX;
  Box3 box{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
  double error = 0;
};

// The largest corner named, the first vertex not finite, the box of the
// vertices and the input's own error, the largest |field| at the
// vertices and the facets' centroids (a NaN field counts for nothing),
// in one read of the mesh, in chunks on all threads: each is the same in
// any order. A facet that names no vertex is left out of the error, and
// the error is not used when the mesh has such a facet or a vertex that
// is not finite. The error is left 0 unless `with_error`.
Scan ScanMesh(const MeshView& mesh, const Solid& solid, bool with_error,
              ThreadTeam& team) {
  const std::size_t nv = mesh.vertices.size();
  const std::size_t nt = mesh.triangles.size();
  const std::size_t chunks = (std::max(nv, nt) + kChunk - 1) / kChunk;
  std::vector<Scan> scans(chunks);
  std::vector<std::unique_ptr<FieldBatch>> fields(team.size());
  ParallelFor(chunks, team, [&](unsigned thread, std::size_t c) {
    Scan& scan = scans[c];
    if (!fields[thread] && with_error) {
      fields[thread] = std::make_unique<FieldBatch>(solid);
    }
    FieldBatch* const field = fields[thread].get();
    auto keep = [&scan](double d) {
      scan.error = std::max(scan.error, std::fabs(d));
    };
    for (std::size_t f = c * kChunk; f < std::min(nt, (c + 1) * kChunk); ++f) {
      const Triangle& t = mesh.triangles[f];
      const std::uint32_t most = std::max({t[0], t[1], t[2]});
      scan.largest = std::max(scan.largest, most);
      if (most < nv && field != nullptr) field->Add(Centroid(mesh, t), keep);
    }
    for (std::size_t v = c * kChunk; v < std::min(nv, (c + 1) * kChunk); ++v) {
      const auto& p = mesh.vertices[v];
      if (field != nullptr) field->Add(Point(p), keep);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) ||
          !std::isfinite(p[2])) {
        scan.not_finite = std::min(scan.not_finite, v);
        continue;
      }
      Box3& b = scan.box;
      b.min = {std::min<double>(b.min.x, p[0]), std::min<double>(b.min.y, p[1]),
               std::min<double>(b.min.z, p[2])};
      b.max = {std::max<double>(b.max.x, p[0]), std::max<double>(b.max.y, p[1]),
               std::max<double>(b.max.z, p[2])};
    }
    if (field != nullptr) field->Finish(keep);
  });
  Scan all;
  for (const Scan& scan : scans) {
    all.error = std::max(all.error, scan.error);
    all.largest = std::max(all.largest, scan.largest);
    all.not_finite = std::min(all.not_finite, scan.not_finite);
    all.box.min = {std::min(all.box.min.x, scan.box.min.x),
                   std::min(all.box.min.y, scan.box.min.y),
                   std::min(all.box.min.z, scan.box.min.z)};
    all.box.max = {std::max(all.box.max.x, scan.box.max.x),
                   std::max(all.box.max.y, scan.box.max.y),
                   std::max(all.box.max.z, scan.box.max.z)};
  }
  return all;
}

// The facets after every pass over `mesh`, whose vertices span `box`; the
// regions of the passes are counted in `s`. Each pass reads the facets the
// last one made, the first the input's. Those of a pass before the last
// are made without a zero fill, which would run on one thread.
Result<std::vector<Triangle>> RunPasses(
    const MeshView& mesh, const Solid& solid, const SimplifyOptions& options,
    const simplify_internal::FirstPass* done, const Box3& box, SimplifyStats& s,
    ThreadTeam& team) {
  std::vector<Triangle> triangles;
  std::unique_ptr<Triangle[]> between;
  std::span<const Triangle> current = mesh.triangles;
  if (!mesh.triangles.empty()) {
    const double longest = std::max(
        {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
    const RegionSimplifier simplifier(mesh, options.tolerance,
                                      options.tolerance + s.surface_error,
                                      1e-6 * longest);
    std::vector<std::unique_ptr<Workspace>> workspaces(team.size());
    Owners owners(mesh.vertices.size());
    const std::vector<Pass> passes = done != nullptr
                                         ? PassesAfter(*done)
                                         : Passes(box, mesh.triangles.size());
    for (const Pass& pass : passes) {
      const Regions regions = Partition(mesh, current, box, pass, team, owners);
      const std::size_t count = regions.starts.size() - 1;
      std::vector<RegionResult> results(count);
      // The largest regions first, so that no thread is left with a large
      // one at the end; each region's result goes to its own place.
      std::vector<std::uint32_t> by_size(count);
      for (std::size_t r = 0; r < count; ++r) {
        by_size[r] = static_cast<std::uint32_t>(r);
      }
      std::stable_sort(by_size.begin(), by_size.end(),
                       [&](std::uint32_t a, std::uint32_t b) {
                         return regions.starts[a + 1] - regions.starts[a] >
                                regions.starts[b + 1] - regions.starts[b];
                       });
      ParallelFor(count, team, [&](unsigned t, std::size_t i) {
        if (Cancelled(options)) return;
        const std::size_t r = by_size[i];
        if (!workspaces[t]) workspaces[t] = std::make_unique<Workspace>(solid);
        simplifier.Run(current, regions.order.get() + regions.starts[r],
                       regions.starts[r + 1] - regions.starts[r], owners,
                       pass.moved, *workspaces[t], results[r]);
      });
      ReleasePages(regions.order.get(),
                   current.size() * sizeof(regions.order[0]), team);
      // The regions' facets one after the other, in the regions' order,
      // each copied to its place on all threads.
      std::vector<std::size_t> at(count + 1, 0);
      for (std::size_t r = 0; r < count; ++r) {
        at[r + 1] = at[r] + results[r].triangles.size();
        s.regions_kept += results[r].kept ? 1 : 0;
      }
      const bool last = &pass == &passes.back();
      std::unique_ptr<Triangle[]> next;
      if (last) {
        triangles.resize(at[count]);
      } else {
        next = std::make_unique_for_overwrite<Triangle[]>(at[count]);
        MakePages(next.get(), at[count] * sizeof(next[0]), team);
      }
      Triangle* const to = last ? triangles.data() : next.get();
      ParallelFor(count, team, [&](unsigned, std::size_t r) {
        std::copy(results[r].triangles.begin(), results[r].triangles.end(),
                  to + at[r]);
      });
      s.regions += count;
      between = std::move(next);
      current = {to, at[count]};
      if (Cancelled(options)) return {{}, Error("cancelled")};
    }
  }
  return {std::move(triangles), std::nullopt};
}

// The mesh `name` of `triangles` over the vertices of `mesh` they still
// use, in their order, numbered on all threads: each chunk of vertices
// counts its own, then numbers them after those of the chunks before it.
IndexedMesh Compact(const std::string& name, const MeshView& mesh,
                    std::vector<Triangle> triangles, ThreadTeam& team) {
  const std::size_t nv = mesh.vertices.size();
  IndexedMesh out;
  out.name = name;
  // The flags and the new numbers are made unset and first written on all
  // threads, not zeroed on this one; an unused vertex's number is never read.
  const std::size_t vertex_chunks = (nv + kChunk - 1) / kChunk;
  const auto used_flags = std::make_unique_for_overwrite<std::uint8_t[]>(nv);
  auto used = [&](std::size_t v) {
    return std::atomic_ref<std::uint8_t>(used_flags[v]);
  };
  ParallelFor(vertex_chunks, team, [&](unsigned, std::size_t c) {
    for (std::size_t v = c * kChunk; v < std::min(nv, (c + 1) * kChunk); ++v) {
      used(v).store(0, std::memory_order_relaxed);
    }
  });
  const std::size_t triangle_chunks = (triangles.size() + kChunk - 1) / kChunk;
  ParallelFor(triangle_chunks, team, [&](unsigned, std::size_t c) {
    const std::size_t end = std::min(triangles.size(), (c + 1) * kChunk);
    for (std::size_t f = c * kChunk; f < end; ++f) {
      for (std::uint32_t v : triangles[f]) {
        used(v).store(1, std::memory_order_relaxed);
      }
    }
  });
  std::vector<std::uint32_t> first(vertex_chunks + 1, 0);
  ParallelFor(vertex_chunks, team, [&](unsigned, std::size_t c) {
    std::uint32_t n = 0;
    for (std::size_t v = c * kChunk; v < std::min(nv, (c + 1) * kChunk); ++v) {
      n += used(v).load(std::memory_order_relaxed);
    }
    first[c + 1] = n;
  });
  for (std::size_t c = 0; c < vertex_chunks; ++c) first[c + 1] += first[c];
  const auto index = std::make_unique_for_overwrite<std::uint32_t[]>(nv);
  out.vertices.resize(first[vertex_chunks]);
  ParallelFor(vertex_chunks, team, [&](unsigned, std::size_t c) {
    std::uint32_t at = first[c];
    for (std::size_t v = c * kChunk; v < std::min(nv, (c + 1) * kChunk); ++v) {
      if (used(v).load(std::memory_order_relaxed) == 0) continue;
      index[v] = at;
      out.vertices[at++] = mesh.vertices[v];
    }
  });
  out.triangles = std::move(triangles);
  ParallelFor(triangle_chunks, team, [&](unsigned, std::size_t c) {
    const std::size_t end = std::min(out.triangles.size(), (c + 1) * kChunk);
    for (std::size_t f = c * kChunk; f < end; ++f) {
      for (std::uint32_t& v : out.triangles[f]) v = index[v];
    }
  });
  return out;
}

// Simplify(), the first pass left out when `done` tells it was made.
Result<IndexedMesh> SimplifyMesh(const std::string& name, const MeshView& mesh,
                                 const Solid& solid,
                                 const SimplifyOptions& options,
                                 const simplify_internal::FirstPass* done,
                                 SimplifyStats* stats) {
  if (!solid) return {{}, Error("simplify: no solid")};
  if (!(options.tolerance >= 0) || !std::isfinite(options.tolerance)) {
    return {
        {},
        Error("simplify: the tolerance " + std::to_string(options.tolerance) +
              " is not a finite number at least 0")};
  }
  // Every parallel step below runs on these threads.
  ThreadTeam team(JobThreads(options.threads));

  // The error of the input is the first pass's, when it was made.
  const Scan all = ScanMesh(mesh, solid, done == nullptr, team);
  const std::size_t nv = mesh.vertices.size();
  const std::size_t nt = mesh.triangles.size();
  if (nt > 0 && all.largest >= nv) {
    return {{},
            Error("simplify: facet corner " + std::to_string(all.largest) +
                  " names no vertex of " + std::to_string(nv))};
  }
  if (all.not_finite != SIZE_MAX) {
    return {{},
            Error("simplify: vertex " + std::to_string(all.not_finite) +
                  " is not finite")};
  }
  const Box3 box = all.box;
  SimplifyStats s;
  s.facets_before = nt;
  s.surface_error = done != nullptr ? done->surface_error : all.error;
  if (done != nullptr) {
    s.regions = done->regions;
    s.regions_kept = done->regions_kept;
  }

  Result<std::vector<Triangle>> triangles =
      RunPasses(mesh, solid, options, done, box, s, team);
  if (!triangles.ok()) return {{}, triangles.error};

  // No facet of the result has its corners on one line, nor is thinner
  // than a few units in the last place of the mesh's largest coordinate,
  // where that can be mended.
  const double largest = std::max({std::fabs(box.min.x), std::fabs(box.min.y),
                                   std::fabs(box.min.z), std::fabs(box.max.x),
                                   std::fabs(box.max.y), std::fabs(box.max.z)});
  simplify_internal::MendFlatFacets(mesh.vertices, triangles.value, team,
                                    kThinUnits * FLT_EPSILON * largest);

  IndexedMesh out = Compact(name, mesh, std::move(triangles.value), team);
  s.facets_after = out.triangles.size();
  if (stats != nullptr) *stats = s;
  return {std::move(out), std::nullopt};
}

// Each thread's reducer: its own workspace, and the totals added to
// the others' once a piece.
class PieceSimplifier final : public simplify_internal::PieceReducer {
 public:
  explicit PieceSimplifier(simplify_internal::PieceSimplification& all)
      : all_(all), w_(all.solid()) {}

  void Reduce(std::span<const std::array<float, 3>> at,
              std::span<const std::uint8_t> held,
              std::vector<Triangle>& triangles) override {
    // The piece's own error, at its vertices and its facets' centroids,
    // bounds what its simplification may add to it.
    const MeshView piece{at, triangles};
    double error = 0;
    auto keep = [&error](double d) { error = std::max(error, std::fabs(d)); };
    for (const Triangle& t : triangles) w_.field.Add(Centroid(piece, t), keep);
    for (const auto& p : at) w_.field.Add(Point(p), keep);
    w_.field.Finish(keep);
    bool kept = false;
    const bool simplified =
        !triangles.empty() && triangles.size() <= kMostRegionFacets;
    if (simplified) {
      const RegionSimplifier simplifier(piece, all_.tolerance(),
                                        all_.tolerance() + error, all_.step());
      simplifier.RunPiece(triangles, held, w_, result_);
      kept = result_.kept;
      triangles.swap(result_.triangles);
    }
    all_.Add(error, simplified, kept);
  }

 private:
  simplify_internal::PieceSimplification& all_;
  Workspace w_;
  RegionResult result_;
};

}  // namespace

namespace simplify_internal {

Result<IndexedMesh> Simplify(const std::string& name, const MeshView& mesh,
                             const Solid& solid, const SimplifyOptions& options,
                             SimplifyStats* stats) {
  return SimplifyMesh(name, mesh, solid, options, nullptr, stats);
}

Result<IndexedMesh> Simplify(const std::string& name, const MeshView& mesh,
                             const Solid& solid, const SimplifyOptions& options,
                             const FirstPass& first, SimplifyStats* stats) {
  return SimplifyMesh(name, mesh, solid, options, &first, stats);
}

std::unique_ptr<simplify_internal::PieceReducer>
PieceSimplification::Reducer() {
  return std::make_unique<PieceSimplifier>(*this);
}

}  // namespace simplify_internal

Result<IndexedMesh> Simplify(const IndexedMesh& mesh, const Solid& solid,
                             const SimplifyOptions& options,
                             SimplifyStats* stats) {
  return simplify_internal::Simplify(mesh.name, {mesh.vertices, mesh.triangles},
                                     solid, options, stats);
}

}  // namespace dorvik
