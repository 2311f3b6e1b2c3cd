// label_bench: the worked example's hollow lid, as the program makes it,
// with and without a label cut into its top plate, made (MakeKit, which
// sets up the label's shape) and exported one after the other R times, and
// one line of JSON: the median seconds of each export and of each making,
// the ratios of the exports and of the whole (making and exporting), and
// the facets and field evaluations of each.
//
//   label_bench [--cells N] [--threads T] [--repeat R] [--label TEXT]
//               [--out PATH]
//
// The plain lid is written to PATH, the labelled one to PATH.label.stl;
// without --out both go to /dev/null, which meshes alone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/text_outlines.h"
#include "objects/design.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Usage() {
  std::fprintf(stderr,
               "usage: label_bench [--cells N] [--threads T] [--repeat R] "
               "[--label TEXT] [--out PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t cells = 300;
  unsigned threads = 1;
  int repeat = 15;
  std::string label = "Screws M3x12";
  std::string out = "/dev/null";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--cells") {
      cells = std::atoll(value);
    } else if (arg == "--threads") {
      threads = static_cast<unsigned>(std::atoi(value));
    } else if (arg == "--repeat") {
      repeat = std::atoi(value);
    } else if (arg == "--label") {
      label = value;
    } else if (arg == "--out") {
      out = value;
    } else {
      return Usage();
    }
  }
  if (cells < 1 || repeat < 1) return Usage();

  dorvik::Design plain;
  plain.box = dorvik::testing::ExampleParams();
  plain.lid = true;
  dorvik::Design labelled = plain;
  labelled.label = label;
  if (const dorvik::MaybeError e = dorvik::fonts::SetLabels(labelled)) {
    std::fprintf(stderr, "label_bench: %s\n", e->Text().c_str());
    return 1;
  }
  const dorvik::Result<dorvik::Kit> a = dorvik::MakeKit(plain, cells);
  const dorvik::Result<dorvik::Kit> b = dorvik::MakeKit(labelled, cells);
  if (!a.ok() || !b.ok()) {
    std::fprintf(stderr, "label_bench: %s\n",
                 (a.ok() ? b : a).error->Text().c_str());
    return 1;
  }
  const std::string labelled_out =
      out == "/dev/null" ? out : out + ".label.stl";
  const dorvik::ExportOptions options{.threads = threads, .progress = nullptr};
  std::vector<double> plain_seconds;
  std::vector<double> labelled_seconds;
  std::vector<double> plain_make;
  std::vector<double> labelled_make;
  dorvik::ExportStats plain_stats;
  dorvik::ExportStats labelled_stats;
  for (int r = 0; r < repeat; ++r) {
    // Alternating, so that both see the machine alike.
    for (int which = 0; which < 2; ++which) {
      const auto made = Clock::now();
      const dorvik::Result<dorvik::Kit> kit =
          dorvik::MakeKit(which == 0 ? plain : labelled, cells);
      (which == 0 ? plain_make : labelled_make)
          .push_back(
              std::chrono::duration<double>(Clock::now() - made).count());
      const dorvik::Solid& lid = kit.value.lid;
      const auto start = Clock::now();
      const auto exported = dorvik::ExportSTL(
          lid, cells, which == 0 ? out : labelled_out, options);
      const double s =
          std::chrono::duration<double>(Clock::now() - start).count();
      if (!exported.ok()) {
        std::fprintf(stderr, "label_bench: %s\n",
                     exported.error->Text().c_str());
        return 1;
      }
      (which == 0 ? plain_seconds : labelled_seconds).push_back(s);
      (which == 0 ? plain_stats : labelled_stats) = exported.value;
    }
  }
  const double p = Median(plain_seconds);
  const double l = Median(labelled_seconds);
  const double pm = Median(plain_make);
  const double lm = Median(labelled_make);
  std::printf(
      "{\"cells\": %lld, \"threads\": %u, \"repeat\": %d, \"label\": \"%s\", "
      "\"plain_s\": %.5f, \"labelled_s\": %.5f, \"ratio\": %.3f, "
      "\"plain_make_s\": %.5f, \"labelled_make_s\": %.5f, "
      "\"whole_ratio\": %.3f, "
      "\"plain_facets\": %llu, \"labelled_facets\": %llu, "
      "\"plain_evaluations\": %llu, \"labelled_evaluations\": %llu}\n",
      static_cast<long long>(cells), threads, repeat, label.c_str(), p, l,
      l / p, pm, lm, (lm + l) / (pm + p),
      static_cast<unsigned long long>(plain_stats.facets),
      static_cast<unsigned long long>(labelled_stats.facets),
      static_cast<unsigned long long>(plain_stats.evaluations),
      static_cast<unsigned long long>(labelled_stats.evaluations));
  return 0;
}
