// Several exports' files put in place together, or none of them.
#pragma once

#include <atomic>
#include <memory>

#include "solid/error.h"

namespace dorvik {

namespace exports_internal {
struct BatchAccess;
}  // namespace exports_internal

/// The files of several exports, put in place together, so that exports
/// of other kinds (an STL file and a 3MF package, say) are replaced all
/// together or not at all, as ExportSTLFiles replaces its own files. Given
/// as ExportOptions::batch, an export leaves its finished files here
/// instead of putting them in place; destroyed before Commit succeeds, the
/// batch discards them, and every destination stays as it was.
class ExportBatch {
 public:
  ExportBatch();
  ~ExportBatch();
  ExportBatch(const ExportBatch&) = delete;
  ExportBatch& operator=(const ExportBatch&) = delete;

  /// Does, for every file left here, each step that can fail short of
  /// touching its destination (as ExportSTLFiles does for its own: the
  /// syncs, the locks, the size limit, the space reserved), then puts the
  /// files in place in the order they were left. A failure before that
  /// leaves every destination as it was; one of the later renames or
  /// copies fails only where a single export's would, and leaves the files
  /// before it replaced. Waiting for a lock stops once `cancel` is set
  /// ("export PATH: cancelled"). The batch is empty afterwards.
  MaybeError Commit(const std::atomic<bool>* cancel = nullptr);

 private:
  friend struct exports_internal::BatchAccess;
  struct Files;
  std::unique_ptr<Files> files_;
};

}  // namespace dorvik
