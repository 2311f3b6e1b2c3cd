// The progress bar's line, and when it is drawn and erased.
#include "dorvik/progress_bar.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dorvik::program {
namespace {

TEST(ProgressBarTest, Line) {
  EXPECT_EQ(FormatProgressBar({0, 100, 0}, 0.5),
            "[........................]   0%  0 facets  -:-- left");
  // A quarter done fills 6 of the 24 cells; 3 s for 25 units leaves 3 * 75 / 25 = 9 s for the
  // other 75.
  EXPECT_EQ(FormatProgressBar({25, 100, 12345}, 3),
            "[######..................]  25%  12345 facets  0:09 left");
  EXPECT_EQ(FormatProgressBar({1, 3, 7}, 100),
            "[########................]  33%  7 facets  3:20 left");
  // 999 units at 4 s each are 3996 s, so the time gains an hours field: 1:06:36.
  EXPECT_EQ(FormatProgressBar({1, 1000, 7}, 4),
            "[........................]   0%  7 facets  1:06:36 left");
  EXPECT_EQ(FormatProgressBar({100, 100, 818812}, 9),
            "[########################] 100%  818812 facets  0:00 left");
  // A total of zero must not be divided by: it reads as 0% with the time unknown.
  EXPECT_EQ(FormatProgressBar({0, 0, 0}, 1),
            "[........................]   0%  0 facets  -:-- left");
}

class ProgressBarDrawTest : public ::testing::Test {
 protected:
  // Both pipe ends stay open in this process, so a blocking read in Drawn() would hang once the
  // pipe is empty; non-blocking, it returns -1 and ends the loop.
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Drawn() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ProgressBarDrawTest, DrawsAfterASecondAFewTimesASecond) {
  using std::chrono::milliseconds;
  // Every time is passed in, so the test never sleeps.
  const ProgressBar::Clock::time_point t0{};
  ProgressBar bar(fds_[1], t0);
  // A short export draws nothing, and erases nothing.
  EXPECT_TRUE(bar.Update({10, 100, 5}, t0 + milliseconds(999)));
  EXPECT_EQ(Drawn(), "");
  EXPECT_TRUE(bar.Update({50, 100, 25}, t0 + milliseconds(1000)));
  EXPECT_EQ(Drawn(), "\r[############............]  50%  25 facets  0:01 left");
  EXPECT_TRUE(bar.Update({60, 100, 30}, t0 + milliseconds(1100)));
  EXPECT_EQ(Drawn(), "");
  // 200 ms after the last drawing is enough, where 100 ms was not. The 0.4 s left shows as 0:01.
  EXPECT_TRUE(bar.Update({75, 100, 1000000}, t0 + milliseconds(1200)));
  EXPECT_EQ(Drawn(),
            "\r[##################......]  75%  1000000 facets  0:01 left");
  // A shorter line is padded over the longer one.
  EXPECT_TRUE(bar.Update({80, 100, 9}, t0 + milliseconds(1400)));
  const std::string line =
      "[###################.....]  80%  9 facets  0:01 left";
  std::string padded(1, '\r');
  padded += line;
  // "1000000" has six digits more than "9".
  padded.append(6, ' ');
  EXPECT_EQ(Drawn(), padded);
  // The last call, all done, does not draw; the end erases.
  EXPECT_TRUE(bar.Update({100, 100, 10}, t0 + milliseconds(5000)));
  EXPECT_EQ(Drawn(), "");
  bar.Erase();
  // Two carriage returns around line.size() + 6 blanks, which cover the padded width, not just the
  // last text.
  std::string erased(line.size() + 8, ' ');
  erased.front() = '\r';
  erased.back() = '\r';
  EXPECT_EQ(Drawn(), erased);
  // With nothing left on the line, a second erase writes nothing.
  bar.Erase();
  EXPECT_EQ(Drawn(), "");
}

}  // namespace
}  // namespace dorvik::program
