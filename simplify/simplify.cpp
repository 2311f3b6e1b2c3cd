#include "simplify/simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "solid/field_program.h"

namespace dorvik {
namespace {

using Triangle = std::array<std::uint32_t, 3>;

// The facets a region of the first pass holds, on average, on a surface
// like a box's: enough that few of them touch its border, few enough that
// a region's work is a small share of a thread's.
constexpr double kRegionFacets = 6000;

// A region whose simplification fails the checks is tried again with the
// error limit cut by this factor, this many times, before it is kept.
constexpr float kRetryFactor = 0.25f;
constexpr int kAttempts = 3;

// The points a thread evaluates the field at in one call.
constexpr std::size_t kFieldBatch = 8 * detail::FieldProgram::kLanes;

unsigned ThreadCount(unsigned requested) {
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Calls work(thread, i) for every i below n on `threads` threads, the
// caller's one of them. A thread takes the next i from a shared counter
// and writes only what belongs to that i; all is read after the join.
template <class Work>
void ParallelFor(std::size_t n, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&](unsigned t) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(t, i);
    }
  };
  std::vector<std::thread> others;
  const auto count = static_cast<unsigned>(
      std::min<std::size_t>(threads, std::max<std::size_t>(n, 1)));
  for (unsigned t = 1; t < count; ++t) others.emplace_back(run, t);
  run(0);
  for (std::thread& t : others) t.join();
}

Vec3 Point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

// The centroid the checks and the tests use, from the 32-bit corners.
Vec3 Centroid(const IndexedMesh& mesh, const Triangle& t) {
  const Vec3 a = Point(mesh.positions[t[0]]);
  const Vec3 b = Point(mesh.positions[t[1]]);
  const Vec3 c = Point(mesh.positions[t[2]]);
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

  detail::FieldProgram program_;
  std::size_t n_ = 0;
  double x_[kFieldBatch];
  double y_[kFieldBatch];
  double z_[kFieldBatch];
  double d_[kFieldBatch];
};

// The largest |field| at the vertices and at the facets' centroids; a NaN
// field counts for nothing.
double SurfaceError(const IndexedMesh& mesh, const Solid& solid,
                    unsigned threads) {
  constexpr std::size_t kChunk = 16384;
  const std::size_t nv = mesh.positions.size();
  const std::size_t total = nv + mesh.triangles.size();
  const std::size_t chunks = (total + kChunk - 1) / kChunk;
  std::vector<double> largest(chunks, 0.0);
  std::vector<std::unique_ptr<FieldBatch>> fields(threads);
  ParallelFor(chunks, threads, [&](unsigned t, std::size_t c) {
    if (!fields[t]) fields[t] = std::make_unique<FieldBatch>(solid);
    double& e = largest[c];
    auto keep = [&e](double d) { e = std::max(e, std::fabs(d)); };
    const std::size_t end = std::min(total, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      fields[t]->Add(i < nv ? Point(mesh.positions[i])
                            : Centroid(mesh, mesh.triangles[i - nv]),
                     keep);
    }
    fields[t]->Finish(keep);
  });
  double e = 0;
  for (double x : largest) e = std::max(e, x);
  return e;
}

// One pass's regions: cubes of side `side`, the grid shifted by `shift`
// sides from the mesh's lowest corner. A facet belongs to the cube that
// holds its centroid.
struct Pass {
  double side;
  double shift;
};

// The facets of each region of a pass, region by region in the order of
// their cubes, each region's in the order of `triangles`.
struct Regions {
  std::vector<std::uint32_t> order;  // facet indices
  std::vector<std::size_t> starts;   // region r is [starts[r], starts[r+1])
};

Regions Partition(const IndexedMesh& mesh,
                  const std::vector<Triangle>& triangles, const Box3& box,
                  const Pass& pass) {
  auto cells = [&](double lo, double hi) {
    return static_cast<std::size_t>((hi - lo) / pass.side + pass.shift) + 1;
  };
  const std::size_t nx = cells(box.min.x, box.max.x);
  const std::size_t ny = cells(box.min.y, box.max.y);
  const std::size_t nz = cells(box.min.z, box.max.z);
  auto cell = [&](double v, double lo, std::size_t n) {
    const double c = std::floor((v - lo) / pass.side + pass.shift);
    return static_cast<std::size_t>(
        std::clamp(c, 0.0, static_cast<double>(n - 1)));
  };
  std::vector<std::uint32_t> key(triangles.size());
  std::vector<std::size_t> count(nx * ny * nz + 1, 0);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Vec3 c = Centroid(mesh, triangles[t]);
    key[t] = static_cast<std::uint32_t>(
        (cell(c.x, box.min.x, nx) * ny + cell(c.y, box.min.y, ny)) * nz +
        cell(c.z, box.min.z, nz));
    ++count[key[t] + 1];
  }
  for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
  Regions r;
  r.order.resize(triangles.size());
  std::vector<std::size_t> fill(count.begin(), count.end() - 1);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    r.order[fill[key[t]]++] = static_cast<std::uint32_t>(t);
  }
  for (std::size_t k = 0; k + 1 < count.size(); ++k) {
    if (count[k + 1] > count[k]) r.starts.push_back(count[k]);
  }
  r.starts.push_back(triangles.size());
  return r;
}

