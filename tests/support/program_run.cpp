#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace dorvik::testing {
namespace {

// Whether process `pid` runs `program`, has a handler for `signal` and
// sleeps, as /proc shows it.
bool WaitsWithHandler(pid_t pid, const std::string& program, int signal) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[PATH_MAX];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe);
  char real[PATH_MAX];
  if (n <= 0 || realpath(program.c_str(), real) == nullptr ||
      std::string(exe, static_cast<std::size_t>(n)) != real) {
    return false;
  }
  std::ifstream status(proc + "/status");
  bool caught = false;
  bool sleeps = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) {
      sleeps = line.find("S (sleeping)") != std::string::npos;
    }
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      caught = (mask >> (signal - 1) & 1) != 0;
    }
  }
  return caught && sleeps;
}

}  // namespace

ProgramRun RunProgram(const std::string& program,
                      const std::vector<std::string>& args,
                      const RunOptions& options) {
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a child of a threaded process.
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  int in[2] = {-1, -1};
  if (options.stdin_text) {
    if (pipe2(in, O_CLOEXEC) != 0) return {};
    const std::string& text = *options.stdin_text;
    if (write(in[1], text.data(), text.size()) !=
        static_cast<ssize_t>(text.size())) {
      return {};
    }
    if (!options.stdin_held_open) {
      close(in[1]);
      in[1] = -1;
    }
  }
  // A closed standard output has no reader from the start: closed after
  // the fork, a program quick enough would still write into the pipe.
  if (options.closed_stdout) {
    close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    const int input =
        options.stdin_text ? in[0] : open(options.stdin_path.c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0) _exit(126);
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (options.file_size_limit != RLIM_INFINITY &&
        setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      _exit(126);
    }
    // The test's own handlers and mask are not the program's business.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    sigaction(SIGXFSZ, &default_action, nullptr);
    // A pending alarm outlives the exec.
    if (options.alarm_seconds != 0) alarm(options.alarm_seconds);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) close(in[0]);

  ProgramRun run;
  bool signalled = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&run.out, &run.err};
  int open_fds = (out[0] >= 0 ? 1 : 0) + 1;
  bool signalled_waiting = false;
  while (open_fds > 0) {
    // Looking for the program to wait, every 10 ms.
    const bool looking = options.signal_when_waiting != 0 && !signalled_waiting;
    if (looking &&
        WaitsWithHandler(pid, program, options.signal_when_waiting)) {
      kill(pid, options.signal_when_waiting);
      signalled_waiting = true;
    }
    if (poll(fds, 2, looking ? 10 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      text[i]->append(buffer, static_cast<std::size_t>(n));
    }
    if (options.signal_after_line != 0 && !signalled &&
        run.out.find('\n') != std::string::npos) {
      kill(pid, options.signal_after_line);
      signalled = true;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (in[1] >= 0) close(in[1]);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace dorvik::testing
