/*
 * Feeds one output file through a zip writer: two small entries go in whole, then the model's
 * entry stays open for compressed pieces. Open must succeed before anything else is written, as it
 * makes both members. Finish ends the model, then the archive, and only then gives up the file.
 */
#include "threemf/package_writer.h"

#include "exports/batch_access.h"

namespace dorvik::threemf_internal {

using files_internal::OutputFile;

std::vector<BuildItem> LayOut(const std::vector<Bounds>& bounds, double gap) {
  std::vector<BuildItem> items;
  double x = 0;
  // With gap 10 and x extents -5 to 15 and 0 to 8, the first item moves by 5, x becomes 30 and the
  // second moves by 30.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const Bounds& b = bounds[i];
    items.push_back({static_cast<std::uint32_t>(i + 1),
                     {x - b.min[0], -double{b.min[1]}, -double{b.min[2]}}});
    x += double{b.max[0]} - double{b.min[0]} + gap;
  }
  return items;
}

MaybeError PackageWriter::Open(const std::string& path) {
  Result<OutputFile> file = OutputFile::Open(path);
  if (!file.ok()) return file.error;
  file_.emplace(std::move(file.value));
  // The zip writer keeps a reference to the file, so the file must already sit in file_.
  zip_.emplace(*file_);
  if (MaybeError e = zip_->AddEntry(kContentTypesName, ContentTypesXml())) {
    return e;
  }
  if (MaybeError e = zip_->AddEntry(kRelationshipsName, RelationshipsXml())) {
    return e;
  }
  if (MaybeError e = zip_->BeginEntry(kModelName)) return e;
  return Text(ModelStart());
}

MaybeError PackageWriter::Text(std::string_view text) {
  deflater_.Deflate(text.data(), text.size(), piece_);
  return zip_->AppendPieces(&piece_, 1);
}

MaybeError PackageWriter::Finish(const std::vector<BuildItem>& items,
                                 const std::atomic<bool>* cancel,
                                 ExportBatch* batch) {
  if (MaybeError e = Text(ModelEnd(items))) return e;
  if (MaybeError e = zip_->EndEntry()) return e;
  if (MaybeError e = zip_->Finish()) return e;
  if (batch != nullptr) {
    // The zip writer, which counts the bytes, touches the file no more.
    exports_internal::BatchAccess::Leave(*batch, std::move(*file_));
    return std::nullopt;
  }
  if (MaybeError e = file_->Ready(cancel)) return e;
  return file_->Commit();
}

}  // namespace dorvik::threemf_internal
