// simplify_bench: exports the example box shell at N cells, simplifies it
// within TOL and prints one line of JSON: the facets before and after, the
// seconds of the export alone and of each step after it (and the
// processor seconds of the export and of the simplification), the peak memory,
// the largest |field| at the vertices and centroids of both meshes, and
// the pairs of facets of the result that cross (up to 1000). The peak
// memory of the simplification is the process's peak while it runs, its
// input in memory: the export's peak, the indexed mesh resident before it
// and the simplification's are shown apart, and the whole run's too.
//
//   simplify_bench [--cells N] [--tol TOL] [--threads T] [--repeat R]
//                  [--out PATH]
//
// The export writes PATH; its facets are read back and welded into an
// indexed mesh, which is simplified and written to PATH.simplified.stl.
// With --repeat, the export and the simplification each run R times, one
// after the other, and the best time of each is shown: the machine may be
// busy with other work.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dorvik/objects/box.h"
#include "dorvik/simplify/simplify.h"
#include "dorvik/stl/export.h"
#include "support/box_examples.h"
#include "support/indexed_stl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ParseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// The processor time this process has used, user and system.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) *
             1e-6;
}

// A line "KEY: N kB" of /proc/self/status, in MiB; -1 where there is none.
double StatusMiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double mib = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      mib = std::strtod(line + n + 1, nullptr) / 1024.0;
    }
  }
  std::fclose(f);
  return mib;
}

// Starts the peak resident memory (VmHWM) again from what is resident now.
void ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: simplify_bench [--cells N] [--tol TOL] [--threads T] "
               "[--repeat R] [--out PATH]\n");
  return 2;
}

bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  double cells = 300;
  double tol = 0.01;
  double threads = std::max(1u, std::thread::hardware_concurrency());
  double repeat = 1;
  std::string out = "simplify_bench.stl";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--cells") {
      ok = ParseNumber(value, cells) && cells >= 1 &&
           cells == static_cast<double>(static_cast<long>(cells));
    } else if (flag == "--tol") {
      ok = ParseNumber(value, tol) && tol >= 0;
    } else if (flag == "--threads") {
      ok = ParseNumber(value, threads) && threads >= 1 && threads <= 1024;
    } else if (flag == "--repeat") {
      ok = ParseNumber(value, repeat) && repeat >= 1 && repeat <= 100;
    } else if (flag == "--out") {
      out = value;
    } else {
      return Usage();
    }
    if (!ok) {
      std::fprintf(stderr, "simplify_bench: bad value for %s: %s\n",
                   flag.c_str(), value);
      return 2;
    }
  }

  const dorvik::Result<dorvik::Solid> shell =
      dorvik::BottomBox3D(dorvik::testing::ExampleParams());
  if (!shell.ok()) {
    std::fprintf(stderr, "simplify_bench: %s\n", shell.error->Text().c_str());
    return 1;
  }
  const auto t = static_cast<unsigned>(threads);
  dorvik::ExportOptions options;
  options.threads = t;
  options.progress = nullptr;

  const int runs = static_cast<int>(repeat);
  dorvik::Result<dorvik::ExportStats> exported;
  double export_seconds = 0;
  const double export_cpu_start = CpuSeconds();
  for (int run = 0; run < runs; ++run) {
    unlink(out.c_str());
    const auto start = Clock::now();
    exported = dorvik::ExportSTL(shell.value, static_cast<std::int64_t>(cells),
                                 out, options);
    const double seconds = Since(start);
    if (!exported.ok()) {
      std::fprintf(stderr, "simplify_bench: %s\n",
                   exported.error->Text().c_str());
      return 1;
    }
    export_seconds = run == 0 ? seconds : std::min(export_seconds, seconds);
  }
  const double export_cpu = (CpuSeconds() - export_cpu_start) / runs;
  const double export_peak = PeakMiB();

  // The facets read back from the file and welded.
  auto start = Clock::now();
  const int fd = open(out.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "simplify_bench: cannot read %s\n", out.c_str());
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) {
    std::fprintf(stderr, "simplify_bench: cannot map %s\n", out.c_str());
    return 1;
  }
  dorvik::IndexedMesh mesh =
      dorvik::testing::WeldStl(static_cast<const std::uint8_t*>(map), size, t);
  munmap(map, size);
  const double weld_seconds = Since(start);
  // The weld's working memory goes back, so that what stays resident is
  // the indexed mesh; the simplification's peak is measured from there.
  malloc_trim(0);
  const double mesh_rss = StatusMiB("VmRSS");
  ResetPeak();

  dorvik::SimplifyOptions simplify;
  simplify.tolerance = tol;
  simplify.threads = t;
  dorvik::SimplifyStats stats;
  dorvik::Result<dorvik::IndexedMesh> reduced;
  double simplify_seconds = 0;
  const double simplify_cpu_start = CpuSeconds();
  for (int run = 0; run < runs; ++run) {
    start = Clock::now();
    reduced = dorvik::Simplify(mesh, shell.value, simplify, &stats);
    const double seconds = Since(start);
    if (!reduced.ok()) {
      std::fprintf(stderr, "simplify_bench: %s\n",
                   reduced.error->Text().c_str());
      return 1;
    }
    simplify_seconds = run == 0 ? seconds : std::min(simplify_seconds, seconds);
  }
  const double simplify_cpu = (CpuSeconds() - simplify_cpu_start) / runs;
  const double simplify_peak = StatusMiB("VmHWM");

  start = Clock::now();
  const std::string reduced_path = out + ".simplified.stl";
  if (!WriteAll(reduced_path, dorvik::testing::StlBytes(reduced.value))) {
    std::fprintf(stderr, "simplify_bench: cannot write %s\n",
                 reduced_path.c_str());
    return 1;
  }
  const double write_seconds = Since(start);
  const double peak = PeakMiB();

  const auto before = dorvik::testing::MeasureFieldError(mesh, shell.value, t);
  const auto after =
      dorvik::testing::MeasureFieldError(reduced.value, shell.value, t);
  const std::size_t crossings =
      dorvik::testing::FindCrossings(reduced.value, 1000).size();
  const double own = std::max(before.vertices, before.centroids);
  const bool held = after.vertices <= tol + own && after.centroids <= tol + own;

  std::printf(
      "{\"cells\": %lld, \"threads\": %u, \"tol\": %g, "
      "\"facets_before\": %llu, \"facets_after\": %llu, "
      "\"vertices_after\": %zu, \"export_seconds\": %.4f, "
      "\"weld_seconds\": %.4f, \"simplify_seconds\": %.4f, "
      "\"export_cpu_seconds\": %.3f, \"simplify_cpu_seconds\": %.3f, "
      "\"write_seconds\": %.4f, \"ratio_without_weld\": %.2f, "
      "\"regions\": %llu, \"regions_kept\": %llu, "
      "\"export_peak_rss_mib\": %.1f, \"mesh_rss_mib\": %.1f, "
      "\"simplify_peak_rss_mib\": %.1f, \"peak_rss_mib\": %.1f, "
      "\"error_before\": {\"vertices\": %.6f, \"centroids\": %.6f}, "
      "\"error_after\": {\"vertices\": %.6f, \"centroids\": %.6f}, "
      "\"bound_held\": %s, \"crossings\": %zu}\n",
      static_cast<long long>(cells), t, tol,
      static_cast<unsigned long long>(exported.value.facets),
      static_cast<unsigned long long>(stats.facets_after),
      reduced.value.vertices.size(), export_seconds, weld_seconds,
      simplify_seconds, export_cpu, simplify_cpu, write_seconds,
      (export_seconds + simplify_seconds + write_seconds) / export_seconds,
      static_cast<unsigned long long>(stats.regions),
      static_cast<unsigned long long>(stats.regions_kept), export_peak,
      mesh_rss, simplify_peak, peak, before.vertices, before.centroids,
      after.vertices, after.centroids, held ? "true" : "false", crossings);
  return held && crossings == 0 ? 0 : 1;
}
