#include "stl/export.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstdio>
#include <thread>
#include <vector>

#include "stl/export_detail.h"
#include "stl/grid.h"
#include "stl/mesher.h"
#include "stl/output_file.h"
#include "stl/record.h"

namespace dorvik {
namespace detail {
namespace {

// The level of the subtrees that are meshed as one piece: 32 leaf cubes
// along each axis, large enough that few corners are shared with another
// piece, small enough that a window of pieces stays a few megabytes.
constexpr unsigned kPieceLevel = 6;
// Pieces in flight for each meshing thread: enough to keep every thread
// busy while the writer waits for the piece it must write next.
constexpr std::size_t kWindowPerThread = 4;

using Chunk = std::vector<std::uint8_t>;

// Collects, in depth-first order, the pieces that the emptiness tests of
// their own level and the levels above keep.
void CollectPieces(const Solid& solid, const Grid& grid, const Cube& cube,
                   unsigned piece_level, std::vector<Cube>& pieces,
                   MeshStats& stats) {
  if (IsEmpty(solid, grid, cube, stats)) return;
  if (cube.level <= piece_level) {
    pieces.push_back(cube);
    return;
  }
  for (int c = 0; c < 8; ++c) {
    CollectPieces(solid, grid, Child(cube, c), piece_level, pieces, stats);
  }
}

// Pieces are meshed by a pool of threads, each into the records of its own
// slot, and written strictly in their order. A thread takes the next piece
// only while it lies within a window ahead of the writer, so memory stays
// bounded however large the mesh. Threads wait on atomics, so a piece costs
// no lock and wakes no one who is not waiting.
class Pipeline {
 public:
  Pipeline(const Solid& solid, const Grid& grid,
           const std::vector<Cube>& pieces, unsigned piece_level,
           unsigned threads)
      : solid_(solid),
        grid_(grid),
        pieces_(pieces),
        piece_level_(piece_level),
        window_(std::max<std::size_t>(2, kWindowPerThread * threads)),
        slots_(window_),
        own_(solid, grid, piece_level) {
    for (unsigned t = 0; t < threads; ++t) {
      workers_.emplace_back([this] { Work(); });
    }
  }

  ~Pipeline() {
    Stop();
    Join();
  }

  std::size_t size() const { return pieces_.size(); }

  /// Waits for piece k, the one after the last written, and returns its
  /// records and facet count; they stay valid until Written(). While it
  /// waits, the caller meshes pieces of the window itself: waking a thread
  /// that sleeps costs more than meshing a piece.
  const Chunk& Take(std::size_t k, std::uint64_t& facets) {
    Slot& slot = slots_[k % window_];
    while (slot.ready.load(std::memory_order_acquire) == 0) {
      if (!MeshNext(own_)) slot.ready.wait(0, std::memory_order_acquire);
    }
    facets = slot.facets;
    return slot.records;
  }

  /// Frees the slot of the piece last taken and moves the window on.
  void Written(std::size_t k) {
    slots_[k % window_].ready.store(0, std::memory_order_relaxed);
    written_.store(k + 1, std::memory_order_release);
    written_.notify_all();
  }

  /// Makes the threads stop after the pieces they are meshing.
  void Stop() {
    stopped_.store(true);
    // Open the window wide so that no thread waits on it any longer.
    written_.store(std::numeric_limits<std::size_t>::max() / 2);
    written_.notify_all();
  }

  /// Waits for the threads to end and returns all evaluations.
  std::uint64_t Join() {
    for (std::thread& w : workers_) w.join();
    workers_.clear();
    return evaluations_.load() + own_.stats().evaluations;
  }

 private:
  struct Slot {
    Chunk records;
    std::uint64_t facets = 0;
    std::atomic<std::uint32_t> ready{0};
  };

  void Work() {
    SubtreeMesher mesher(solid_, grid_, piece_level_);
    for (;;) {
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= pieces_.size()) break;
      for (std::size_t w = written_.load(std::memory_order_acquire);
           k >= w + window_; w = written_.load(std::memory_order_acquire)) {
        written_.wait(w, std::memory_order_acquire);
      }
      if (stopped_.load(std::memory_order_relaxed)) break;
      Mesh(mesher, k);
    }
    evaluations_.fetch_add(mesher.stats().evaluations);
  }

  // Meshes the next piece if it lies within the window; false if none does.
  bool MeshNext(SubtreeMesher& mesher) {
    std::size_t k = next_.load(std::memory_order_relaxed);
    do {
      if (k >= pieces_.size() ||
          k >= written_.load(std::memory_order_acquire) + window_) {
        return false;
      }
    } while (!next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed));
    Mesh(mesher, k);
    return true;
  }

  void Mesh(SubtreeMesher& mesher, std::size_t k) {
    Slot& slot = slots_[k % window_];
    slot.records.clear();
    mesher.MeshKept(pieces_[k], slot.records);
    slot.facets = slot.records.size() / kRecordSize;
    slot.ready.store(1, std::memory_order_release);
    slot.ready.notify_one();
  }

  const Solid& solid_;
  const Grid& grid_;
  const std::vector<Cube>& pieces_;
  const unsigned piece_level_;
  const std::size_t window_;

  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};     // the next piece to mesh
  std::atomic<std::size_t> written_{0};  // pieces written so far
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> evaluations_{0};
  SubtreeMesher own_;  // the writer's, for the pieces it meshes itself
  std::vector<std::thread> workers_;
};

unsigned ThreadCount(unsigned requested) {
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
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
  MeshStats upper;
  std::vector<Cube> pieces;
  const Cube top{{0, 0, 0}, grid.value.top_level};
  CollectPieces(solid, grid.value, top, kPieceLevel, pieces, upper);

  std::uint8_t header[kHeaderSize];
  EncodeHeader(0, header);
  MaybeError error = file.value.Write(header, kHeaderSize);

  Pipeline pipeline(solid, grid.value, pieces,
                    std::min(kPieceLevel, grid.value.top_level),
                    ThreadCount(options.threads));
  for (std::size_t k = 0; k < pipeline.size() && !error; ++k) {
    std::uint64_t facets = 0;
    const Chunk& records = pipeline.Take(k, facets);
    stats.facets += facets;
    if (stats.facets > hooks.max_facets) {
      error = Error("write " + path + ": more than " +
                    std::to_string(hooks.max_facets) +
                    " facets, the most an STL file can count");
      break;
    }
    error = file.value.Write(records.data(), records.size());
    if (!error && options.cancel != nullptr && options.cancel->load()) {
      error = Error("export " + path + ": cancelled");
    }
    pipeline.Written(k);
  }
  pipeline.Stop();
  stats.evaluations = upper.evaluations + pipeline.Join();
  if (error) return {stats, error};

  auto injected = [&](const std::string& step) -> MaybeError {
    const int e = hooks.fail ? hooks.fail(step) : 0;
    if (e == 0) return std::nullopt;
    return Error(step + " " + path + ": " + SystemError(e));
  };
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
