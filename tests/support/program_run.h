// Running a program as a child process, the way a user's shell would, and
// collecting what it did: its exit status, standard output and standard
// error. Standard input is /dev/null unless the options say otherwise.
#pragma once

#include <sys/resource.h>

#include <optional>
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
  /// The file opened as standard input.
  std::string stdin_path = "/dev/null";
  /// When set, standard input is instead a pipe that holds this text (at
  /// most a pipe's buffer, 64 KiB), written before the program starts.
  std::optional<std::string> stdin_text;
  /// When true, that pipe's writing end stays open until the program
  /// ends, so that its reads wait for more.
  bool stdin_held_open = false;
  /// When not 0, this signal is sent once the program has a handler for
  /// it and sleeps, waiting for something.
  int signal_when_waiting = 0;
  /// When not 0, the program is killed by SIGALRM after this many seconds,
  /// so that a program that hangs fails its test rather than stopping it.
  unsigned alarm_seconds = 0;
};

/// Runs `program` with `args` (argv[1] on) and waits for it to end.
ProgramRun RunProgram(const std::string& program,
                      const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace dorvik::testing
