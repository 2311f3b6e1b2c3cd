// dorvik: writes the bottom shell of a box as a binary STL file or a 3MF
// package, and the lid that closes it if asked.
//
// The box starts as the built-in record; the command line and parameter
// files change its fields (settings.h). The program prints the progress
// line on standard output, a progress bar on a terminal's standard error
// during a long export, and its errors on standard error; see dorvik(1)
// for its exit statuses.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "destinations.h"
#include "files/output_file.h"
#include "fonts/text_outlines.h"
#include "objects/design.h"
#include "params/quoting.h"
#include "progress_bar.h"
#include "progress_stream.h"
#include "settings.h"
#include "signals.h"
#include "stl/export.h"
#include "threemf/export_3mf.h"

namespace {

using dorvik::files_internal::SystemError;
using dorvik::program::CommandLineOutcome;

// One line on standard error, whatever the text holds: the paths in the
// library's messages are the user's, and may hold line ends.
void Say(const std::string& text) {
  std::fprintf(stderr, "dorvik: %s\n", dorvik::params::OneLine(text).c_str());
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

// Writes each part in the format its destination's name says, or the
// output's --format: the lid into the output's package when it names the
// same path, else into a file of its own, each left in `options.batch`.
dorvik::MaybeError WriteParts(const dorvik::program::ProgramSettings& settings,
                              const dorvik::Kit& kit,
                              const dorvik::ExportOptions& options) {
  const bool shell_3mf = dorvik::program::Writes3mf(settings);
  if (!kit.lid) {
    return shell_3mf ? dorvik::Export3MF({{"shell", kit.shell}}, settings.cells,
                                         settings.output, options)
                           .error
                     : dorvik::ExportSTLFiles({{kit.shell, settings.output}},
                                              settings.cells, options)
                           .error;
  }
  const bool lid_3mf = dorvik::program::LidWrites3mf(settings);
  if (shell_3mf && settings.lid == settings.output) {
    return dorvik::Export3MF({{"shell", kit.shell}, {"lid", kit.lid}},
                             settings.cells, settings.output, options)
        .error;
  }
  if (!shell_3mf && !lid_3mf) {
    return dorvik::ExportSTLFiles(
               {{kit.shell, settings.output}, {kit.lid, settings.lid}},
               settings.cells, options)
        .error;
  }
  const auto one = [&](const char* name, const dorvik::Solid& part,
                       const std::string& path, bool package) {
    return package
               ? dorvik::Export3MF({{name, part}}, settings.cells, path,
                                   options)
                     .error
               : dorvik::ExportSTLFiles({{part, path}}, settings.cells, options)
                     .error;
  };
  if (dorvik::MaybeError e =
          one("shell", kit.shell, settings.output, shell_3mf)) {
    return e;
  }
  return one("lid", kit.lid, settings.lid, lid_3mf);
}

// Writes the kit's files, putting none in place until all are made and
// every step that can fail short of touching a destination is done for
// each, whatever their formats.
dorvik::MaybeError Write(const dorvik::program::ProgramSettings& settings,
                         const dorvik::Kit& kit,
                         dorvik::ExportOptions options) {
  dorvik::ExportBatch batch;
  options.batch = &batch;
  if (dorvik::MaybeError e = WriteParts(settings, kit, options)) return e;
  return batch.Commit(options.cancel);
}

int Interrupted() {
  Say("interrupted");
  return 128 + dorvik::program::StopSignal();
}

// Reads the command line into `settings`: the exit status when the program
// ends there, having refused it or printed what it asked for, or none to
// run on.
std::optional<int> CommandLineEnd(int argc, char** argv,
                                  dorvik::program::ProgramSettings& settings) {
  const CommandLineOutcome read =
      dorvik::program::ReadCommandLine(argc, argv, settings);
  switch (read.action) {
    case CommandLineOutcome::Action::kRefuse:
      // A signal that stopped the wait for a parameter file's input.
      if (dorvik::program::StopSignal() != 0) return Interrupted();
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
  return std::nullopt;
}

// Makes the kit of `settings` into `kit`, the labels' text set in their
// font first (a font or a text that cannot be set is a bad command line),
// and checks every destination before anything is meshed or printed; the
// kit's warnings come only once the run goes ahead, so that a refusal is
// one line. The exit status when the run ends here.
std::optional<int> MakeCheckedKit(dorvik::program::ProgramSettings& settings,
                                  dorvik::Result<dorvik::Kit>& kit) {
  if (const dorvik::MaybeError e = dorvik::fonts::SetLabels(settings.design)) {
    Say(e->Text());
    return 2;
  }
  kit = dorvik::MakeKit(settings.design, settings.cells);
  if (!kit.ok()) {
    Say(kit.error->Text());
    return 1;
  }
  if (const dorvik::MaybeError e = dorvik::program::UnwritableDestination(
          dorvik::program::Destinations(settings))) {
    Say(e->Text());
    return 1;
  }
  for (const std::string& warning : kit.value.warnings) {
    Say("warning: " + warning);
  }
  return std::nullopt;
}

// The exports' options for `settings`: the progress line on `progress`
// unless quiet, cancelled by `stop`, and on a terminal a progress bar,
// made in `bar`, that starts afresh for each file.
dorvik::ExportOptions ExportOptionsFor(
    const dorvik::program::ProgramSettings& settings,
    dorvik::program::ProgressStream& progress, std::atomic<bool>& stop,
    std::optional<dorvik::program::ProgressBar>& bar) {
  dorvik::ExportOptions options;
  options.threads = settings.threads;
  options.memory_mib = settings.memory_mib;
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
  return options;
}

// The exit status of a run whose writing ended with `failed`, and said why.
int RunStatus(const dorvik::MaybeError& failed,
              const dorvik::program::ProgressStream& progress) {
  if (!failed) return 0;
  if (dorvik::program::StopSignal() != 0) return Interrupted();
  if (progress.error() != 0) {
    Say("write standard output: " + SystemError(progress.error()));
    return 1;
  }
  Say(failed->Text());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  dorvik::program::HandleSignals();
  dorvik::program::ProgramSettings settings;
  if (const std::optional<int> status = CommandLineEnd(argc, argv, settings)) {
    return *status;
  }
  dorvik::Result<dorvik::Kit> kit;
  if (const std::optional<int> status = MakeCheckedKit(settings, kit)) {
    return *status;
  }
  std::atomic<bool>& stop = dorvik::program::StopFlag();
  if (stop.load()) return Interrupted();

  dorvik::program::ProgressStream progress(STDOUT_FILENO, stop);
  std::optional<dorvik::program::ProgressBar> bar;
  const dorvik::ExportOptions options =
      ExportOptionsFor(settings, progress, stop, bar);
  const dorvik::MaybeError failed = Write(settings, kit.value, options);
  if (bar) bar->Erase();
  return RunStatus(failed, progress);
}
