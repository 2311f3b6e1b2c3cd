#include "stl/export.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "exports/batch_access.h"
#include "exports/export_sink.h"
#include "exports/part_grids.h"
#include "exports/simplified_part.h"
#include "exports/thrown.h"
#include "files/output_file.h"
#include "mesh/grid.h"
#include "mesh/pieces.h"
#include "parallel/processors.h"
#include "stl/export_detail.h"
#include "stl/record.h"
#include "stl/simplified_export.h"

namespace dorvik {

namespace stl_internal {

using exports_internal::BatchAccess;
using exports_internal::ExportSink;
using exports_internal::PartGrid;
using exports_internal::SimplifiedPart;
using exports_internal::Thrown;
using files_internal::OutputFile;
using files_internal::SystemError;
using mesh_internal::Cube;
using mesh_internal::EncodedPiece;
using mesh_internal::EncoderFactory;
using mesh_internal::Grid;
using mesh_internal::kPieceLevel;
using mesh_internal::PieceEncoder;
using mesh_internal::PiecePipeline;
using mesh_internal::PieceWalk;
using mesh_internal::ProgressLine;
using mesh_internal::SubtreeMesher;
using parallel_internal::ChunkedBytes;
using parallel_internal::JobThreads;

namespace {

// A piece's records, as the mesher makes its facets.
class RecordPieceEncoder final : public PieceEncoder {
 public:
  EncodedPiece Encode(SubtreeMesher& mesher, std::size_t /*k*/,
                      const Cube& cube, ChunkedBytes& out) override {
    RecordEncoder records(out);
    mesher.MeshKept(cube, records);
    return {out.bytes() / kRecordSize, records.VerticesFinite()};
  }
};

// Writes the pieces' records to the file as they come, and counts them.
class FileSink final : public ExportSink {
 public:
  FileSink(OutputFile& file, const std::string& path,
           const ExportOptions& options, std::uint64_t max_facets,
           std::uint64_t total)
      : ExportSink(path, options),
        file_(file),
        max_facets_(max_facets),
        total_(total) {}

  bool Take(const ChunkedBytes& records, std::uint64_t facets) override {
    facets_ += facets;
    if (facets_ > max_facets_) {
      error_ = Error("write " + path_ + ": more than " +
                     std::to_string(max_facets_) +
                     " facets, the most an STL file can count");
      return false;
    }
    for (std::size_t i = 0; i < records.chunks(); ++i) {
      const ChunkedBytes::Chunk chunk = records.chunk(i);
      // writev() only reads through an iovec, whose base is not const.
      parts_.push_back({const_cast<std::uint8_t*>(chunk.data), chunk.bytes});
    }
    return true;
  }

  // Tells the caller how far the export has come; false if it cancels.
  bool Progress(std::uint64_t passed) const {
    return !options_.on_progress ||
           options_.on_progress(ExportProgress{passed, total_, facets_});
  }

 private:
  MaybeError Write(std::vector<iovec>& parts) override {
    return file_.Write(parts);
  }

  bool Report(std::uint64_t passed) override {
    if (CancelSet()) return false;
    // The call with all passed is the last, once the file is whole.
    return passed >= total_ || Progress(passed);
  }

