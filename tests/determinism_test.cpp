// The file is the same, byte for byte, on every build: debug or release,
// for any processor, and whatever number of threads meshes it. CI runs this
// test in the debug build and in a release build for the native processor
// as well; its hash was taken from the release build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/fnv1a.h"
#include "tests/support/stl_file.h"
#include "threemf/export_3mf.h"
#include "threemf/export_3mf_detail.h"

namespace dorvik {
namespace {

TEST(DeterminismTest, ExampleShellHasTheSameBytesOnEveryBuild) {
  const Result<Solid> shell = BottomBox3D(testing::ExampleParams());
  ASSERT_TRUE(shell.ok());
  testing::ScratchDir dir;
  for (unsigned threads : {1u, 0u}) {
    const std::string path = dir / "out.stl";
    const auto r = ExportSTL(shell.value, 300, path,
                             {.threads = threads, .progress = nullptr});
    ASSERT_TRUE(r.ok()) << r.error->Text();
    const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
    EXPECT_EQ(bytes.size(), testing::kExampleShellBytes)
        << threads << " threads";
    EXPECT_EQ(testing::Fnv1aText(bytes), testing::kExampleShellHash)
        << threads << " threads";
  }
}

// The same shell as a 3MF package, its facets kept from the first pass or
// meshed again in the second, on one thread and on all.
TEST(DeterminismTest, ExampleShellPackageHasTheSameBytesOnEveryBuild) {
  const Result<Solid> shell = BottomBox3D(testing::ExampleParams());
  ASSERT_TRUE(shell.ok());
  testing::ScratchDir dir;
  const struct {
    unsigned threads;
    std::size_t hold_budget;
  } runs[] = {{1, threemf_internal::Export3MFHooks{}.hold_budget}, {0, 0}};
  for (const auto& run : runs) {
    const std::string path = dir / "out.3mf";
    const auto r = threemf_internal::Export3MF(
        {{"shell", shell.value}}, 300, path,
        {.threads = run.threads, .progress = nullptr},
        {.hold_budget = run.hold_budget});
    ASSERT_TRUE(r.ok()) << r.error->Text();
    EXPECT_EQ(testing::Fnv1aText(testing::ReadBytes(path)), "07928f3fbb9955cf")
        << run.threads << " threads, hold budget " << run.hold_budget;
  }
}

// The simplified export of the tapered shell, as an STL file and as a 3MF
// package: the same simplification on every build and for any threads.
TEST(DeterminismTest, SimplifiedExportsAreTheSameOnEveryBuild) {
  BoxParams p = testing::ExampleParams();
  p.Taper = 0.1;
  const Result<Solid> shell = BottomBox3D(p);
  ASSERT_TRUE(shell.ok());
  testing::ScratchDir dir;
  for (unsigned threads : {1u, 3u, 0u}) {
    const ExportOptions options{
        .threads = threads, .progress = nullptr, .simplify = 0.01};
    const auto stl = ExportSTL(shell.value, 100, dir / "out.stl", options);
    ASSERT_TRUE(stl.ok()) << stl.error->Text();
    EXPECT_EQ(stl.value.facets, 1128u) << threads << " threads";
    EXPECT_EQ(testing::Fnv1aText(testing::ReadBytes(dir / "out.stl")),
              "9d717dfd468146a7")
        << threads << " threads";
    const auto package =
        Export3MF({{"shell", shell.value}}, 100, dir / "out.3mf", options);
    ASSERT_TRUE(package.ok()) << package.error->Text();
    EXPECT_EQ(testing::Fnv1aText(testing::ReadBytes(dir / "out.3mf")),
              "d4c9505a3b31a312")
        << threads << " threads";
  }
}

}  // namespace
}  // namespace dorvik
