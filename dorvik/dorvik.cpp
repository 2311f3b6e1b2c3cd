// dorvik: writes the bottom shell of a box as a binary STL file, and the
// lid that closes it if asked.
//
// The box starts as the built-in record; the command line and parameter
// files change its fields (settings.h). The program prints the progress
// line on standard output, a progress bar on a terminal's standard error
// during a long export, and its errors on standard error; see dorvik(1)
// for its exit statuses.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dorvik/objects/box.h"
#include "dorvik/stl/export.h"
#include "dorvik/threemf/export_3mf.h"
#include "progress_bar.h"
#include "progress_stream.h"
#include "settings.h"
#include "signals.h"

namespace {

using dorvik::program::CommandLineOutcome;

void Say(const std::string& text) {
  std::fprintf(stderr, "dorvik: %s\n", text.c_str());
}

std::string SystemError(int error) {
  char buffer[256];
  std::string text = strerror_r(error, buffer, sizeof buffer);
  for (char& ch : text) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return text;
}

// Prints `text` on standard output: 0 when all of it is written, else 1
// and the reason on standard error.
int Print(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    Say("write standard output: " + SystemError(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

int Interrupted() {
  Say("interrupted");
  return 128 + dorvik::program::StopSignal();
}

}  // namespace

int main(int argc, char** argv) {
  dorvik::program::HandleSignals();
  dorvik::program::ProgramSettings settings;
  const CommandLineOutcome read =
      dorvik::program::ReadCommandLine(argc, argv, settings);
  switch (read.action) {
    case CommandLineOutcome::Action::kRefuse:
      Say(read.text);
      return 2;
    case CommandLineOutcome::Action::kPrint:
      return Print(read.text);
    case CommandLineOutcome::Action::kRun:
      break;
  }
  if (settings.print_params) {
    return Print(dorvik::program::ParamsText(settings));
  }

  const dorvik::BoxParams& record = settings.record;
  const bool with_lid = !settings.lid.empty();
  const dorvik::Result<dorvik::Solid> shell =
      settings.hollow ? dorvik::HollowBottomBox3D(record)
                      : dorvik::BottomBox3D(record);
  if (!shell.ok()) {
    Say(shell.error->Text());
    return 1;
  }
  dorvik::Solid lid;
  if (with_lid) {
    const dorvik::Result<dorvik::Solid> top =
        settings.hollow ? dorvik::HollowTopBox3D(record)
                        : dorvik::TopBox3D(record);
    if (!top.ok()) {
      Say(top.error->Text());
      return 1;
    }
    // Top plate down, so that it prints without supports.
    lid = dorvik::TurnedOver(top.value);
  }
  if (with_lid || settings.hollow) {
    if (const dorvik::MaybeError e =
            dorvik::CheckKit(record, settings.hollow && with_lid)) {
      Say(e->Text());
      return 1;
    }
  }
  std::atomic<bool>& stop = dorvik::program::StopFlag();
  if (stop.load()) return Interrupted();

  dorvik::program::ProgressStream progress(STDOUT_FILENO, stop);
  std::optional<dorvik::program::ProgressBar> bar;
  dorvik::ExportOptions options;
  options.threads = settings.threads;
  options.progress = settings.quiet ? nullptr : progress.file();
  options.cancel = &stop;
  options.refuse_empty = true;
  options.simplify = settings.simplify;
  if (!settings.quiet && isatty(STDERR_FILENO) == 1) {
    bar.emplace(STDERR_FILENO);
    options.on_progress = [&bar](const dorvik::ExportProgress& p) {
      const bool going = bar->Update(p);
      // Each file ends with everything done: its bar goes, so that the
      // next file's progress line starts on a line of its own, and the
      // next bar counts the next file's time.
      if (p.done >= p.total) bar.emplace(STDERR_FILENO);
      return going;
    };
  }
  dorvik::MaybeError failed;
  if (dorvik::program::Writes3mf(settings)) {
    // One package: the lid, if asked for, is its second object.
    std::vector<dorvik::NamedSolid> parts = {{"shell", shell.value}};
    if (with_lid) parts.push_back({"lid", lid});
    failed = dorvik::Export3MF(parts, settings.cells, settings.output, options)
                 .error;
  } else {
    // With a lid, neither file replaces its destination until both are
    // complete.
    std::vector<dorvik::ExportPart> parts;
    parts.push_back({shell.value, settings.output});
    if (with_lid) parts.push_back({lid, settings.lid});
    failed = dorvik::ExportSTLFiles(parts, settings.cells, options).error;
  }
  if (bar) bar->Erase();
  if (!failed) return 0;
  if (dorvik::program::StopSignal() != 0) return Interrupted();
  if (progress.error() != 0) {
    Say("write standard output: " + SystemError(progress.error()));
    return 1;
  }
  Say(failed->Text());
  return 1;
}
