/*
 * Holds finished output files until all can be put in place. Exports add theirs through
 * BatchAccess, and Commit readies the whole set before it commits the first.
 */
#include "exports/batch.h"

#include <utility>
#include <vector>

#include "exports/batch_access.h"
#include "files/output_file.h"

namespace dorvik {

struct ExportBatch::Files {
  std::vector<files_internal::OutputFile> files;
};

void exports_internal::BatchAccess::Leave(ExportBatch& batch,
                                          files_internal::OutputFile file) {
  batch.files_->files.push_back(std::move(file));
}

ExportBatch::ExportBatch() : files_(std::make_unique<Files>()) {}

ExportBatch::~ExportBatch() = default;

MaybeError ExportBatch::Commit(const std::atomic<bool>* cancel) {
  std::vector<files_internal::OutputFile> files = std::move(files_->files);
  // The files now belong to this call, so the batch is empty whichever way it returns.
  files_->files.clear();
  if (MaybeError e = files_internal::OutputFile::ReadyAll(files, cancel)) {
    return e;
  }
  for (files_internal::OutputFile& file : files) {
    if (MaybeError e = file.Commit()) return e;
  }
  return std::nullopt;
}

}  // namespace dorvik
