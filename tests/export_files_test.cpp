// An export of several files: each the file ExportSTL makes, and none in
// its destination's place until all are complete.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "stl/export.h"
#include "stl/export_detail.h"
#include "tests/support/stl_file.h"
#include "threemf/export_3mf.h"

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

// Exports of two kinds into one batch: nothing is put in place until the
// batch commits, a batch dropped uncommitted leaves both destinations as
// they were and nothing beside them, and the files committed are those
// each export writes alone. Simplified, the package is written by
// Write3MF.
TEST_F(ExportFilesTest, ABatchPutsExportsOfTwoKindsInPlaceTogether) {
  for (const std::optional<double> simplify :
       {std::optional<double>(), {0.05}}) {
    SCOPED_TRACE(simplify.has_value());
    SetUp();
    ExportOptions options{.progress = nullptr, .simplify = simplify};
    ScratchDir alone;
    ASSERT_TRUE(ExportSTL(ball, 12, alone / "a.stl", options).ok());
    ASSERT_TRUE(Export3MF({{"box", box}}, 12, alone / "b.3mf", options).ok());
    const auto leave = [&](ExportBatch& batch) {
      options.batch = &batch;
      EXPECT_TRUE(ExportSTL(ball, 12, first, options).ok());
      EXPECT_TRUE(Export3MF({{"box", box}}, 12, second, options).ok());
      options.batch = nullptr;
      EXPECT_EQ(Text(first), "the first file");
      EXPECT_EQ(Text(second), "the second file");
    };
    {
      ExportBatch dropped;
      leave(dropped);
    }
    ExpectBothAsTheyWere();
    ExportBatch batch;
    leave(batch);
    ASSERT_EQ(batch.Commit(), std::nullopt);
    EXPECT_EQ(ReadBytes(first), ReadBytes(alone / "a.stl"));
    EXPECT_EQ(ReadBytes(second), ReadBytes(alone / "b.3mf"));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.stl", "b.stl"}));
  }
}

// Where the second file is written in place (it has another hard link),
// the space its copy needs is reserved before the first is renamed: on a
// file system that has room for both new files but not for that copy too,
// both stay as they were and nothing is left beside them; with room, both
// are replaced, the second in place. The file system is a tmpfs of the
// child's own mount namespace, just large enough.
TEST(ExportFilesSpaceTest, NoFileIsReplacedWhenAnotherCannotBe) {
  const Solid shell = Sphere(1);
  const Solid lid = RoundedBox({2, 3, 1}, 0.25).value;
  const ExportOptions options{.progress = nullptr};
  ScratchDir made;
  ASSERT_TRUE(ExportSTLFiles({{shell, made / "s.stl"}, {lid, made / "l.stl"}},
                             60, options)
                  .ok());
  const std::vector<std::uint8_t> new_shell = ReadBytes(made / "s.stl");
  const std::vector<std::uint8_t> new_lid = ReadBytes(made / "l.stl");
  const std::size_t page = 4096;
  const auto pages = [&](std::size_t bytes) {
    return (bytes + page - 1) / page;
  };
  // Both temporaries and both old files (a page each) fit; the lid's copy
  // in place needs as many pages again, and gets half of them.
  const std::size_t tight =
      pages(new_shell.size()) + pages(new_lid.size()) * 3 / 2 + 2;
  const std::size_t roomy = tight + pages(new_lid.size()) + 2;
  for (const std::size_t size : {tight, roomy}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string s = dir / "s.stl";
    const std::string l = dir / "l.stl";
    const int status = testing::InChild([&] {
      alarm(60);
      const std::string mount_options = "size=" + std::to_string(size * page);
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", dir.path().c_str(), "tmpfs", 0,
                mount_options.c_str()) != 0) {
        return 77;
      }
      WriteText(s, "the previous shell");
      WriteText(l, "the previous lid");
      if (link(l.c_str(), (dir / "other.stl").c_str()) != 0) return 77;
      const auto r = ExportSTLFiles({{shell, s}, {lid, l}}, 60, options);
      const std::vector<std::string> names = {"l.stl", "other.stl", "s.stl"};
      if (dir.Names() != names) return 1;
      if (size == roomy) {
        if (!r.ok()) {
          std::fprintf(stderr, "%s\n", r.error->Text().c_str());
          return 2;
        }
        return ReadBytes(s) == new_shell && ReadBytes(l) == new_lid &&
                       ReadBytes(dir / "other.stl") == new_lid
                   ? 0
                   : 3;
      }
      if (r.ok() ||
          r.error->Text() != "write " + l + ": no space left on device") {
        std::fprintf(stderr, "%s\n", r.ok() ? "ok" : r.error->Text().c_str());
        return 4;
      }
      return Text(s) == "the previous shell" && Text(l) == "the previous lid"
                 ? 0
                 : 5;
    });
    ASSERT_NE(status, 77) << "cannot mount a tmpfs in a mount namespace";
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace dorvik
