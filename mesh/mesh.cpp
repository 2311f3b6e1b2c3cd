#include "mesh/mesh.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mesh/grid.h"
#include "mesh/key_index.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "mesh/simplified_mesh.h"
#include "parallel/chunked_bytes.h"
#include "parallel/processors.h"

namespace dorvik {

namespace mesh_internal {
namespace {

using parallel_internal::ChunkedBytes;

// A facet as a piece's bytes hold it: its corners, rounded to floats as
// the STL records round them, and their vertices' keys. A record is
// appended whole to its chunk, so a chunk holds a whole number of them.
struct CornerRecord {
  std::array<float, 9> at;
  std::array<VertexKey, 3> keys;
};

// A piece's facets as corner records, on the thread that meshed it.
class CornerEncoder final : public PieceEncoder, public FacetSink {
 public:
  bool WantsKeys() const override { return true; }

  EncodedPiece Encode(SubtreeMesher& mesher, std::size_t /*k*/,
                      const Cube& cube, ChunkedBytes& out) override {
    out_ = &out;
    facets_ = 0;
    finite_ = true;
    mesher.MeshKept(cube, *this);
    return {facets_, finite_};
  }

  void Take(const Facet* facets, const FacetKeys* keys,
            std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      const Facet& f = facets[i];
      const CornerRecord r{
          {static_cast<float>(f.a.x), static_cast<float>(f.a.y),
           static_cast<float>(f.a.z), static_cast<float>(f.b.x),
           static_cast<float>(f.b.y), static_cast<float>(f.b.z),
           static_cast<float>(f.c.x), static_cast<float>(f.c.y),
           static_cast<float>(f.c.z)},
          {keys[i].a, keys[i].b, keys[i].c}};
      for (const float v : r.at) finite_ = finite_ && std::isfinite(v);
      std::memcpy(out_->AppendBytes(sizeof r), &r, sizeof r);
    }
    facets_ += n;
  }

 private:
  ChunkedBytes* out_ = nullptr;
  std::uint64_t facets_ = 0;
  bool finite_ = true;
};

// Hands the pieces' facets on to the caller's sink, in order, and tells
// the progress at each batch.
class HandOnSink final : public PieceSink {
 public:
  HandOnSink(MeshSink& sink, const MeshOptions& options, std::uint64_t total)
      : sink_(sink), options_(options), total_(total) {}

  bool Take(const ChunkedBytes& bytes, std::uint64_t facets) override {
    if (facets == 0) return true;
    corners_.clear();
    vertices_.clear();
    for (std::size_t c = 0; c < bytes.chunks(); ++c) {
      const ChunkedBytes::Chunk chunk = bytes.chunk(c);
      for (std::size_t at = 0; at + sizeof(CornerRecord) <= chunk.bytes;
           at += sizeof(CornerRecord)) {
        CornerRecord r;
        std::memcpy(&r, chunk.data + at, sizeof r);
        for (std::size_t k = 0; k < 3; ++k) {
          corners_.push_back({r.at[3 * k], r.at[3 * k + 1], r.at[3 * k + 2]});
          vertices_.push_back(r.keys[k]);
        }
      }
    }
    facets_ += facets;
    stopped_ = !sink_.Take(MeshPiece{corners_, vertices_});
    return !stopped_;
  }

  bool Flush(std::uint64_t passed) override {
    if (options_.cancel != nullptr && options_.cancel->load()) return false;
    // The call with all passed is the last, once the mesh is whole.
    stopped_ = passed < total_ && !Progress(passed);
    return !stopped_;
  }

  // Tells the caller how far the meshing has come; false if it cancels.
  bool Progress(std::uint64_t passed) const {
    return !options_.on_progress ||
           options_.on_progress(MeshProgress{passed, total_, facets_});
  }

  std::uint64_t facets() const { return facets_; }
  bool stopped() const { return stopped_; }

