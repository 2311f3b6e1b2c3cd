// The dorvik program as built: the built-in record has no closing height, so
// the program says why and makes no file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/stl_file.h"

namespace dorvik {
namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const testing::ScratchDir& dir) {
  const std::string out = dir / "stdout.txt";
  const std::string err = dir / "stderr.txt";
  const int status = testing::InChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 126;
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    execl(DORVIK_PROGRAM, "dorvik", "--ignored-argument", nullptr);
    return 127;
  });
  const auto o = testing::ReadBytes(out);
  const auto e = testing::ReadBytes(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return {status, std::string(o.begin(), o.end()),
          std::string(e.begin(), e.end())};
}

TEST(ProgramTest, BuiltInRecordIsRefusedWithAMessage) {
  testing::ScratchDir dir;
  const ProgramRun run = RunProgram(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvik: height <= 0\n");
  EXPECT_TRUE(dir.Names().empty());
}

TEST(ProgramTest, ExistingOutputIsLeftAlone) {
  testing::ScratchDir dir;
  testing::WriteText(dir / "out.stl", "keep me");
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (dir / "out.stl").c_str(), times, 0);
  const ProgramRun run = RunProgram(dir);
  EXPECT_EQ(run.status, 1);
  const auto bytes = testing::ReadBytes(dir / "out.stl");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
  EXPECT_EQ(testing::ModifiedNs(dir / "out.stl"), 1000000000LL * 1000000000LL);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
}

}  // namespace
}  // namespace dorvik
