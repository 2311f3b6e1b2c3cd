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

unsigned ThreadCount(unsigned requested) {
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Writes the pieces' records to the file as they come, and counts them.
class FileSink final : public PieceSink {
 public:
  FileSink(OutputFile& file, const std::string& path,
           const ExportOptions& options, std::uint64_t max_facets)
      : file_(file), path_(path), options_(options), max_facets_(max_facets) {}

  bool Take(const RecordChunks& records, std::uint64_t facets) override {
    facets_ += facets;
    if (facets_ > max_facets_) {
      error_ = Error("write " + path_ + ": more than " +
                     std::to_string(max_facets_) +
                     " facets, the most an STL file can count");
      return false;
    }
    for (std::size_t i = 0; i < records.chunks(); ++i) {
      const RecordChunks::Chunk chunk = records.chunk(i);
      parts_.push_back({const_cast<std::uint8_t*>(chunk.data), chunk.bytes});
    }
    return true;
  }

  bool Flush() override {
    error_ = file_.Write(parts_);
    if (!error_ && options_.cancel != nullptr && options_.cancel->load()) {
      error_ = Error("export " + path_ + ": cancelled");
    }
    return !error_;
  }

  std::uint64_t facets() const { return facets_; }
  const MaybeError& error() const { return error_; }

 private:
  OutputFile& file_;
  const std::string& path_;
  const ExportOptions& options_;
  const std::uint64_t max_facets_;
  std::uint64_t facets_ = 0;
  std::vector<iovec> parts_;
  MaybeError error_;
};

// A failure the hooks inject into `step` of the export of `path`.
MaybeError Injected(const ExportHooks& hooks, const std::string& step,
                    const std::string& path) {
  const int e = hooks.fail ? hooks.fail(step) : 0;
  if (e == 0) return std::nullopt;
  return Error(step + " " + path + ": " + SystemError(e));
}

// Everything an export does but the commit: the grid, the progress line,
// the file opened and added to `files`, the solid meshed into it and its
// header patched.
Result<ExportStats> Prepare(const Solid& solid, std::int64_t cells,
                            const std::string& path,
                            const ExportOptions& options,
                            const ExportHooks& hooks,
                            std::vector<OutputFile>& files) {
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
  files.push_back(std::move(file.value));
  OutputFile& out = files.back();

  ExportStats stats;
  MeshStats upper;
  std::vector<Cube> pieces;
  const Cube top{{0, 0, 0}, grid.value.top_level};
  CollectPieces(solid, grid.value, top, kPieceLevel, pieces, upper);

  std::uint8_t header[kHeaderSize];
  EncodeHeader(0, header);
  if (MaybeError e = out.Write(header, kHeaderSize)) return {stats, e};

  PiecePipeline pipeline(solid, grid.value, pieces,
                         std::min(kPieceLevel, grid.value.top_level),
                         ThreadCount(options.threads));
  FileSink sink(out, path, options, hooks.max_facets);
  pipeline.Run(sink);
  stats.facets = sink.facets();
  stats.evaluations = upper.evaluations + pipeline.evaluations();
  if (sink.error()) return {stats, sink.error()};
  if (options.refuse_empty && stats.facets == 0) {
    return {stats, Error("the part is empty")};
  }

  EncodeHeader(static_cast<std::uint32_t>(stats.facets), header);
  if (MaybeError e = Injected(hooks, "seek", path)) return {stats, e};
  if (MaybeError e = out.Rewrite(header, kHeaderSize)) return {stats, e};
  return {stats, std::nullopt};
}

// Puts a prepared file in its destination's place.
MaybeError Commit(OutputFile& file, const std::string& path,
                  const ExportHooks& hooks) {
  if (MaybeError e = Injected(hooks, "rename", path)) return e;
  return file.Commit();
}

}  // namespace

Result<ExportStats> Export(const Solid& solid, std::int64_t cells,
                           const std::string& path,
                           const ExportOptions& options,
                           const ExportHooks& hooks) {
  std::vector<OutputFile> files;
  Result<ExportStats> made = Prepare(solid, cells, path, options, hooks, files);
  if (!made.ok()) return made;
  if (MaybeError e = Commit(files.back(), path, hooks)) return {made.value, e};
  made.value.bytes = kHeaderSize + kRecordSize * made.value.facets;
  return made;
}

Result<std::vector<ExportStats>> ExportFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options, const ExportHooks& hooks) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (parts[j].path == parts[i].path) {
        return {{}, Error("export " + parts[i].path + ": given twice")};
      }
    }
  }
  // Every file is made whole before any is committed: until then each
  // destination is as it was, and a failure discards every temporary.
  std::vector<ExportStats> stats;
  std::vector<OutputFile> files;
  files.reserve(parts.size());
  for (const ExportPart& part : parts) {
    Result<ExportStats> made =
        Prepare(part.solid, cells, part.path, options, hooks, files);
    stats.push_back(made.value);
    if (!made.ok()) return {stats, made.error};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (MaybeError e = Commit(files[i], parts[i].path, hooks)) {
      return {stats, e};
    }
    stats[i].bytes = kHeaderSize + kRecordSize * stats[i].facets;
  }
  return {stats, std::nullopt};
}

}  // namespace detail

Result<ExportStats> ExportSTL(const Solid& solid, std::int64_t cells,
                              const std::string& path,
                              const ExportOptions& options) {
  return detail::Export(solid, cells, path, options, detail::ExportHooks{});
}

Result<std::vector<ExportStats>> ExportSTLFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options) {
  return detail::ExportFiles(parts, cells, options, detail::ExportHooks{});
}

}  // namespace dorvik
