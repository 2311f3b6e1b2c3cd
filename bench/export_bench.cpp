// export_bench: exports a box shell and prints one line of JSON with what
// it took, beside the floor of writing as many bytes in one write(): the
// export's seconds, processor seconds and peak memory, the share of the
// machine's time a hypervisor gave to others meanwhile, the same export to
// /dev/null, the floor, the evaluations and the bounds over boxes (each a
// run of the field's program on intervals) and a hash of the file.
//
// The box options are the program's (params/), with the worked example as
// their defaults; --out names the file to export over, as the program
// would. Each export runs in a child process of its own, so that its time,
// processor time and peak memory are its own and not those of the other
// measurements here. Without --out, the file goes into a directory of the
// benchmark's own, removed at the end: it never removes what it did not
// make.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "objects/box.h"
#include "parallel/processors.h"
#include "params/command_line.h"
#include "params/fields.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/fnv1a.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string SystemError(int error) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, in the buffer or not.
  return strerror_r(error, buffer, sizeof buffer);
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The machine's processor time so far, in clock ticks: all of it, and the
// part a hypervisor gave to others ("steal"). Zero where /proc/stat is not.
struct MachineTicks {
  double all = 0;
  double stolen = 0;
};

MachineTicks ReadMachineTicks() {
  MachineTicks t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return t;
  double v[8] = {};
  if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5], &v[6], &v[7]) == 8) {
    for (double x : v) t.all += x;
    t.stolen = v[7];
  }
  std::fclose(f);
  return t;
}

// The time to write `data` to a new file in `dir` in one write(), from a
// buffer already in memory; the file is removed after. Negative on failure.
double WriteFloor(const std::string& dir, const std::vector<char>& data) {
  const std::string path = dir + "/floor";
  const auto start = Clock::now();
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  const double seconds = Since(start);
  unlink(path.c_str());
  return done == data.size() ? seconds : -1;
}

// What a child's export reports to the benchmark.
struct ChildReport {
  bool ok = false;
  double seconds = 0;
  dorvik::ExportStats stats;
  char error[512] = {};
};

struct Measured {
  ChildReport report;
  rusage usage{};
  double stolen = 0;
};

// Exports in a child process and measures it there: the export's own time,
// and from the kernel the child's processor time and peak memory.
Measured ExportInChild(const dorvik::Solid& shell, std::int64_t cells,
                       const std::string& path,
                       const dorvik::ExportOptions& options) {
  Measured m;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::snprintf(m.report.error, sizeof m.report.error, "pipe: %s",
                  SystemError(errno).c_str());
    return m;
  }
  const MachineTicks before = ReadMachineTicks();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildReport report;
    const auto start = Clock::now();
    const auto exported = dorvik::ExportSTL(shell, cells, path, options);
    report.seconds = Since(start);
    report.ok = exported.ok();
    report.stats = exported.value;
    if (!exported.ok()) {
      std::snprintf(report.error, sizeof report.error, "%s",
                    exported.error->Text().c_str());
    }
    const bool sent = write(fds[1], &report, sizeof report) ==
                      static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const bool got = pid > 0 && read(fds[0], &m.report, sizeof m.report) ==
                                  static_cast<ssize_t>(sizeof m.report);
  close(fds[0]);
  int status = 0;
  if (pid > 0) wait4(pid, &status, 0, &m.usage);
  const MachineTicks after = ReadMachineTicks();
  const double all = after.all - before.all;
  m.stolen = all > 0 ? (after.stolen - before.stolen) / all : 0;
  if (!got) {
    m.report.ok = false;
    std::snprintf(m.report.error, sizeof m.report.error,
                  "the export's process ended without a report");
  }
  return m;
}

// Whether /dev/null is the null device, so that a time measured writing
// there is one of meshing alone. A machine where it was removed and made
// again as a plain file would measure a write to disk instead.
bool NullIsTheNullDevice() {
  struct stat st {};
  return stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) &&
         major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new directory of the benchmark's own in `parent`; empty on failure.
std::string MakeOwnDirectory(const std::string& parent) {
  std::string pattern = parent + "/.export_bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

struct BenchSettings {
  dorvik::BoxParams record = dorvik::testing::ExampleParams();
  std::int64_t cells = 300;
  unsigned threads = dorvik::parallel_internal::UsableProcessors();
  std::string out;
};

}  // namespace

