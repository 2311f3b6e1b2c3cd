// export_bench: exports a box shell and prints one line of JSON with what
// it took, beside the floor of writing as many bytes in one write(): the
// export's seconds, processor seconds and the share of the machine's time
// a hypervisor gave to others meanwhile, the same export to /dev/null, the
// floor, the evaluations, the peak memory and a hash of the file.
//
//   export_bench [--size X,Y,Z] [--wall W] [--ratio R] [--radius R]
//                [--taper A] [--height H] [--margin M] [--cells N]
//                [--threads T] [--out PATH]
#include <fcntl.h>
#include <sys/resource.h>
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

#include "objects/box.h"
#include "stl/export.h"
#include "support/box_examples.h"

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

// FNV-1a over the file's bytes.
std::uint64_t HashFile(const std::string& path) {
  std::uint64_t h = 14695981039346656037ull;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<unsigned char> buf(1 << 20);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      h = (h ^ buf[i]) * 1099511628211ull;
    }
  }
  std::fclose(f);
  return h;
}

// The time to write `bytes` bytes to a new file in one write(), from a
// buffer already in memory.
double WriteFloor(const std::string& path, const std::vector<char>& data) {
  const std::string floor_path = path + ".floor";
  const auto start = Clock::now();
  const int fd = open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  const double seconds = Since(start);
  unlink(floor_path.c_str());
  return seconds;
}

int Usage() {
  std::fprintf(stderr,
               "usage: export_bench [--size X,Y,Z] [--wall W] [--ratio R] "
               "[--radius R] [--taper A] [--height H] [--margin M] "
               "[--cells N] [--threads T] [--out PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dorvik::BoxParams params = dorvik::testing::ExampleParams();
  double cells = 300;
  double threads = std::max(1u, std::thread::hardware_concurrency());
  std::string out = "export_bench.stl";

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--size") {
      ok = std::sscanf(value, "%lf,%lf,%lf", &params.Size.x, &params.Size.y,
                       &params.Size.z) == 3;
    } else if (flag == "--wall") {
      ok = ParseNumber(value, params.Wall);
    } else if (flag == "--ratio") {
      ok = ParseNumber(value, params.BottomTopRatio);
    } else if (flag == "--radius") {
      ok = ParseNumber(value, params.CornerRadius);
    } else if (flag == "--taper") {
      ok = ParseNumber(value, params.Taper);
    } else if (flag == "--height") {
      ok = ParseNumber(value, params.ClosingHeight);
    } else if (flag == "--margin") {
      ok = ParseNumber(value, params.Margin);
    } else if (flag == "--cells") {
      ok = ParseNumber(value, cells) &&
           cells == static_cast<double>(static_cast<long>(cells));
    } else if (flag == "--threads") {
      ok = ParseNumber(value, threads) && threads >= 1 && threads <= 1024;
    } else if (flag == "--out") {
      out = value;
    } else {
      return Usage();
    }
    if (!ok) {
      std::fprintf(stderr, "export_bench: bad value for %s: %s\n", flag.c_str(),
                   value);
      return 2;
    }
  }

  const dorvik::Result<dorvik::Solid> shell = dorvik::BottomBox3D(params);
  if (!shell.ok()) {
    std::fprintf(stderr, "export_bench: %s\n", shell.error->Text().c_str());
    return 1;
  }
  dorvik::ExportOptions options;
  options.threads = static_cast<unsigned>(threads);
  options.progress = nullptr;
  const auto n = static_cast<std::int64_t>(cells);

  // Like the floor below, the export makes a new file.
  unlink(out.c_str());
  const MachineTicks ticks_before = ReadMachineTicks();
  const double cpu_before = CpuSeconds();
  auto start = Clock::now();
  const auto exported = dorvik::ExportSTL(shell.value, n, out, options);
  const double seconds = Since(start);
  const double cpu_seconds = CpuSeconds() - cpu_before;
  const MachineTicks ticks_after = ReadMachineTicks();
  const double all_ticks = ticks_after.all - ticks_before.all;
  const double stolen =
      all_ticks > 0 ? (ticks_after.stolen - ticks_before.stolen) / all_ticks
                    : 0;
  if (!exported.ok()) {
    std::fprintf(stderr, "export_bench: %s\n", exported.error->Text().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  // The same export with nowhere to write: the meshing and encoding alone.
  start = Clock::now();
  const auto extracted =
      dorvik::ExportSTL(shell.value, n, "/dev/null", options);
  const double extract_seconds = Since(start);
  if (!extracted.ok()) {
    std::fprintf(stderr, "export_bench: %s\n", extracted.error->Text().c_str());
    return 1;
  }

  const std::uint64_t hash = HashFile(out);
  // A write now and then stalls on the file system's journal for tens of
  // milliseconds; the floor is the best of three.
  const std::vector<char> data(exported.value.bytes, 1);
  double floor = WriteFloor(out, data);
  for (int i = 0; i < 2 && floor >= 0; ++i) {
    floor = std::min(floor, WriteFloor(out, data));
  }
  std::printf(
      "{\"cells\": %lld, \"threads\": %u, \"facets\": %llu, \"bytes\": %llu, "
      "\"seconds\": %.4f, \"extract_seconds\": %.4f, "
      "\"write_floor_seconds\": %.4f, \"cpu_seconds\": %.4f, "
      "\"stolen\": %.2f, \"evaluations\": %llu, "
      "\"peak_rss_mib\": %.1f, \"fnv1a64\": \"%016llx\"}\n",
      static_cast<long long>(n), options.threads,
      static_cast<unsigned long long>(exported.value.facets),
      static_cast<unsigned long long>(exported.value.bytes), seconds,
      extract_seconds, floor, cpu_seconds, stolen,
      static_cast<unsigned long long>(exported.value.evaluations), peak_mib,
      static_cast<unsigned long long>(hash));
  return 0;
}
