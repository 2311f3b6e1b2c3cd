#include "stl/export.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "stl/export_detail.h"
#include "stl/grid.h"
#include "stl/output_file.h"
#include "stl/pieces.h"
#include "stl/record.h"

namespace dorvik {
namespace detail {
namespace {

// The bytes of pieces written together at most, give or take a piece.
constexpr std::size_t kWriteBatch = std::size_t{1} << 20;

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

  PiecePipeline pipeline(solid, grid.value, pieces,
                         std::min(kPieceLevel, grid.value.top_level),
                         ThreadCount(options.threads));
  // The pieces ready in order go out together, about a megabyte at a
  // time: one system call per small piece costs more than the copying.
  std::vector<iovec> parts;
  for (std::size_t k = 0; k < pipeline.size() && !error;) {
    std::size_t bytes = 0;
    do {
      std::uint64_t facets = 0;
      const RecordChunks& records = pipeline.Take(k++, facets);
      stats.facets += facets;
      if (stats.facets > hooks.max_facets) {
        error = Error("write " + path + ": more than " +
                      std::to_string(hooks.max_facets) +
                      " facets, the most an STL file can count");
        break;
      }
      for (std::size_t i = 0; i < records.chunks(); ++i) {
        const RecordChunks::Chunk chunk = records.chunk(i);
        parts.push_back({const_cast<std::uint8_t*>(chunk.data), chunk.bytes});
      }
      bytes += records.bytes();
    } while (bytes < kWriteBatch && pipeline.Ready(k));
    if (!error) error = file.value.Write(parts);
    if (!error && options.cancel != nullptr && options.cancel->load()) {
      error = Error("export " + path + ": cancelled");
    }
    pipeline.Release(k - 1);
    parts.clear();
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
