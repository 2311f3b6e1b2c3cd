// Running a program as a child process, the way a user's shell would, and
// collecting what it did: its exit status, standard output and standard
// error. Standard input is /dev/null.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace dorvik::testing {

struct ProgramRun {
  /// The exit status, or -1 when the program ended by a signal.
  int status = -1;
  /// The signal that ended it, or 0.
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  /// The working directory; the test's own when empty.
  std::string dir;
  /// When not 0, this signal is sent to the program once its standard
  /// output holds a line.
  int signal_after_line = 0;
  /// When true, standard output is a pipe whose reading end is closed
  /// before the program starts.
  bool closed_stdout = false;
  /// The limit on the size of the files it writes, in bytes (ulimit -f).
  rlim_t file_size_limit = RLIM_INFINITY;
};

/// Runs `program` with `args` (argv[1] on) and waits for it to end.
ProgramRun RunProgram(const std::string& program,
                      const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace dorvik::testing
