// The file is the same, byte for byte, on every build: debug or release,
// for any processor, and whatever number of threads meshes it. CI runs this
// test in the debug build and in a release build for the native processor
// as well; its hash was taken from the release build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "objects/box.h"
#include "stl/export.h"
#include "support/box_examples.h"
#include "support/stl_file.h"

namespace dorvik {
namespace {

// 64-bit FNV-1a.
std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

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
    EXPECT_EQ(bytes.size(), 40940684u) << threads << " threads";
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(bytes)));
    EXPECT_STREQ(hash, "429c393d07675377") << threads << " threads";
  }
}

}  // namespace
}  // namespace dorvik
