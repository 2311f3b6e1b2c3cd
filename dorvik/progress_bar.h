// The progress bar that the program draws on a terminal while a long
// export runs: the share of the octree's pieces done, the facets written
// and the time left, redrawn in place a few times a second and erased at
// the end.
#pragma once

#include <chrono>
#include <string>

#include "exports/options.h"

namespace dorvik::program {

/// The bar's line for `progress` after `elapsed` seconds, without a line
/// end, as in "[#######.............]  35%  287345 facets  0:04 left".
std::string FormatProgressBar(const ExportProgress& progress, double elapsed);

/// Draws the bar on a terminal's file descriptor, once the export has run
/// for a second and then at most every `interval`, so that a short export
/// draws nothing. Used from one thread at a time.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressBar(int fd, Clock::time_point start = Clock::now());
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { Erase(); }

  /// Draws `progress` when it is time to; returns true, the export going
  /// on.
  bool Update(const ExportProgress& progress,
              Clock::time_point now = Clock::now());
  /// Erases the bar, if it is drawn.
  void Erase();

  static constexpr std::chrono::milliseconds kDelay{1000};
  static constexpr std::chrono::milliseconds kInterval{200};

 private:
  void Put(const std::string& text) const;

  int fd_;
  Clock::time_point start_;
  Clock::time_point next_;
  std::size_t drawn_ = 0;
};

}  // namespace dorvik::program
