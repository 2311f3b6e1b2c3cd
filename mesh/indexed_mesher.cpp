#include "mesh/indexed_mesher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mesh/key_index.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "parallel/pages.h"
#include "parallel/parallel_for.h"
#include "parallel/processors.h"
#include "solid/portable.h"

namespace dorvik::mesh_internal {
namespace {

// A vertex's number within its piece: its rank among the piece's inner
// vertices, or, with this bit, its rank among the shared vertices of the
// whole mesh once the sink has numbered it.
constexpr std::uint32_t kShared = std::uint32_t{1} << 31;

// The pieces in flight on the pipeline. Their facets wait in the store,
// not in the pipeline's slots, so a long window costs little, and the
// threads go on meshing while the sink is slow, as when its table grows.
constexpr std::size_t kWindow = 2048;

// The sink's table of shared vertices forgets those no piece to come can
// name once it holds this many, and again each time it has doubled since.
constexpr std::size_t kLeastForgetting = 1024;

// One piece's facets, as its encoder made them: for its vertices, in the
// order its facets first name them, their numbers; the places of the
// inner ones, in their order, and the keys and places of the others, in
// theirs; and its triangles as indices into its vertices. Each vector is
// made to its size, once: fresh memory costs more to fault in than to
// fill. Once the sink has numbered the shared vertices it drops their keys
// and places: a simplified piece keeps little more than the facets on its
// faces, whose vertices are nearly all shared.
struct PieceMesh {
  std::vector<VertexKey> shared_keys;
  std::vector<std::array<float, 3>> shared_at;
  std::vector<std::array<float, 3>> inner_at;
  std::vector<std::uint32_t> number;  // of each vertex, as kShared says
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::uint32_t inner = 0;
  std::uint64_t order = 0;  // the piece's WalkOrder
};

// The pieces between their encoders and the end of the meshing. An
// encoder puts piece k in its place, under the lock; the sink, which
// takes the pieces in order after their encoders are done with them,
// numbers their shared vertices; the assembly reads them once every
// thread of the pipeline has ended.
class PieceStore {
 public:
  explicit PieceStore(std::uint64_t most_facets) : most_facets_(most_facets) {}

  // Counts a piece's facets among those stored, before it is put, on the
  // thread that meshed it: past the most the store may hold, the piece is
  // not stored and the meshing stops (the pipeline hands on what this
  // throws once every thread has ended).
  void Count(std::size_t facets) {
    if (most_facets_ != 0 &&
        facets_.fetch_add(facets) + facets > most_facets_) {
      throw TooManyFacets{};
    }
  }
  struct TooManyFacets {};

  void Put(std::size_t k, std::unique_ptr<PieceMesh> piece) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pieces_.size() <= k) pieces_.resize(k + 1);
    pieces_[k] = std::move(piece);
  }
  PieceMesh* Get(std::size_t k) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pieces_[k].get();
  }
  // After the pipeline, by one thread; the pieces the sink took.
  std::vector<std::unique_ptr<PieceMesh>>& All() { return pieces_; }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PieceMesh>> pieces_;
  const std::uint64_t most_facets_;
  std::atomic<std::uint64_t> facets_{0};
};

std::array<float, 3> Rounded(const Vec3& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y),
          static_cast<float>(v.z)};
}

class IndexedEncoder final : public PieceEncoder, public FacetSink {
 public:
  IndexedEncoder(PieceStore& store,
                 std::unique_ptr<simplify_internal::PieceReducer> reducer)
      : store_(store), reducer_(std::move(reducer)) {}

  bool WantsKeys() const override { return true; }