  OutputFile& file_;
  const std::uint64_t max_facets_;
  const std::uint64_t total_;
};

// A failure the hooks inject into `step` of the export of `path`.
MaybeError Injected(const ExportHooks& hooks, const std::string& step,
                    const std::string& path) {
  const int e = hooks.fail ? hooks.fail(step) : 0;
  if (e == 0) return std::nullopt;
  return Error(step + " " + path + ": " + SystemError(e));
}

// The file of a simplified part, written once the part is meshed whole
// and simplified: the header with its count, then the records.
Result<ExportStats> PrepareSimplified(const Solid& solid, const Grid& grid,
                                      const std::string& path,
                                      const ExportOptions& options,
                                      const ExportHooks& hooks,
                                      OutputFile& out) {
  ExportStats stats;
  Result<IndexedMesh> mesh =
      SimplifiedPart(solid, grid, path, options, stats, hooks.may_start_thread);
  if (!mesh.ok()) {
    return {stats, Error("export " + path + ": " + mesh.error->Text())};
  }
  stats.facets = mesh.value.triangles.size();
  if (options.refuse_empty && stats.facets == 0) {
    return {stats, Error("export " + path + ": the part is empty")};
  }
  if (MaybeError e = WriteIndexedSTL(mesh.value, out, path, hooks.max_facets,
                                     options.threads)) {
    return {stats, e};
  }
  const std::uint64_t total = PieceWalk(solid, grid, kPieceLevel).total();
  const ExportProgress last{total, total, stats.facets};
  if (options.on_progress && !options.on_progress(last)) {
    return {stats, Error("export " + path + ": cancelled")};
  }
  if (options.cancel != nullptr && options.cancel->load()) {
    return {stats, Error("export " + path + ": cancelled")};
  }
  return {stats, std::nullopt};
}

// Encodes as `inner` does, calling `before` with each piece's number first.
class BeforePieceEncoder final : public PieceEncoder {
 public:
  BeforePieceEncoder(std::unique_ptr<PieceEncoder> inner,
                     std::function<void(std::size_t)> before)
      : inner_(std::move(inner)), before_(std::move(before)) {}

  EncodedPiece Encode(SubtreeMesher& mesher, std::size_t k, const Cube& cube,
                      ChunkedBytes& out) override {
    before_(k);
    return inner_->Encode(mesher, k, cube, out);
  }

