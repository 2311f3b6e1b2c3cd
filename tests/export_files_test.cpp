// An export of several files: each the file ExportSTL makes, and none in
// its destination's place until all are complete.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "stl/export.h"
#include "stl/export_detail.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteText;

std::string Text(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Two destinations with old contents, to be replaced together or not at
// all.
class ExportFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(first, "the first file");
    WriteText(second, "the second file");
  }

  void ExpectBothAsTheyWere() {
    EXPECT_EQ(Text(first), "the first file");
    EXPECT_EQ(Text(second), "the second file");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.stl", "b.stl"}));
  }

  ScratchDir dir;
  const std::string first = dir / "a.stl";
  const std::string second = dir / "b.stl";
  const Solid ball = Sphere(1);
  const Solid box = RoundedBox({2, 3, 1}, 0.25).value;
};

TEST_F(ExportFilesTest, EachFileIsTheOneExportSTLWrites) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const ExportOptions options{.threads = threads, .progress = nullptr};
    const auto r = ExportSTLFiles({{ball, first}, {box, second}}, 12, options);
    ASSERT_TRUE(r.ok()) << r.error->Text();
    ASSERT_EQ(r.value.size(), 2u);

    ScratchDir alone;
    const auto a = ExportSTL(ball, 12, alone / "a.stl", options);
    const auto b = ExportSTL(box, 12, alone / "b.stl", options);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(ReadBytes(first), ReadBytes(alone / "a.stl"));
    EXPECT_EQ(ReadBytes(second), ReadBytes(alone / "b.stl"));
    EXPECT_EQ(r.value[0].facets, a.value.facets);
    EXPECT_EQ(r.value[0].bytes, a.value.bytes);
    EXPECT_EQ(r.value[1].facets, b.value.facets);
    EXPECT_EQ(r.value[1].bytes, b.value.bytes);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.stl", "b.stl"}));
  }
}

// Whichever part fails, at whichever step before the renames, neither
// destination changes and no temporary is left.
TEST_F(ExportFilesTest, AFailureBeforeTheRenamesLeavesBothAsTheyWere) {
  const Solid empty =
      FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [](const Vec3&) { return 1.0; });
  const Solid flat =
      FieldSolid({{0, 0, 0}, {0, 0, 0}}, [](const Vec3& p) { return p.x; });
  struct Case {
    const char* name;
    std::vector<ExportPart> parts;
    std::string error;
  };
  const std::string missing = dir / "no/such/dir.stl";
  const Case cases[] = {
      {"the second cannot be opened",
       {{ball, first}, {box, missing}},
       "open " + missing + ": no such file or directory"},
      {"the first cannot be opened",
       {{ball, missing}, {box, second}},
       "open " + missing + ": no such file or directory"},
      {"the second is empty",
       {{ball, first}, {empty, second}},
       "export " + second + ": the part is empty"},
      {"the second has no grid",
       {{ball, first}, {flat, second}},
       "export " + second +
           ": the solid's bounding box has no positive finite extent"},
      {"a path given twice",
       {{ball, first}, {box, first}},
       "export " + first + ": given twice"},
      {"a file given by two names",
       {{ball, first}, {box, dir.path() + "/./a.stl"}},
       "export " + dir.path() + "/./a.stl: given twice"},
  };
  // Simplified parts are meshed whole before their files are written.
  for (const std::optional<double> simplify :
       {std::optional<double>(), {0.05}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(simplify.has_value());
      const auto r = ExportSTLFiles(
          c.parts, 12,
          {.progress = nullptr, .refuse_empty = true, .simplify = simplify});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->Text(), c.error);
      ExpectBothAsTheyWere();
    }
  }
}

// The renames come last, one after the other: a failed first leaves both
// as they were; a failed second leaves the first replaced, and only the
// second as it was.
TEST_F(ExportFilesTest, RenamesComeLastInOrder) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    SetUp();
    int renames = 0;
    std::vector<std::string> steps;
    stl_internal::ExportHooks hooks;
    hooks.fail = [&](const std::string& step) {
      steps.push_back(step);
      return step == "rename" && ++renames == failing ? EIO : 0;
    };
    const auto r = stl_internal::ExportFiles({{ball, first}, {box, second}}, 12,
                                             {.progress = nullptr}, hooks);
    ASSERT_FALSE(r.ok());
    // Both headers are patched before either file is renamed.
    EXPECT_EQ(steps[0], "seek");
    EXPECT_EQ(steps[1], "seek");
    EXPECT_EQ(steps[2], "rename");
    if (failing == 1) {
      EXPECT_EQ(r.error->Text(), "rename " + first + ": input/output error");
      ExpectBothAsTheyWere();
    } else {
      EXPECT_EQ(r.error->Text(), "rename " + second + ": input/output error");
      EXPECT_NE(Text(first), "the first file");
      EXPECT_EQ(Text(second), "the second file");
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.stl", "b.stl"}));
    }
  }
}

}  // namespace
}  // namespace dorvik
