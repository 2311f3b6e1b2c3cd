// export_bench removes only what it made: the file it exports over is
// replaced as the program replaces it, and without --out its files live
// and die in a directory of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

TEST(ExportBenchTest, RemovesNothingItDidNotMake) {
  testing::ScratchDir dir;
  testing::WriteText(dir / "keep.stl", "the previous file");
  testing::WriteText(dir / "keep.stl.floor", "a neighbour");
  testing::RunOptions options;
  options.dir = dir.path();
  const testing::ProgramRun over = testing::RunProgram(
      DORVIK_EXPORT_BENCH, {"--cells", "20", "--out", "keep.stl"}, options);
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_NE(over.out.find("\"cells\": 20,"), std::string::npos) << over.out;
  EXPECT_GT(testing::ReadStl(dir / "keep.stl").records.size(), 0u);
  const auto neighbour = testing::ReadBytes(dir / "keep.stl.floor");
  EXPECT_EQ(std::string(neighbour.begin(), neighbour.end()), "a neighbour");
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"keep.stl", "keep.stl.floor"}));

  testing::ScratchDir empty;
  options.dir = empty.path();
  const testing::ProgramRun own = testing::RunProgram(
      DORVIK_EXPORT_BENCH, {"--cells", "20", "--corner-radius", "1"}, options);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(empty.Names().empty());

  // The box options are the program's.
  const testing::ProgramRun bad =
      testing::RunProgram(DORVIK_EXPORT_BENCH, {"--wall", "thick"}, options);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "export_bench: --wall: not a number: 'thick'\n");
}

}  // namespace
}  // namespace dorvik