 private:
  MeshSink& sink_;
  const MeshOptions& options_;
  const std::uint64_t total_;
  std::uint64_t facets_ = 0;
  bool stopped_ = false;
  std::vector<std::array<float, 3>> corners_;
  std::vector<std::uint64_t> vertices_;
};

bool Cancelled(const MeshOptions& options) {
  return options.cancel != nullptr && options.cancel->load();
}

// The simplified mesh, handed on whole as one piece.
Result<MeshSolidStats> SimplifiedPieces(const Solid& solid, const Grid& grid,
                                        MeshSink& sink,
                                        const MeshOptions& options) {
  MeshSolidStats stats;
  IndexedMeshStats meshed;
  Result<IndexedMesh> mesh =
      SimplifiedMesh(solid, grid, "", options, /*most_facets=*/0, meshed);
  stats.evaluations = meshed.evaluations;
  stats.bounds = meshed.bounds;
  if (!mesh.ok()) return {stats, mesh.error};
  const IndexedMesh& m = mesh.value;
  std::vector<std::array<float, 3>> corners;
  std::vector<std::uint64_t> vertices;
  corners.reserve(3 * m.triangles.size());
  vertices.reserve(3 * m.triangles.size());
  for (const auto& t : m.triangles) {
    for (const std::uint32_t v : t) {
      corners.push_back(m.vertices[v]);
      vertices.push_back(v);
    }
  }
  stats.facets = m.triangles.size();
  if (stats.facets > 0 && !sink.Take(MeshPiece{corners, vertices})) {
    return {stats, Error("cancelled")};
  }
  const MeshProgress last{meshed.total, meshed.total, stats.facets};
  if ((options.on_progress && !options.on_progress(last)) ||
      Cancelled(options)) {
    return {stats, Error("cancelled")};
  }
  return {stats, std::nullopt};
}

Result<MeshSolidStats> PiecesOrThrow(const Solid& solid, long long cells,
                                     MeshSink& sink,
                                     const MeshOptions& options) {
  if (MaybeError e = CheckTolerance(options.simplify)) return {{}, e};
  const Result<Grid> grid = MakeGrid(solid, cells);
  if (!grid.ok()) return {{}, grid.error};
  if (options.simplify) {
    return SimplifiedPieces(solid, grid.value, sink, options);
  }
  MeshSolidStats stats;
  PieceWalk walk(solid, grid.value, kPieceLevel, options.cancel);
  PiecePipeline pipeline(
      solid, grid.value, walk,
      parallel_internal::JobThreads(options.threads, walk.total()),
      [] { return std::make_unique<CornerEncoder>(); });
  HandOnSink hand_on(sink, options, walk.total());
  pipeline.Run(hand_on);
  stats.facets = hand_on.facets();
  stats.evaluations = walk.stats().evaluations + pipeline.evaluations();
  stats.bounds = pipeline.bounds();
  if (pipeline.NonFinite()) {
    return {stats, Error("the mesh has a coordinate that is not finite")};
  }
  if (hand_on.stopped() || Cancelled(options) ||
      !hand_on.Progress(walk.total())) {
    return {stats, Error("cancelled")};
  }
  return {stats, std::nullopt};
}

// Numbers the vertices of the pieces in the order the facets first name
// them, keeping the coordinates of each one's first corner.
class IndexingSink final : public MeshSink {
 public:
  explicit IndexingSink(IndexedMesh& mesh) : mesh_(mesh) {}

  bool Take(const MeshPiece& piece) override {
    for (std::size_t i = 0; i < piece.corners.size(); i += 3) {
      std::array<std::uint32_t, 3> t{};
      for (std::size_t k = 0; k < 3; ++k) {
        if (mesh_.vertices.size() == KeyIndex::kMissing) {
          too_many_ = true;
          return false;
        }
        const auto next = static_cast<std::uint32_t>(mesh_.vertices.size());
        const std::uint32_t found =
            numbers_.FindOrAdd(piece.vertices[i + k], next);
        if (found == KeyIndex::kMissing) {
          mesh_.vertices.push_back(piece.corners[i + k]);
          t[k] = next;
        } else {
          t[k] = found;
        }
      }
      mesh_.triangles.push_back(t);
    }
    return true;
  }

  bool TooMany() const { return too_many_; }

 private:
  IndexedMesh& mesh_;
  KeyIndex numbers_;
  bool too_many_ = false;
};

// The text of what an exception thrown while meshing says.
Error Failure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("failed");
  }
}

}  // namespace
}  // namespace mesh_internal

Result<MeshSolidStats> MeshSolidPieces(const Solid& solid, long long cells,
                                       MeshSink& sink,
                                       const MeshOptions& options) {
  try {
    return mesh_internal::PiecesOrThrow(solid, cells, sink, options);
  } catch (...) {
    return {{}, mesh_internal::Failure()};
  }
}

Result<IndexedMesh> MeshSolid(const Solid& solid, long long cells,
                              const MeshOptions& options) {
  try {
    if (options.simplify) {
      // Simplified, the mesh is made whole already: it is the result.
      if (MaybeError e = mesh_internal::CheckTolerance(options.simplify)) {
        return {{}, e};
      }
      const Result<mesh_internal::Grid> grid =
          mesh_internal::MakeGrid(solid, cells);
      if (!grid.ok()) return {{}, grid.error};
      mesh_internal::IndexedMeshStats meshed;
      Result<IndexedMesh> mesh = mesh_internal::SimplifiedMesh(
          solid, grid.value, "", options, /*most_facets=*/0, meshed);
      if (!mesh.ok()) return {{}, mesh.error};
      const MeshProgress last{meshed.total, meshed.total,
                              mesh.value.triangles.size()};
      if ((options.on_progress && !options.on_progress(last)) ||
          mesh_internal::Cancelled(options)) {
        return {{}, Error("cancelled")};
      }
      return mesh;
    }
    IndexedMesh mesh;
    mesh_internal::IndexingSink sink(mesh);
    const Result<MeshSolidStats> made =
        MeshSolidPieces(solid, cells, sink, options);
    if (sink.TooMany()) return {{}, Error("more than 2^32 - 1 vertices")};
    if (!made.ok()) return {{}, made.error};
    return {std::move(mesh), std::nullopt};
  } catch (...) {
    return {{}, mesh_internal::Failure()};
  }
}

}  // namespace dorvik
