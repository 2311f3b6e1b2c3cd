#include "mesh/mesh.h"

#include <algorithm>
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

// How the pipeline's chunked bytes are handed to encoders and stages.
struct BytesAccess {
  static MeshBytes Of(parallel_internal::ChunkedBytes& bytes) {
    return MeshBytes(bytes);
  }
};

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
class CornerEncoder final : public MeshEncoder {
 public:
  void Begin(const MeshPieceInfo& /*piece*/, MeshBytes& out) override {
    out_ = &out;
  }

  void Take(std::span<const MeshFacet> facets,
            std::span<const MeshFacetVertices> vertices) override {
    for (std::size_t i = 0; i < facets.size(); ++i) {
      const Facet& f = facets[i];
      const CornerRecord r{
          {static_cast<float>(f.a.x), static_cast<float>(f.a.y),
           static_cast<float>(f.a.z), static_cast<float>(f.b.x),
           static_cast<float>(f.b.y), static_cast<float>(f.b.z),
           static_cast<float>(f.c.x), static_cast<float>(f.c.y),
           static_cast<float>(f.c.z)},
          {vertices[i].a, vertices[i].b, vertices[i].c}};
      std::memcpy(out_->Append(sizeof r), &r, sizeof r);
    }
  }

  bool End() override { return true; }

 private:
  MeshBytes* out_ = nullptr;
};

// Hands the pieces' facets on to the caller's sink, in order.
class HandOnStage final : public MeshStage {
 public:
  explicit HandOnStage(MeshSink& sink) : sink_(sink) {}

  std::unique_ptr<MeshEncoder> MakeEncoder() override {
    return std::make_unique<CornerEncoder>();
  }

  bool Take(const EncodedMeshPiece& piece) override {
    if (piece.facets == 0) return true;
    corners_.clear();
    vertices_.clear();
    for (std::size_t c = 0; c < piece.bytes.chunks(); ++c) {
      const std::span<const std::uint8_t> chunk = piece.bytes.chunk(c);
      for (std::size_t at = 0; at + sizeof(CornerRecord) <= chunk.size();
           at += sizeof(CornerRecord)) {
        CornerRecord r;
        std::memcpy(&r, chunk.data() + at, sizeof r);
        for (std::size_t k = 0; k < 3; ++k) {
          corners_.push_back({r.at[3 * k], r.at[3 * k + 1], r.at[3 * k + 2]});
          vertices_.push_back(r.keys[k]);
        }
      }
    }
    return sink_.Take(MeshPiece{corners_, vertices_});
  }

 private:
  MeshSink& sink_;
  std::vector<std::array<float, 3>> corners_;
  std::vector<std::uint64_t> vertices_;
};

// A stage's encoder as the pipeline runs it on one thread: the piece's
// facets go to it a batch at a time, as the mesher makes them, and their
// coordinates are checked to be finite as floats on the way.
class StageEncoder final : public PieceEncoder, public FacetSink {
 public:
  StageEncoder(std::unique_ptr<MeshEncoder> encoder, std::atomic<bool>& stopped)
      : encoder_(std::move(encoder)),
        wants_keys_(encoder_->WantsVertices()),
        stopped_(stopped) {}

  bool WantsKeys() const override { return wants_keys_; }

  EncodedPiece Encode(SubtreeMesher& mesher, std::size_t k, const Cube& cube,
                      ChunkedBytes& out) override {
    MeshBytes bytes = BytesAccess::Of(out);
    const MeshPieceInfo piece{
        k,
        {cube.base[0] / 2, cube.base[1] / 2, cube.base[2] / 2},
        std::int64_t{1} << (cube.level - 1)};
    facets_ = 0;
    finite_ = true;
    encoder_->Begin(piece, bytes);
    mesher.MeshKept(cube, *this);
    const bool go_on = encoder_->End();
    if (!go_on) stopped_.store(true);
    return {facets_, finite_, !go_on};
  }