// The directed edges of facets that no facet runs the other way, sorted,
// and whether any directed edge is used twice.
struct Border {
  std::vector<std::uint64_t> edges;
  bool repeated = false;
};

Border BorderOf(const std::uint32_t* indices, std::size_t count,
                std::vector<std::uint64_t>& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < count; i += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t u = indices[i + k];
      const std::uint64_t v = indices[i + (k + 1) % 3];
      scratch.push_back(u << 32 | v);
    }
  }
  std::sort(scratch.begin(), scratch.end());
  Border b;
  for (std::size_t i = 0; i < scratch.size(); ++i) {
    if (i + 1 < scratch.size() && scratch[i + 1] == scratch[i]) {
      b.repeated = true;
    }
    const std::uint64_t e = scratch[i];
    const std::uint64_t reverse = (e << 32) | (e >> 32);
    if (!std::binary_search(scratch.begin(), scratch.end(), reverse)) {
      b.edges.push_back(e);
    }
  }
  return b;
}

// What one thread keeps between regions.
struct Workspace {
  explicit Workspace(const Solid& solid) : field(solid) {}

  FieldBatch field;
  std::vector<std::uint32_t> global;  // the region's facets' corners
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> local;
  std::vector<float> positions;
  std::vector<std::uint8_t> on_border;
  std::vector<std::uint32_t> rim;    // facets with a corner on the border
  std::vector<std::uint32_t> inner;  // the others
  std::vector<std::uint32_t> out;
  std::vector<std::uint32_t> whole;
  std::vector<std::uint64_t> edges;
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
  RegionSimplifier(const IndexedMesh& mesh, double tolerance, double bound)
      : mesh_(mesh), tolerance_(tolerance), bound_(bound) {}

  // Simplifies the facets `ids` of `triangles` into `result`.
  void Run(const std::vector<Triangle>& triangles, const std::uint32_t* ids,
           std::size_t n, Workspace& w, RegionResult& result) const {
    result.triangles.clear();
    result.kept = false;
    w.global.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Triangle& t = triangles[ids[i]];
      w.global.insert(w.global.end(), t.begin(), t.end());
    }
    w.vertices = w.global;
    std::sort(w.vertices.begin(), w.vertices.end());
    w.vertices.erase(std::unique(w.vertices.begin(), w.vertices.end()),
                     w.vertices.end());
    w.local.resize(w.global.size());
    for (std::size_t i = 0; i < w.global.size(); ++i) {
      w.local[i] = static_cast<std::uint32_t>(
          std::lower_bound(w.vertices.begin(), w.vertices.end(), w.global[i]) -
          w.vertices.begin());
    }

    const Border before = BorderOf(w.local.data(), w.local.size(), w.edges);
    w.on_border.assign(w.vertices.size(), 0);
    for (std::uint64_t e : before.edges) {
      w.on_border[e >> 32] = 1;
      w.on_border[e & 0xffffffffu] = 1;
    }
    w.rim.clear();
    w.inner.clear();
    for (std::size_t i = 0; i < w.local.size(); i += 3) {
      const std::uint32_t* t = &w.local[i];
      const bool rim = w.on_border[t[0]] != 0 || w.on_border[t[1]] != 0 ||
                       w.on_border[t[2]] != 0;
      (rim ? w.rim : w.inner).insert((rim ? w.rim : w.inner).end(), t, t + 3);
    }

    const std::size_t count = w.inner.empty() ? 0 : Simplify(w, before, result);
    if (count == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        result.triangles.push_back(triangles[ids[i]]);
      }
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