  EncodedPiece Encode(SubtreeMesher& mesher, std::size_t k, const Cube& cube,
                      parallel_internal::ChunkedBytes& /*out*/) override {
    local_.Clear();
    keys_.clear();
    at_.clear();
    triangles_.clear();
    facets_ = 0;
    mesher.MeshKept(cube, *this);
    bool finite = true;
    held_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      for (const float c : at_[i]) finite &= std::isfinite(c);
      held_[i] = IsInner(keys_[i], cube) ? 0 : 1;
    }
    if (reducer_ && finite) {
      reducer_->Reduce(at_, held_, triangles_);
      LeaveOutUnused();
    }
    store_.Count(triangles_.size());
    auto piece = std::make_unique<PieceMesh>();
    piece->order = WalkOrder(cube);
    piece->triangles.assign(triangles_.begin(), triangles_.end());
    piece->number.resize(keys_.size());
    std::size_t shared = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const bool inner = held_[i] == 0;
      piece->number[i] = inner ? piece->inner++ : kShared;
      shared += inner ? 0 : 1;
    }
    piece->inner_at.reserve(piece->inner);
    piece->shared_keys.reserve(shared);
    piece->shared_at.reserve(shared);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (piece->number[i] == kShared) {
        piece->shared_keys.push_back(keys_[i]);
        piece->shared_at.push_back(at_[i]);
      } else {
        piece->inner_at.push_back(at_[i]);
      }
    }
    store_.Put(k, std::move(piece));
    return {facets_, finite};
  }

  void Take(const Facet* facets, const FacetKeys* keys,
            std::size_t n) override {
    facets_ += n;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t a = Add(keys[i].a, facets[i].a);
      const std::uint32_t b = Add(keys[i].b, facets[i].b);
      const std::uint32_t c = Add(keys[i].c, facets[i].c);
      if (a != b && b != c && a != c) triangles_.push_back({a, b, c});
    }
  }

 private:
  // A reduced piece keeps its shared vertices, and those of its inner ones
  // that its facets still name, in their order.
  void LeaveOutUnused() {
    used_.assign(keys_.size(), 0);
    for (const auto& t : triangles_) {
      for (const std::uint32_t v : t) used_[v] = 1;
    }
    remap_.resize(keys_.size());
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (held_[i] == 0 && used_[i] == 0) continue;
      keys_[kept] = keys_[i];
      at_[kept] = at_[i];
      held_[kept] = held_[i];
      remap_[i] = kept++;
    }
    keys_.resize(kept);
    at_.resize(kept);
    held_.resize(kept);
    for (auto& t : triangles_) {
      for (std::uint32_t& v : t) v = remap_[v];
    }
  }

  std::uint32_t Add(VertexKey key, const Vec3& at) {
    const auto next = static_cast<std::uint32_t>(keys_.size());
    const std::uint32_t rank = local_.FindOrAdd(key, next);
    if (rank != KeyIndex::kMissing) return rank;
    keys_.push_back(key);
    at_.push_back(Rounded(at));
    return next;
  }

  PieceStore& store_;
  std::unique_ptr<simplify_internal::PieceReducer> reducer_;
  KeyIndex local_;
  // The piece being meshed; their room is kept from piece to piece.
  std::vector<VertexKey> keys_;
  std::vector<std::array<float, 3>> at_;
  std::vector<std::array<std::uint32_t, 3>> triangles_;
  std::vector<std::uint8_t> held_;    // on the piece's faces
  std::vector<std::uint8_t> used_;    // by the facets kept
  std::vector<std::uint32_t> remap_;  // of the vertices kept
  std::uint64_t facets_ = 0;
};

// Numbers the shared vertices in the order the pieces' facets first name
// them, each once.
class NumberingSink final : public PieceSink {
 public:
  // For the pieces of `piece_level` in an octree whose top cube has
  // `top_level`.
  NumberingSink(PieceStore& store, const IndexedMeshing& options,
                std::uint64_t total, unsigned piece_level, unsigned top_level)
      : store_(store),
        options_(options),
        total_(total),
        piece_level_(piece_level),
        top_level_(top_level) {}

