// The package's parts written in order, for a model whose text comes in
// compressed pieces: the writer of indexed meshes uses it, and so does the
// export that streams a mesh from the mesher.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports/batch.h"
#include "files/output_file.h"
#include "solid/error.h"
#include "threemf/deflate.h"
#include "threemf/model_xml.h"
#include "threemf/zip.h"

namespace dorvik::threemf_internal {

/// The extent of an object's vertices.
struct Bounds {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

/// The build items for objects 1, 2, ... with these bounds: side by side
/// along x from x = 0, `gap` apart, each with its lowest y and z at 0.
std::vector<BuildItem> LayOut(const std::vector<Bounds>& bounds, double gap);

class PackageWriter {
 public:
  PackageWriter() = default;
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  /// Opens `path` (see files_internal::OutputFile::Open) and writes the package
  /// up to the model's first object.
  MaybeError Open(const std::string& path);

  /// Writes text of the model as a piece of its own.
  MaybeError Text(std::string_view text);

  /// Writes pieces of the model's text, in order.
  MaybeError Pieces(const DeflatedPiece* pieces, std::size_t n) {
    return zip_->AppendPieces(pieces, n);
  }

  /// Counts and writes compressed model text made elsewhere (see
  /// ZipWriter::CountPiece and WriteParts).
  void CountPiece(std::uint32_t crc, std::uint64_t raw,
                  std::uint64_t compressed) {
    zip_->CountPiece(crc, raw, compressed);
  }
  MaybeError WriteParts(std::vector<iovec>& parts) {
    return zip_->WriteParts(parts);
  }

  /// Ends the model with the build and commits the file, or with `batch`
  /// leaves it there; waiting for the destination's lock (see
  /// OutputFile::Ready) stops once `cancel` is set.
  MaybeError Finish(const std::vector<BuildItem>& items,
                    const std::atomic<bool>* cancel = nullptr,
                    ExportBatch* batch = nullptr);

  /// The bytes written so far.
  std::uint64_t size() const { return zip_ ? zip_->size() : 0; }

 private:
  // Set by Open().
  std::optional<files_internal::OutputFile> file_;
  std::optional<ZipWriter> zip_;
  Deflater deflater_;
  DeflatedPiece piece_;
};

}  // namespace dorvik::threemf_internal
