#include "stl/export.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "stl/chunk_queue.h"
#include "stl/export_detail.h"
#include "stl/grid.h"
#include "stl/mesher.h"
#include "stl/output_file.h"
#include "stl/record.h"

namespace dorvik {
namespace detail {
namespace {

// The level of the subtrees that are meshed as one piece: deep enough that a
// piece's facets stay few, shallow enough that a piece is worth handing on.
constexpr unsigned kPieceLevel = 6;
// Chunks of about this many bytes go to the writer, at most kQueueChunks at
// a time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kQueueChunks = 8;

// Writes the chunks it is handed, in order, until the queue closes. After
// the first failure it keeps draining the queue so the producer never
// waits on it, and writes nothing more.
class Writer {
 public:
  Writer(OutputFile& file, ChunkQueue& queue)
      : file_(file), queue_(queue), thread_([this] { Run(); }) {}

  /// Waits for the writer to end and returns its first failure.
  MaybeError Join() {
    thread_.join();
    return error_;
  }

  /// True once a write has failed; safe to ask from the producer.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void Run() {
    while (std::optional<Chunk> chunk = queue_.Pop()) {
      if (error_) continue;
      error_ = file_.Write(chunk->data(), chunk->size());
      if (error_) failed_.store(true, std::memory_order_relaxed);
    }
  }

  OutputFile& file_;
  ChunkQueue& queue_;
  MaybeError error_;
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Walks the levels above the pieces, skipping what the emptiness test
// allows, and meshes each piece in depth-first order. `emit` takes each
// piece's facets; it returns false to stop the walk.
template <class Emit>
bool Walk(const Solid& solid, const Grid& grid, const Cube& cube,
          std::vector<Facet>& facets, MeshStats& stats, Emit& emit) {
  if (cube.level <= kPieceLevel) {
    facets.clear();
    MeshSubtree(solid, grid, cube, facets, stats);
    return emit(facets);
  }
  if (IsEmpty(solid, grid, cube, stats)) return true;
  for (int c = 0; c < 8; ++c) {
    if (!Walk(solid, grid, Child(cube, c), facets, stats, emit)) return false;
  }
  return true;
}

}  // namespace

Result<ExportStats> Export(const Solid& solid, std::int64_t cells,
                           const std::string& path,
                           const ExportOptions& options,
                           const ExportHooks& hooks) {
  const Result<Grid> grid = MakeGrid(solid, cells);
  if (!grid.ok()) {
    return {ExportStats{}, Error("export " + path + ": " + grid.error->Text())};
  }
  if (options.progress != nullptr) {
    const std::string line = ProgressLine(path, grid.value);
    std::fputs(line.c_str(), options.progress);
    std::fflush(options.progress);
  }

  Result<OutputFile> file = OutputFile::Open(path);
  if (!file.ok()) return {ExportStats{}, file.error};

  ExportStats stats;
  MeshStats mesh;
  MaybeError error;
  ChunkQueue queue(kQueueChunks);
  Writer writer(file.value, queue);

  Chunk chunk;
  chunk.reserve(kChunkBytes + kRecordSize * 4096);
  chunk.resize(kHeaderSize);
  EncodeHeader(0, chunk.data());

  auto emit = [&](const std::vector<Facet>& facets) {
    stats.facets += facets.size();
    if (stats.facets > hooks.max_facets) {
      error = Error("write " + path + ": more than " +
                    std::to_string(hooks.max_facets) +
                    " facets, the most an STL file can count");
      return false;
    }
    AppendRecords(facets, chunk);
    if (chunk.size() >= kChunkBytes) {
      queue.Push(std::move(chunk));
      chunk = Chunk();
      chunk.reserve(kChunkBytes + kRecordSize * 4096);
    }
    if (options.cancel != nullptr && options.cancel->load()) {
      error = Error("export " + path + ": cancelled");
      return false;
    }
    return !writer.Failed();
  };
  const Cube top{{0, 0, 0}, grid.value.top_level};
  std::vector<Facet> facets;
  Walk(solid, grid.value, top, facets, mesh, emit);

  if (!chunk.empty()) queue.Push(std::move(chunk));
  queue.Close();
  stats.evaluations = mesh.evaluations;
  if (MaybeError write_error = writer.Join()) return {stats, write_error};
  if (error) return {stats, error};

  auto injected = [&](const std::string& step) -> MaybeError {
    const int e = hooks.fail ? hooks.fail(step) : 0;
    if (e == 0) return std::nullopt;
    return Error(step + " " + path + ": " + SystemError(e));
  };
  std::uint8_t header[kHeaderSize];
  EncodeHeader(static_cast<std::uint32_t>(stats.facets), header);
  if (MaybeError e = injected("seek")) return {stats, e};
  if (MaybeError e = file.value.Rewrite(header, kHeaderSize)) return {stats, e};
  if (MaybeError e = injected("rename")) return {stats, e};
  if (MaybeError e = file.value.Commit()) return {stats, e};

  stats.bytes = kHeaderSize + kRecordSize * stats.facets;
  return {stats, std::nullopt};
}

}  // namespace detail

Result<ExportStats> ExportSTL(const Solid& solid, std::int64_t cells,
                              const std::string& path,
                              const ExportOptions& options) {
  return detail::Export(solid, cells, path, options, detail::ExportHooks{});
}

}  // namespace dorvik
