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
#include "mesh/mesh.h"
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
using mesh_internal::Grid;
using mesh_internal::kPieceLevel;
using mesh_internal::PieceWalk;
using mesh_internal::ProgressLine;

namespace {

// A piece's records, on the thread that meshes it, as the mesher makes
// its facets; `before` (when set) is called with the piece's number first.
class RecordPieceEncoder final : public MeshEncoder {
 public:
  explicit RecordPieceEncoder(const std::function<void(std::size_t)>& before)
      : before_(before) {}

  bool WantsVertices() const override { return false; }

  void Begin(const MeshPieceInfo& piece, MeshBytes& out) override {
    if (before_) before_(piece.index);
    out_ = &out;
  }

  void Take(std::span<const MeshFacet> facets,
            std::span<const MeshFacetVertices> /*vertices*/) override {
    // The meshing checks that the coordinates are finite.
    EncodeRecords(facets.data(), facets.size(),
                  out_->Append(facets.size() * kRecordSize));
  }

  bool End() override { return true; }

 private:
  const std::function<void(std::size_t)>& before_;
  MeshBytes* out_ = nullptr;
};

// Writes the pieces' records to the file as they come, and counts them.
class FileSink final : public ExportSink {
 public:
  FileSink(OutputFile& file, const std::string& path,
           const ExportOptions& options, const ExportHooks& hooks,
           std::uint64_t total)
      : ExportSink(path, options),
        file_(file),
        hooks_(hooks),
        max_facets_(hooks.max_facets),
        total_(total) {}

  std::unique_ptr<MeshEncoder> MakeEncoder() override {
    return std::make_unique<RecordPieceEncoder>(hooks_.before_piece);
  }

  bool Take(const EncodedMeshPiece& piece) override {
    facets_ += piece.facets;
    if (facets_ > max_facets_) {
      error_ = Error("write " + path_ + ": more than " +
                     std::to_string(max_facets_) +
                     " facets, the most an STL file can count");
      return false;
    }
    for (std::size_t i = 0; i < piece.bytes.chunks(); ++i) {
      const std::span<const std::uint8_t> chunk = piece.bytes.chunk(i);
      // writev() only reads through an iovec, whose base is not const.
      parts_.push_back({const_cast<std::uint8_t*>(chunk.data()), chunk.size()});
    }
    return true;
  }

  // Tells the caller how far the export has come; false if it cancels.
  bool Progress(std::uint64_t passed) const {
    // The test for an unset callback must come first, since calling an empty std::function throws.
    // No callback counts as consent to go on.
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
  const ExportHooks& hooks_;
  const std::uint64_t max_facets_;
  const std::uint64_t total_;
};

// A failure the hooks inject into `step` of the export of `path`.
MaybeError Injected(const ExportHooks& hooks, const std::string& step,
                    const std::string& path) {
  // An unset hook and one that returns 0 both let the step go ahead; any other value is put into
  // words by SystemError as the reason.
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
  Result<IndexedMesh> mesh = SimplifiedPart(solid, grid, path, options, stats);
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

// Everything an export does into its opened file but the commit: the
// progress line, the solid meshed into the file and its header patched.
// `grid` is the one the meshing makes of the solid and `cells`, made first
// for the progress line and the checks whose errors name the file.
Result<ExportStats> Make(const Solid& solid, std::int64_t cells,
                         const Grid& grid, const std::string& path,
                         const ExportOptions& options, const ExportHooks& hooks,
                         OutputFile& out) {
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

  // The records are made on the meshing threads and written in order by
  // the sink, through the public stage; the sink tells the progress.
  const std::uint64_t total = PieceWalk(solid, grid, kPieceLevel).total();
  FileSink sink(out, path, options, hooks, total);
  const Result<MeshSolidStats> meshed = MeshSolidPieces(
      solid, cells, sink,
      MeshOptions{.threads = options.threads, .cancel = options.cancel});
  stats.facets = sink.facets();
  stats.evaluations = meshed.value.evaluations;
  stats.bounds = meshed.value.bounds;
  // The meshing's own failures (a coordinate not finite, or what was
  // thrown on its threads) come first, then the file's, then a cancel.
  if (!meshed.ok() && meshed.error->Text() != "cancelled") {
    return {stats, Error("export " + path + ": " + meshed.error->Text())};
  }
  if (sink.error()) return {stats, sink.error()};
  if (!meshed.ok()) return {stats, Error("export " + path + ": cancelled")};
  if (options.refuse_empty && stats.facets == 0) {
    return {stats, Error("export " + path + ": the part is empty")};
  }
  if (!sink.Progress(total)) {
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
  // An injected failure returns before the rename, so the destination is untouched.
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
      Make(solid, cells, grid.value, path, options, hooks, file.value);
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
    Result<ExportStats> made = Make(parts[i].solid, cells, grids[i],
                                    parts[i].path, options, hooks, files[i]);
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

Result<ExportStats> Export(const Solid& solid, std::int64_t cells,
                           const std::string& path,
                           const ExportOptions& options,
                           const ExportHooks& hooks) {
  try {
    return ExportOrThrow(solid, cells, path, options, hooks);
  } catch (...) {
    // The counts are lost with the unwound stack, so the caller gets zeros beside the error.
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
    // `current` is still null if the throw came before the first part was begun, for instance
    // while reserving room; the message then has an empty path.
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
