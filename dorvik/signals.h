// The program's signals. SIGINT, SIGTERM and SIGHUP ask the export to stop:
// it fails at its next step, removing its temporary file, and the program
// exits with 128 + the signal's number. SIGPIPE and SIGXFSZ are ignored, so
// that a write into a closed pipe or past the file size limit fails with
// EPIPE or EFBIG and ends as any failed write does.
#pragma once

#include <atomic>

namespace dorvik::program {

/// Installs the handlers. Until a signal comes, the stop flag is false.
void HandleSignals();

/// The flag that a stopping signal sets, for ExportOptions::cancel. Others
/// may set it too, to stop the export.
std::atomic<bool>& StopFlag();

/// The first stopping signal that came, or 0.
int StopSignal();

}  // namespace dorvik::program
