#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace dorvik::program {
namespace {

constexpr int kBarWidth = 24;

// "1:05", or "1:02:05" past an hour; a part of a second counts as one,
// beyond the rounding error of the estimate.
std::string Duration(double seconds) {
  const auto s = static_cast<long long>(std::ceil(seconds - 1e-6));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600,
                  s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string FormatProgressBar(const ExportProgress& progress, double elapsed) {
  const double share =
      progress.total == 0
          ? 0
          : std::min(1.0, static_cast<double>(progress.done) /
                              static_cast<double>(progress.total));
  const auto filled = static_cast<int>(share * kBarWidth);
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  char text[96];
  std::snprintf(text, sizeof text, "] %3d%%  %llu facets  ",
                static_cast<int>(share * 100),
                static_cast<unsigned long long>(progress.facets));
  line += text;
  // The time left at the pace so far; unknown before the first piece.
  if (progress.done == 0 || share == 0) {
    line += "-:-- left";
  } else {
    line += Duration(elapsed * (1 - share) / share);
    line += " left";
  }
  return line;
}

ProgressBar::ProgressBar(int fd, Clock::time_point start)
    : fd_(fd), start_(start), next_(start + kDelay) {}

bool ProgressBar::Update(const ExportProgress& progress,
                         Clock::time_point now) {
  // The last call, with everything done, leaves the bar to be erased.
  if (now < next_ || progress.done >= progress.total) return true;
  next_ = now + kInterval;
  const std::string line = FormatProgressBar(
      progress, std::chrono::duration<double>(now - start_).count());
  // Padded over the longer line it replaces.
  std::string text(1, '\r');
  text += line;
  if (line.size() < drawn_) text.append(drawn_ - line.size(), ' ');
  Put(text);
  drawn_ = std::max(drawn_, line.size());
  return true;
}

void ProgressBar::Erase() {
  if (drawn_ == 0) return;
  std::string text(drawn_ + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  Put(text);
  drawn_ = 0;
}

void ProgressBar::Put(const std::string& text) const {
  // A terminal that fails to take the bar loses the bar, nothing else.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace dorvik::program