 private:
  // Simplifies the inside of the region into w.out; returns the indices
  // made, or 0 when no simplification gains and passes the checks.
  std::size_t Simplify(Workspace& w, const Border& before,
                       RegionResult& result) const {
    w.positions.resize(3 * w.vertices.size());
    for (std::size_t v = 0; v < w.vertices.size(); ++v) {
      const auto& p = mesh_.positions[w.vertices[v]];
      std::copy(p.begin(), p.end(), w.positions.begin() + 3 * v);
    }
    const float scale = meshopt_simplifyScale(
        w.positions.data(), w.vertices.size(), 3 * sizeof(float));
    float target = scale > 0 ? static_cast<float>(tolerance_ / scale) : 0.0f;
    w.out.resize(w.inner.size());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::size_t count = meshopt_simplify(
          w.out.data(), w.inner.data(), w.inner.size(), w.positions.data(),
          w.vertices.size(), 3 * sizeof(float), 0, target,
          meshopt_SimplifyLockBorder, nullptr);
      if (count == w.inner.size()) return 0;  // nothing to gain
      if (Passes(w, count, before)) return count;
      target *= kRetryFactor;
    }
    result.kept = true;
    return 0;
  }

  // True when the rim and the `count` indices in w.out keep the region's
  // border, pair every other edge once each way and have every new
  // centroid within bound.
  bool Passes(Workspace& w, std::size_t count, const Border& before) const {
    for (std::size_t i = 0; i < count; i += 3) {
      if (w.out[i] == w.out[i + 1] || w.out[i + 1] == w.out[i + 2] ||
          w.out[i] == w.out[i + 2]) {
        return false;
      }
    }
    w.whole = w.rim;
    w.whole.insert(w.whole.end(), w.out.begin(),
                   w.out.begin() + static_cast<std::ptrdiff_t>(count));
    const Border after = BorderOf(w.whole.data(), w.whole.size(), w.edges);
    if (after.repeated || after.edges != before.edges) return false;

    bool within = true;
    auto check = [&](double d) {
      if (!(std::fabs(d) <= bound_)) within = false;
    };
    for (std::size_t i = 0; i < count; i += 3) {
      const Triangle t{w.vertices[w.out[i]], w.vertices[w.out[i + 1]],
                       w.vertices[w.out[i + 2]]};
      w.field.Add(Centroid(mesh_, t), check);
    }
    w.field.Finish(check);
    return within;
  }

  const IndexedMesh& mesh_;
  const double tolerance_;
  const double bound_;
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
  return {{side, 0}, {side, 0.5}, {2 * side, 0.25}};
}

}  // namespace

Result<IndexedMesh> Simplify(const IndexedMesh& mesh, const Solid& solid,
                             const SimplifyOptions& options,
                             SimplifyStats* stats) {
  if (!solid) return {{}, Error("simplify: no solid")};
  if (!(options.tolerance >= 0) || !std::isfinite(options.tolerance)) {
    return {
        {},
        Error("simplify: the tolerance " + std::to_string(options.tolerance) +
              " is not a finite number at least 0")};
  }
  for (const Triangle& t : mesh.triangles) {
    for (std::uint32_t v : t) {
      if (v >= mesh.positions.size()) {
        return {{},
                Error("simplify: facet corner " + std::to_string(v) +
                      " names no vertex of " +
                      std::to_string(mesh.positions.size()))};
      }
    }
  }
  const unsigned threads = ThreadCount(options.threads);
  SimplifyStats s;
  s.facets_before = mesh.triangles.size();
  s.surface_error = SurfaceError(mesh, solid, threads);

  Box3 box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (const auto& p : mesh.positions) {
    box.min = {std::min<double>(box.min.x, p[0]),
               std::min<double>(box.min.y, p[1]),
               std::min<double>(box.min.z, p[2])};
    box.max = {std::max<double>(box.max.x, p[0]),
               std::max<double>(box.max.y, p[1]),
               std::max<double>(box.max.z, p[2])};
  }

  std::vector<Triangle> triangles = mesh.triangles;
  if (!triangles.empty()) {
    const RegionSimplifier simplifier(mesh, options.tolerance,
                                      options.tolerance + s.surface_error);
    std::vector<std::unique_ptr<Workspace>> workspaces(threads);
    for (const Pass& pass : Passes(box, triangles.size())) {
      const Regions regions = Partition(mesh, triangles, box, pass);
      const std::size_t count = regions.starts.size() - 1;
      std::vector<RegionResult> results(count);
      ParallelFor(count, threads, [&](unsigned t, std::size_t r) {
        if (!workspaces[t]) workspaces[t] = std::make_unique<Workspace>(solid);
        simplifier.Run(triangles, regions.order.data() + regions.starts[r],
                       regions.starts[r + 1] - regions.starts[r],
                       *workspaces[t], results[r]);
      });
      std::vector<Triangle> next;
      for (const RegionResult& r : results) {
        next.insert(next.end(), r.triangles.begin(), r.triangles.end());
        s.regions_kept += r.kept ? 1 : 0;
      }
      s.regions += count;
      triangles = std::move(next);
    }
  }

  // Only the vertices still used, in their order.
  IndexedMesh out;
  std::vector<std::uint32_t> index(mesh.positions.size(), 0);
  for (const Triangle& t : triangles) {
    for (std::uint32_t v : t) index[v] = 1;
  }
  for (std::size_t v = 0; v < index.size(); ++v) {
    if (index[v] != 0) {
      index[v] = static_cast<std::uint32_t>(out.positions.size());
      out.positions.push_back(mesh.positions[v]);
    }
  }
  out.triangles = std::move(triangles);
  for (Triangle& t : out.triangles) {
    for (std::uint32_t& v : t) v = index[v];
  }
  s.facets_after = out.triangles.size();
  if (stats != nullptr) *stats = s;
  return {std::move(out), std::nullopt};
}

}  // namespace dorvik