  void Take(const Facet* facets, const FacetKeys* keys,
            std::size_t n) override {
    finite_ = FiniteAsFloats(facets, n) && finite_;
    encoder_->Take({facets, n}, keys != nullptr
                                    ? std::span<const FacetKeys>(keys, n)
                                    : std::span<const FacetKeys>());
    facets_ += n;
  }

 private:
  std::unique_ptr<MeshEncoder> encoder_;
  const bool wants_keys_;
  std::atomic<bool>& stopped_;
  std::uint64_t facets_ = 0;
  bool finite_ = true;
};

// Hands the encoded pieces to the stage in order, and tells the progress
// at each batch.
class StageSink final : public PieceSink {
 public:
  StageSink(MeshStage& stage, const MeshOptions& options, std::uint64_t total)
      : stage_(stage), options_(options), total_(total) {}

  bool Take(const ChunkedBytes& bytes, std::uint64_t facets) override {
    facets_ += facets;
    // Only the stage's const view of the bytes is handed on.
    const MeshBytes view = BytesAccess::Of(const_cast<ChunkedBytes&>(bytes));
    stopped_ = !stage_.Take(EncodedMeshPiece{index_++, facets, view});
    return !stopped_;
  }

  bool Flush(std::uint64_t passed) override {
    stopped_ = !stage_.Flush(MeshProgress{passed, total_, facets_});
    if (stopped_) return false;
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
  MeshStage& stage_;
  const MeshOptions& options_;
  const std::uint64_t total_;
  std::uint64_t index_ = 0;
  std::uint64_t facets_ = 0;
  bool stopped_ = false;
};

bool Cancelled(const MeshOptions& options) {
  return options.cancel != nullptr && options.cancel->load();
}

// The simplified mesh whole, its counts added to `stats`.
Result<IndexedMesh> Simplified(const Solid& solid, const Grid& grid,
                               const MeshOptions& options,
                               IndexedMeshStats& meshed,
                               MeshSolidStats& stats) {
  Result<IndexedMesh> mesh =
      SimplifiedMesh(solid, grid, "", options, /*most_facets=*/0, meshed);
  stats.evaluations = meshed.evaluations;
  stats.bounds = meshed.bounds;
  return mesh;
}

// The simplified mesh, encoded whole as one piece on the calling thread.
Result<MeshSolidStats> SimplifiedStage(const Solid& solid, const Grid& grid,
                                       MeshStage& stage,
                                       const MeshOptions& options) {
  MeshSolidStats stats;
  IndexedMeshStats meshed;
  const Result<IndexedMesh> mesh =
      Simplified(solid, grid, options, meshed, stats);
  if (!mesh.ok()) return {stats, mesh.error};
  const IndexedMesh& m = mesh.value;
  ChunkedBytes bytes;
  MeshBytes out = BytesAccess::Of(bytes);
  const std::unique_ptr<MeshEncoder> encoder = stage.MakeEncoder();
  const MeshPieceInfo piece{
      0, {0, 0, 0}, std::int64_t{1} << (grid.top_level - 1)};
  encoder->Begin(piece, out);
  std::vector<MeshFacet> facets;
  std::vector<MeshFacetVertices> vertices;
  const auto at = [&](std::uint32_t v) {
    return Vec3{m.vertices[v][0], m.vertices[v][1], m.vertices[v][2]};
  };
  for (std::size_t i = 0; i < m.triangles.size(); i += kFacetBatch) {
    facets.clear();
    vertices.clear();
    for (std::size_t j = i; j < std::min(i + kFacetBatch, m.triangles.size());
         ++j) {
      const std::array<std::uint32_t, 3>& t = m.triangles[j];
      facets.push_back({at(t[0]), at(t[1]), at(t[2])});
      vertices.push_back({t[0], t[1], t[2]});
    }
    encoder->Take(facets, encoder->WantsVertices()
                              ? std::span<const MeshFacetVertices>(vertices)
                              : std::span<const MeshFacetVertices>());
  }
  stats.facets = m.triangles.size();
  const MeshProgress last{meshed.total, meshed.total, stats.facets};
  if (!encoder->End() || !stage.Take(EncodedMeshPiece{0, stats.facets, out}) ||
      !stage.Flush(last) || Cancelled(options) ||
      (options.on_progress && !options.on_progress(last))) {
    return {stats, Error("cancelled")};
  }
  return {stats, std::nullopt};
}

// MeshSolidPieces with a stage, on the grid made of the solid and the
// cell count; throws what the stage, an encoder or the meshing throws,
// once every thread has ended.
Result<MeshSolidStats> StagePieces(const Solid& solid, const Grid& grid,
                                   MeshStage& stage,
                                   const MeshOptions& options) {
  if (options.simplify) return SimplifiedStage(solid, grid, stage, options);
  MeshSolidStats stats;
  std::atomic<bool> encoder_stopped{false};
  PieceWalk walk(solid, grid, kPieceLevel, options.cancel);
  StageSink sink(stage, options, walk.total());
  {
    // The encoders are destroyed with the pipeline, before the caller
    // hears of the result.
    PiecePipeline pipeline(
        solid, grid, walk,
        parallel_internal::JobThreads(options.threads, walk.total()), [&] {
          return std::make_unique<StageEncoder>(stage.MakeEncoder(),
                                                encoder_stopped);
        });
    pipeline.Run(sink);
    stats.facets = sink.facets();
    stats.evaluations = walk.stats().evaluations + pipeline.evaluations();
    stats.bounds = pipeline.bounds();
    if (pipeline.NonFinite()) {
      return {stats, Error("the mesh has a coordinate that is not finite")};
    }
  }
  if (sink.stopped() || encoder_stopped.load() || Cancelled(options) ||
      !sink.Progress(walk.total())) {
    return {stats, Error("cancelled")};
  }
  return {stats, std::nullopt};
}

Result<MeshSolidStats> StageOrThrow(const Solid& solid, long long cells,
                                    MeshStage& stage,
                                    const MeshOptions& options) {
  if (MaybeError e = CheckTolerance(options.simplify)) return {{}, e};
  const Result<Grid> grid = MakeGrid(solid, cells);
  if (!grid.ok()) return {{}, grid.error};
  return StagePieces(solid, grid.value, stage, options);
}

Result<MeshSolidStats> PiecesOrThrow(const Solid& solid, long long cells,
                                     MeshSink& sink,
                                     const MeshOptions& options) {
  // Simplified too, the sink gets what a stage gets: the whole mesh as
  // one piece.
  HandOnStage stage(sink);
  return StageOrThrow(solid, cells, stage, options);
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

std::uint8_t* MeshBytes::Append(std::size_t n) { return bytes_.AppendBytes(n); }

void MeshBytes::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const std::size_t room = bytes_.Room() > 0
                                 ? bytes_.Room()
                                 : parallel_internal::ChunkPool::kChunkBytes;
    const std::size_t m = std::min(n, room);
    std::memcpy(bytes_.AppendBytes(m), p, m);
    p += m;
    n -= m;
  }
}

std::size_t MeshBytes::size() const { return bytes_.bytes(); }

std::size_t MeshBytes::chunks() const { return bytes_.chunks(); }

std::span<const std::uint8_t> MeshBytes::chunk(std::size_t i) const {
  const parallel_internal::ChunkedBytes::Chunk c = bytes_.chunk(i);
  return {c.data, c.bytes};
}

Result<MeshSolidStats> MeshSolidPieces(const Solid& solid, long long cells,
                                       MeshStage& stage,
                                       const MeshOptions& options) {
  try {
    return mesh_internal::StageOrThrow(solid, cells, stage, options);
  } catch (...) {
    return {{}, mesh_internal::Failure()};
  }
}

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