 private:
  std::unique_ptr<PieceEncoder> inner_;
  std::function<void(std::size_t)> before_;
};

// The encoders `encoders` makes, each calling `before` first when it is set.
EncoderFactory WithBeforePiece(EncoderFactory encoders,
                               const std::function<void(std::size_t)>& before) {
  if (!before) return encoders;
  return [encoders = std::move(encoders), before] {
    return std::unique_ptr<PieceEncoder>(
        std::make_unique<BeforePieceEncoder>(encoders(), before));
  };
}

// Everything an export does into its opened file but the commit: the
// progress line, the solid meshed into the file and its header patched.
Result<ExportStats> Make(const Solid& solid, const Grid& grid,
                         const std::string& path, const ExportOptions& options,
                         const ExportHooks& hooks, OutputFile& out) {
  if (options.progress != nullptr) {
    const std::string line = ProgressLine(path, grid);
    std::fputs(line.c_str(), options.progress);
    std::fflush(options.progress);
  }
  if (options.simplify) {
    return PrepareSimplified(solid, grid, path, options, hooks, out);
  }

  ExportStats stats;
  std::uint8_t header[kHeaderSize];
  EncodeHeader(0, header);
  if (MaybeError e = out.Write(header, kHeaderSize)) return {stats, e};

  PieceWalk walk(solid, grid, kPieceLevel, options.cancel);
  PiecePipeline pipeline(solid, grid, walk,
                         JobThreads(options.threads, walk.total()),
                         WithBeforePiece(RecordEncoders(), hooks.before_piece));
  FileSink sink(out, path, options, hooks.max_facets, walk.total());
  pipeline.Run(sink, hooks.may_start_thread);
  stats.facets = sink.facets();
  stats.evaluations = walk.stats().evaluations + pipeline.evaluations();
  stats.bounds = pipeline.bounds();
  if (pipeline.NonFinite()) {
    return {stats, Error("export " + path +
                         ": the mesh has a coordinate that is not finite")};
  }
  if (sink.error()) return {stats, sink.error()};
  if (options.cancel != nullptr && options.cancel->load()) {
    return {stats, Error("export " + path + ": cancelled")};
  }
  if (options.refuse_empty && stats.facets == 0) {
    return {stats, Error("export " + path + ": the part is empty")};
  }
  if (!sink.Progress(walk.total())) {
    return {stats, Error("export " + path + ": cancelled")};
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

Result<ExportStats> ExportOrThrow(const Solid& solid, std::int64_t cells,
                                  const std::string& path,
                                  const ExportOptions& options,
                                  const ExportHooks& hooks) {
  const Result<Grid> grid = PartGrid(solid, cells, path, options);
  if (!grid.ok()) return {ExportStats{}, grid.error};
  // The destination is opened before the progress line, so that one that
  // cannot be written is refused before anything is said or made.
  Result<OutputFile> file = OutputFile::Open(path);
  if (!file.ok()) return {ExportStats{}, file.error};
  Result<ExportStats> made =
      Make(solid, grid.value, path, options, hooks, file.value);
  if (!made.ok()) return made;
  made.value.bytes = kHeaderSize + kRecordSize * made.value.facets;
  if (options.batch != nullptr) {
    BatchAccess::Leave(*options.batch, std::move(file.value));
    return made;
  }
  if (MaybeError e = file.value.Ready(options.cancel)) return {made.value, e};
  if (MaybeError e = Commit(file.value, path, hooks)) {
    made.value.bytes = 0;
    return {made.value, e};
  }
  return made;
}

Result<std::vector<ExportStats>> ExportFilesOrThrow(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options, const ExportHooks& hooks,
    const std::string*& current) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (files_internal::IdentityOf(parts[j].path) ==
          files_internal::IdentityOf(parts[i].path)) {
        return {{}, Error("export " + parts[i].path + ": given twice")};
      }
    }
  }
  // Every part's grid and destination is checked before any is meshed.
  std::vector<Grid> grids;
  for (const ExportPart& part : parts) {
    current = &part.path;
    const Result<Grid> grid = PartGrid(part.solid, cells, part.path, options);
    if (!grid.ok()) return {{}, grid.error};
    grids.push_back(grid.value);
  }
  std::vector<OutputFile> files;
  files.reserve(parts.size());
  for (const ExportPart& part : parts) {
    current = &part.path;
    Result<OutputFile> file = OutputFile::Open(part.path);
    if (!file.ok()) return {{}, file.error};
    files.push_back(std::move(file.value));
  }
  // Every file is made whole, and every step that can fail before a
  // destination is touched is done for each, before any is committed:
  // until then each destination is as it was, and a failure discards every
  // temporary.
  std::vector<ExportStats> stats;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current = &parts[i].path;
    Result<ExportStats> made =
        Make(parts[i].solid, grids[i], parts[i].path, options, hooks, files[i]);
    stats.push_back(made.value);
    if (!made.ok()) return {stats, made.error};
  }
  if (options.batch != nullptr) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      stats[i].bytes = kHeaderSize + kRecordSize * stats[i].facets;
      BatchAccess::Leave(*options.batch, std::move(files[i]));
    }
    return {stats, std::nullopt};
  }
  if (MaybeError e = OutputFile::ReadyAll(files, options.cancel)) {
    return {stats, e};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (MaybeError e = Commit(files[i], parts[i].path, hooks)) {
      return {stats, e};
    }
    stats[i].bytes = kHeaderSize + kRecordSize * stats[i].facets;
  }
  return {stats, std::nullopt};
}

}  // namespace

EncoderFactory RecordEncoders() {
  return [] { return std::make_unique<RecordPieceEncoder>(); };
}

Result<ExportStats> Export(const Solid& solid, std::int64_t cells,
                           const std::string& path,
                           const ExportOptions& options,
                           const ExportHooks& hooks) {
  try {
    return ExportOrThrow(solid, cells, path, options, hooks);
  } catch (...) {
    return {ExportStats{}, Thrown(path)};
  }
}

Result<std::vector<ExportStats>> ExportFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options, const ExportHooks& hooks) {
  const std::string* current = nullptr;
  try {
    return ExportFilesOrThrow(parts, cells, options, hooks, current);
  } catch (...) {
    return {{}, Thrown(current != nullptr ? *current : std::string())};
  }
}

}  // namespace stl_internal

Result<ExportStats> ExportSTL(const Solid& solid, std::int64_t cells,
                              const std::string& path,
                              const ExportOptions& options) {
  return stl_internal::Export(solid, cells, path, options,
                              stl_internal::ExportHooks{});
}

Result<std::vector<ExportStats>> ExportSTLFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options) {
  return stl_internal::ExportFiles(parts, cells, options,
                                   stl_internal::ExportHooks{});
}

}  // namespace dorvik
