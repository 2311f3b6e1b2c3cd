#include "exports/export_sink.h"

namespace dorvik::exports_internal {

bool ExportSink::Flush(std::uint64_t passed) {
  error_ = Write(parts_);
  if (!error_ && !Report(passed)) {
    error_ = Error("export " + path_ + ": cancelled");
  }
  return !error_;
}

}  // namespace dorvik::exports_internal
