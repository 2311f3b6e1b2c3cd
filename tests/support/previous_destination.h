// A fixture for exports that must fail without a trace: a destination with
// old content and an old modification time, so that any write to it, or
// any file left beside it, would show.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stl_file.h"

namespace dorvik::testing {

class PreviousDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dest, "the previous file");
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, dest.c_str(), times, 0);
  }

  /// Expects the destination as it was, alone in its directory.
  void ExpectUntouched() {
    const auto bytes = ReadBytes(dest);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the previous file");
    EXPECT_EQ(ModifiedNs(dest), 1000000000LL * 1000000000LL);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
  }

  ScratchDir dir;
  std::string dest = dir / "out.stl";
};

}  // namespace dorvik::testing