  bool Take(const parallel_internal::ChunkedBytes& /*bytes*/,
            std::uint64_t facets) override {
    facets_ += facets;
    PieceMesh& piece = *store_.Get(first_inner.size());
    // The table holds only the shared vertices that this piece and those
    // after it may name: once the walk is past the last piece that meets
    // one, none names it again (see LastPieceMeeting()).
    if (shared_.size() >= forget_at_) {
      shared_.RemoveIf([&](VertexKey key) {
        return LastPieceMeeting(key, piece_level_, top_level_) < piece.order;
      });
      forget_at_ = std::max(kLeastForgetting, 2 * shared_.size());
    }
    first_inner.push_back(inner);
    inner += piece.inner;
    // The table is larger than the caches: its slots for the piece's keys
    // are fetched all at once first.
    for (const VertexKey key : piece.shared_keys) shared_.Prefetch(key);
    std::size_t next_key = 0;
    for (std::size_t i = 0; i < piece.number.size(); ++i) {
      if (piece.number[i] != kShared) continue;
      const auto rank = static_cast<std::uint32_t>(shared_at.size());
      const std::uint32_t found =
          shared_.FindOrAdd(piece.shared_keys[next_key++], rank);
      if (found == KeyIndex::kMissing) {
        shared_at.push_back(piece.shared_at[next_key - 1]);
      }
      piece.number[i] = kShared | (found == KeyIndex::kMissing ? rank : found);
    }
    std::vector<VertexKey>().swap(piece.shared_keys);
    std::vector<std::array<float, 3>>().swap(piece.shared_at);
    // Numbers must fit 32 bits, and the shared ones beside kShared.
    if (inner + shared_at.size() > std::numeric_limits<std::uint32_t>::max() ||
        shared_at.size() >= kShared) {
      too_many = true;
      return false;
    }
    return true;
  }

  // Frees the table of shared vertices, once no piece is left to number.
  void DropTable() { shared_ = KeyIndex(); }

  bool Flush(std::uint64_t passed) override {
    if (options_.cancel != nullptr && options_.cancel->load()) return false;
    return passed == total_ || !options_.on_progress ||
           options_.on_progress(passed, total_, facets_);
  }

  std::vector<std::uint64_t> first_inner;  // of each piece, in order
  std::uint64_t inner = 0;
  std::vector<std::array<float, 3>> shared_at;  // by rank
  bool too_many = false;

 private:
  PieceStore& store_;
  const IndexedMeshing& options_;
  const std::uint64_t total_;
  const unsigned piece_level_;
  const unsigned top_level_;
  std::uint64_t facets_ = 0;
  KeyIndex shared_;
  std::size_t forget_at_ = kLeastForgetting;
};

}  // namespace

