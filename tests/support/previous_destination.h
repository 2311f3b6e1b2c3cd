// A fixture for exports that must fail without a trace: a destination with
// old content and an old modification time, so that any write to it, or
// any file left beside it, would show.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/stl_file.h"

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

/// The user and group "nobody", whom permission bits refuse what they
/// never refuse root.
constexpr uid_t kNobody = 65534;

/// Runs `body` in a child process as "nobody" when the tests run as root
/// (see InChild); 77 when the child cannot become "nobody".
inline int AsNobody(const std::function<int()>& body) {
  return InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                           setuid(kNobody) != 0)) {
      return 77;
    }
    return body();
  });
}

}  // namespace dorvik::testing
