/*
 * Writes an export's gathered spans and reports progress, keeping a write error over a
 * cancellation.
 */
#include "exports/export_sink.h"

namespace dorvik::exports_internal {

bool ExportSink::Flush(const MeshProgress& progress) {
  error_ = Write(parts_);
  if (!error_ && !Report(progress.done)) {
    error_ = Error("export " + path_ + ": cancelled");
  }
  return !error_;
}

}  // namespace dorvik::exports_internal