Result<IndexedArrays> MeshIndexedArrays(const Solid& solid, const Grid& grid,
                                        const IndexedMeshing& options,
                                        IndexedMeshStats* stats) {
  IndexedArrays mesh;
  if (grid.top_level > kMaxKeyedLevel) {
    return {{}, Error("the grid is too fine to name its vertices")};
  }
  PieceStore store(options.most_facets);
  PieceWalk walk(solid, grid, options.piece_level, options.cancel);
  const unsigned threads =
      parallel_internal::JobThreads(options.threads, walk.total());
  // The pipeline, with its meshers' and encoders' working space, goes
  // once it has run, before the mesh is put together.
  auto pipeline = std::make_unique<PiecePipeline>(
      solid, grid, walk, threads,
      [&store, &options]() -> std::unique_ptr<PieceEncoder> {
        return std::make_unique<IndexedEncoder>(
            store, options.reducers ? options.reducers() : nullptr);
      },
      kMostBytesInFlight, kWindow);
  NumberingSink sink(store, options, walk.total(), walk.PieceLevel(),
                     grid.top_level);
  bool too_many_facets = false;
  try {
    pipeline->Run(sink);
  } catch (const PieceStore::TooManyFacets&) {
    too_many_facets = true;
  }
  if (stats != nullptr) {
    stats->evaluations = walk.stats().evaluations + pipeline->evaluations();
    stats->bounds = pipeline->bounds();
    stats->total = walk.total();
    stats->piece_side =
        static_cast<double>(std::int64_t{1} << walk.PieceLevel()) * grid.step;
    stats->too_many_facets = too_many_facets;
  }
  const bool non_finite = pipeline->NonFinite();
  pipeline.reset();
  if (non_finite) {
    return {{}, Error("the mesh has a coordinate that is not finite")};
  }
  if (sink.too_many) return {{}, Error("more than 2^32 - 1 vertices")};
  if (too_many_facets) {
    return {
        {},
        Error("more than " + std::to_string(options.most_facets) + " facets")};
  }
  if (options.cancel != nullptr && options.cancel->load()) {
    return {{}, Error("cancelled")};
  }
  if (sink.first_inner.size() < store.All().size()) {
    return {{}, Error("cancelled")};  // the sink stopped the pipeline
  }

  // The table of shared vertices is as large as the mesh's arrays are
  // about to be: it goes first.
  sink.DropTable();
  // Every piece's vertices and triangles in their places, on all threads.
  std::vector<std::unique_ptr<PieceMesh>>& pieces = store.All();
  const std::size_t n = pieces.size();
  std::vector<std::uint64_t> first_triangle(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    first_triangle[k + 1] = first_triangle[k] + pieces[k]->triangles.size();
  }
  const std::uint64_t inner = sink.inner;
  // The arrays are made uninitialised, their pages made on all threads a
  // span each, and every element then written once, most of them on all
  // threads piece by piece.
  // The shared vertices are copied, and their list freed, before the
  // triangles' array is made.
  mesh.vertex_count = inner + sink.shared_at.size();
  mesh.triangle_count = first_triangle[n];
  mesh.vertices =
      MakeUniqueForOverwrite<std::array<float, 3>[]>(mesh.vertex_count);
  parallel_internal::MakePages(mesh.vertices.get(),
                               mesh.vertex_count * sizeof(mesh.vertices[0]),
                               threads);
  std::copy(sink.shared_at.begin(), sink.shared_at.end(),
            mesh.vertices.get() + inner);
  std::vector<std::array<float, 3>>().swap(sink.shared_at);
  mesh.triangles = MakeUniqueForOverwrite<std::array<std::uint32_t, 3>[]>(
      mesh.triangle_count);
  parallel_internal::MakePages(mesh.triangles.get(),
                               mesh.triangle_count * sizeof(mesh.triangles[0]),
                               threads);
  parallel_internal::ParallelFor(
      n, threads, [&](unsigned /*thread*/, std::size_t k) {
        std::unique_ptr<PieceMesh> piece = std::move(pieces[k]);
        std::vector<std::uint32_t>& number = piece->number;
        const std::uint64_t first = sink.first_inner[k];
        for (std::uint32_t& v : number) {
          if ((v & kShared) != 0) {
            v = static_cast<std::uint32_t>(inner + (v & ~kShared));
          } else {
            mesh.vertices[first + v] = piece->inner_at[v];
            v = static_cast<std::uint32_t>(first + v);
          }
        }
        std::array<std::uint32_t, 3>* out =
            mesh.triangles.get() + first_triangle[k];
        for (const auto& t : piece->triangles) {
          *out++ = {number[t[0]], number[t[1]], number[t[2]]};
        }
      });
  return {std::move(mesh), std::nullopt};
}

Result<IndexedMesh> MeshIndexed(const Solid& solid, const Grid& grid,
                                const std::string& name,
                                const IndexedMeshing& options,
                                IndexedMeshStats* stats) {
  Result<IndexedArrays> made = MeshIndexedArrays(solid, grid, options, stats);
  IndexedMesh mesh;
  mesh.name = name;
  if (!made.ok()) return {std::move(mesh), made.error};
  const IndexedArrays& a = made.value;
  mesh.vertices.assign(a.vertices.get(), a.vertices.get() + a.vertex_count);
  mesh.triangles.assign(a.triangles.get(),
                        a.triangles.get() + a.triangle_count);
  return {std::move(mesh), std::nullopt};
}

}  // namespace dorvik::mesh_internal
