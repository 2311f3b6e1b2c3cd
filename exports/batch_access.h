// How the exports leave their finished files in an ExportBatch.
#pragma once

#include "exports/batch.h"
#include "files/output_file.h"

namespace dorvik::exports_internal {

struct BatchAccess {
  /// Leaves `file`, made whole and not yet committed, in `batch`.
  static void Leave(ExportBatch& batch, files_internal::OutputFile file);
};

}  // namespace dorvik::exports_internal
