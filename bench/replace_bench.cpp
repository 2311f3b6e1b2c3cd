// replace_bench: the time of exporting the example shell to a new file and
// over an existing one, side by side: they alternate in one loop, in a
// directory of the benchmark's own, and the medians are printed as one line
// of JSON per cell count. With --methods, each run writes over the file
// once with each way of replacing it (the export's own is "write-back"),
// in turn.
//
//   replace_bench [--cells N[,N...]] [--runs R] [--threads T] [--dir DIR]
//                 [--sync 0|1] [--methods all|write-back,rename,sync,exchange]
//
// With --sync 1 every export starts with nothing left to write back;
// by default one follows the other at once, as a user's re-runs do.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds of one export of `shell` to `path`, or a negative number when it
// failed.
double TimeExport(const dorvik::Solid& shell, long cells, unsigned threads,
                  const std::string& path) {
  const Clock::time_point start = Clock::now();
  const auto r = dorvik::ExportSTL(shell, cells, path,
                                   {.threads = threads, .progress = nullptr});
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  if (!r.ok()) {
    std::fprintf(stderr, "replace_bench: %s\n", r.error->Text().c_str());
    return -1;
  }
  return seconds;
}

using dorvik::files_internal::ReplaceMethod;

struct Method {
  const char* name;
  ReplaceMethod method;
};

constexpr Method kMethods[] = {
    {"write-back", ReplaceMethod::kWriteBackThenRename},
    {"rename", ReplaceMethod::kRenameOnly},
    {"sync", ReplaceMethod::kSyncThenRename},
    {"exchange", ReplaceMethod::kExchangeThenUnlink},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> cells = {300, 1200};
  int runs = 11;
  unsigned threads = 0;
  std::string parent;
  bool sync_between = false;
  std::vector<Method> methods = {kMethods[0]};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--cells") {
      cells.clear();
      for (const char* p = value; *p != '\0';) {
        char* end = nullptr;
        cells.push_back(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') break;
      }
    } else if (flag == "--runs") {
      runs = std::atoi(value);
    } else if (flag == "--threads") {
      threads = static_cast<unsigned>(std::atoi(value));
    } else if (flag == "--sync") {
      sync_between = std::atoi(value) != 0;
    } else if (flag == "--methods") {
      methods.clear();
      std::string list = ",";
      list += value;
      list += ',';
      for (const Method& m : kMethods) {
        std::string item = ",";
        item += m.name;
        item += ',';
        if (list == ",all," || list.find(item) != std::string::npos) {
          methods.push_back(m);
        }
      }
      if (methods.empty()) {
        std::fprintf(stderr, "replace_bench: no method in %s\n", value);
        return 2;
      }
    } else if (flag == "--dir") {
      parent = value;
    } else {
      std::fprintf(stderr, "replace_bench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (parent.empty()) parent = std::filesystem::temp_directory_path().string();
  std::string pattern = parent + "/replace-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("replace_bench: mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string fresh = dir + "/new.stl";
  const std::string existing = dir + "/existing.stl";

  const auto shell = dorvik::BottomBox3D(dorvik::testing::ExampleParams());
  if (!shell.ok()) return 1;
  int status = 0;
  for (const long n : cells) {
    // The file to write over, made once before the loop.
    if (TimeExport(shell.value, n, threads, existing) < 0) status = 1;
    std::vector<double> new_times;
    std::vector<std::vector<double>> replace_times(methods.size());
    for (int run = 0; run < runs && status == 0; ++run) {
      std::filesystem::remove(fresh);  // ours, made by the run before
      if (sync_between) sync();
      const double a = TimeExport(shell.value, n, threads, fresh);
      if (a < 0) status = 1;
      new_times.push_back(a);
      for (std::size_t m = 0; m < methods.size(); ++m) {
        dorvik::files_internal::SetReplaceMethod(methods[m].method);
        if (sync_between) sync();
        const double b = TimeExport(shell.value, n, threads, existing);
        if (b < 0) status = 1;
        replace_times[m].push_back(b);
      }
      dorvik::files_internal::SetReplaceMethod(
          ReplaceMethod::kWriteBackThenRename);
    }
    if (status != 0) break;
    const double a = Median(new_times);
    std::printf(
        "{\"cells\": %ld, \"threads\": %u, \"runs\": %d, \"sync\": %d, "
        "\"new_s\": %.4f",
        n, threads, runs, sync_between ? 1 : 0, a);
    for (std::size_t m = 0; m < methods.size(); ++m) {
      const double b = Median(replace_times[m]);
      std::printf(", \"%s_s\": %.4f, \"%s_ratio\": %.2f", methods[m].name, b,
                  methods[m].name, b / a);
    }
    std::printf("}\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return status;
}