int main(int argc, char** argv) {
  BenchSettings settings;
  const BenchSettings defaults;
  const std::vector<dorvik::params::Field> fields =
      dorvik::params::RecordFields(settings.record, settings.cells,
                                   defaults.record, defaults.cells);
  dorvik::params::CommandLine line(
      "export_bench",
      "Exports a box shell and prints what it took as one line of JSON.\n"
      "The box options are dorvik's, with the worked example as defaults.",
      "");
  line.AddFields(fields);
  line.AddParamsOption(fields);
  line.AddOption("--threads", "T",
                 "threads, 1 to 1024 (default one per usable processor)",
                 [&](const std::string& value) -> dorvik::MaybeError {
                   const auto n = dorvik::params::ParseCount(value, 1024);
                   if (!n.ok()) return n.error;
                   settings.threads = static_cast<unsigned>(n.value);
                   return std::nullopt;
                 });
  line.AddOption("--out", "PATH",
                 "export over this file (default: a new file in a "
                 "directory of the benchmark's own)",
                 [&](const std::string& value) -> dorvik::MaybeError {
                   if (value.empty()) return dorvik::Error("an empty path");
                   settings.out = value;
                   return std::nullopt;
                 });
  const auto parsed = line.Parse(argc, argv);
  if (parsed.outcome == dorvik::params::CommandLine::Outcome::kHelp) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == dorvik::params::CommandLine::Outcome::kRefused) {
    std::fprintf(stderr, "export_bench: %s\n", parsed.text.c_str());
    return 2;
  }

  const dorvik::Result<dorvik::Solid> shell =
      dorvik::BottomBox3D(settings.record);
  if (!shell.ok()) {
    std::fprintf(stderr, "export_bench: %s\n", shell.error->Text().c_str());
    return 1;
  }

  // The directory of the benchmark's own: beside the file it exports over,
  // so that the floor is measured on the same file system, or in the
  // working directory.
  struct stat out_stat {};
  const bool out_is_special = !settings.out.empty() &&
                              stat(settings.out.c_str(), &out_stat) == 0 &&
                              !S_ISREG(out_stat.st_mode);
  const std::string own = MakeOwnDirectory(
      settings.out.empty() || out_is_special ? "." : DirectoryOf(settings.out));
  if (own.empty()) {
    std::fprintf(stderr, "export_bench: cannot make a directory: %s\n",
                 SystemError(errno).c_str());
    return 1;
  }
  const bool own_out = settings.out.empty();
  const std::string out = own_out ? own + "/export_bench.stl" : settings.out;
  const auto clean_up = [&] {
    if (own_out) unlink(out.c_str());
    rmdir(own.c_str());
  };

  dorvik::ExportOptions options;
  options.threads = settings.threads;
  options.progress = nullptr;
  const Measured exported =
      ExportInChild(shell.value, settings.cells, out, options);
  if (!exported.report.ok) {
    std::fprintf(stderr, "export_bench: %s\n", exported.report.error);
    clean_up();
    return 1;
  }
  const dorvik::ExportStats& stats = exported.report.stats;

  // The same export with nowhere to write: the meshing and encoding alone.
  std::optional<double> extract_seconds;
  if (NullIsTheNullDevice()) {
    const Measured extracted =
        ExportInChild(shell.value, settings.cells, "/dev/null", options);
    if (!extracted.report.ok) {
      std::fprintf(stderr, "export_bench: %s\n", extracted.report.error);
      clean_up();
      return 1;
    }
    extract_seconds = extracted.report.seconds;
  } else {
    std::fprintf(stderr,
                 "export_bench: /dev/null is not the null device; no "
                 "meshing-only time\n");
  }

  const std::uint64_t hash = dorvik::testing::Fnv1aOfFile(out).value_or(0);
  // A write now and then stalls on the file system's journal for tens of
  // milliseconds; the floor is the best of three.
  const std::vector<char> data(stats.bytes, 1);
  double floor = WriteFloor(own, data);
  for (int i = 0; i < 2 && floor >= 0; ++i) {
    floor = std::min(floor, WriteFloor(own, data));
  }
  clean_up();

  char extract[32] = "null";
  if (extract_seconds) {
    std::snprintf(extract, sizeof extract, "%.4f", *extract_seconds);
  }
  const rusage& usage = exported.usage;
  std::printf(
      "{\"cells\": %lld, \"threads\": %u, \"facets\": %llu, \"bytes\": %llu, "
      "\"seconds\": %.4f, \"extract_seconds\": %s, "
      "\"write_floor_seconds\": %.4f, \"cpu_seconds\": %.4f, "
      "\"stolen\": %.2f, \"evaluations\": %llu, \"bounds\": %llu, "
      "\"peak_rss_mib\": %.1f, \"fnv1a64\": \"%016llx\"}\n",
      static_cast<long long>(settings.cells), options.threads,
      static_cast<unsigned long long>(stats.facets),
      static_cast<unsigned long long>(stats.bytes), exported.report.seconds,
      extract, floor, Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
      exported.stolen, static_cast<unsigned long long>(stats.evaluations),
      static_cast<unsigned long long>(stats.bounds),
      static_cast<double>(usage.ru_maxrss) / 1024.0,
      static_cast<unsigned long long>(hash));
  return 0;
}
