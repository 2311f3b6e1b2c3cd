// The dorvik program as a user runs it: options, parameter files, the
// refusals, the empty part, signals and failed writes. Each run is a child
// process in a scratch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "dorvik/settings.h"
#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/fnv1a.h"
#include "tests/support/package_reader.h"
#include "tests/support/previous_destination.h"
#include "tests/support/program_run.h"
#include "tests/support/stl_file.h"
#include "threemf/export_3mf.h"

namespace dorvik {
namespace {

using testing::ProgramRun;
using testing::RunOptions;
using Args = std::vector<std::string>;

// Ends with a slash, so a file name is appended directly. The child runs in a scratch directory,
// where a path relative to the build or source tree would not be found.
const std::string kExamples = DORVIK_SOURCE_DIR "/examples/params/";

// The worked example's options.
const Args kWorkedExample = {
    "--bottom-top-ratio", "0.5", "--corner-radius", "2",
    "--closing-height",   "10",  "--margin",        "0.5"};

// Runs the program in the scratch directory, so that relative names such as out.stl, in the
// arguments as in the messages, mean files there. Tests pass options only for a signal, a size
// limit or a closed output.
ProgramRun Dorvik(const testing::ScratchDir& dir, const Args& args,
                  RunOptions options = {}) {
  // Replaces whatever directory the caller set; options is a copy, so one RunOptions can serve
  // several runs.
  options.dir = dir.path();
  return testing::RunProgram(DORVIK_PROGRAM, args, options);
}

// Puts b after a and leaves the caller's list as it was, since a is a copy. The order matters: a
// later option wins over an earlier one, so b holds what a test changes.
Args Joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The built-in record has no closing height that the box model accepts, so a bare run ends with
// status 1, not the 2 of a bad command line. The empty output shows that the refusal comes before
// the progress line, and the empty directory that not even a temporary file stays.
TEST(ProgramTest, WithoutArgumentsRefusesTheBuiltInRecord) {
  testing::ScratchDir dir;
  const ProgramRun run = Dorvik(dir, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvik: height <= 0\n");
  EXPECT_TRUE(dir.Names().empty());
}

using ProgramFailureTest = testing::PreviousDestinationTest;

// The same bare run, now where an earlier out.stl stands: the refusal must neither truncate nor
// replace it. The fixture supplies dir and the check.
TEST_F(ProgramFailureTest, WithoutArgumentsLeavesAnExistingFile) {
  const ProgramRun run = Dorvik(dir, {});
  EXPECT_EQ(run.status, 1);
  ExpectUntouched();
}

// The worked example by options and by its parameter file: the bytes of the
// example shell exported through the library (DeterminismTest's hash).
TEST(ProgramTest, WorkedExampleByOptionsAndByFile) {
  // The first way leaves out --size, --wall and --cells, so it also pins their built-in values.
  // The third must override each value of the small box that differs from the example; its empty
  // --text is a real value, not a missing one as in "--wall=".
  const Args ways[] = {
      kWorkedExample,
      {"--params", kExamples + "worked-example.toml"},
      // A file of other values, then the options that make the example.
      Joined({"--params", kExamples + "small-box.toml", "--size", "100,100,100",
              "--wall", "3", "--cells", "300", "--text", ""},
             kWorkedExample),
  };
  for (const Args& args : ways) {
    // A new directory for each way, so that the list of names below proves this run wrote out.stl
    // and left no temporary file, rather than finding the file of the way before.
    testing::ScratchDir dir;
    const ProgramRun run = Dorvik(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The resolution shrinks as the cells grow: the same box prints 2.65 at 40 cells elsewhere in
    // these tests, 2.65 x 40 = 106, and 106 / 300 = 0.353, shown as 0.35.
    EXPECT_EQ(run.out, "rendering out.stl (300x300x300, resolution 0.35)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testing::Fnv1aText(testing::ReadBytes(dir / "out.stl")),
              testing::kExampleShellHash)
        << args[0] << " " << args[1];
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
  }
}

// The format follows the output's name, and --format overrides it.
TEST(ProgramTest, FormatFollowsTheNameOrTheOption) {
  // Only the last extension counts, so box.3mf.stl is an STL file, and its case does not, so
  // BOX.3MF is a package. An unknown extension such as .bin needs --format to become one.
  const struct {
    Args args;
    std::string file;
    bool package;
  } cases[] = {
      {{"-o", "box.3mf"}, "box.3mf", true},
      {{"-o", "BOX.3MF"}, "BOX.3MF", true},
      {{"--format", "3mf", "-o", "box.bin"}, "box.bin", true},
      {{"--format", "stl", "-o", "box.3mf"}, "box.3mf", false},
      {{"-o", "box.3mf.stl"}, "box.3mf.stl", false},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const ProgramRun run =
        Dorvik(dir, Joined(Joined(kWorkedExample, {"--cells", "40"}), c.args));
    // Stops the test here, as there may be no file to read after a failed run.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = testing::ReadBytes(dir / c.file);
    // Guards the indexing below; an empty file would otherwise be read past its end.
    ASSERT_GE(bytes.size(), 4u);
    // A zip archive starts with "PK\3\4".
    EXPECT_EQ(bytes[0] == 'P' && bytes[1] == 'K', c.package) << c.file;
    // The rest holds for packages alone. Their progress line also names the object, "box.3mf:
    // shell", where an STL line has just the file.
    if (!c.package) continue;
    EXPECT_EQ(run.out,
              "rendering " + c.file + ": shell (40x40x40, resolution 2.65)\n");
    const testing::PackageReport report = testing::Read3mf(dir / c.file);
    EXPECT_TRUE(report.problems.empty()) << report.text;
    // Must stop on a wrong count, since objects[0] is read next.
    ASSERT_EQ(report.objects.size(), 1u);
    EXPECT_EQ(report.objects[0].name, "shell");
    EXPECT_EQ(report.unit, "millimeter");
  }
}

// With a 3MF output, --lid names the package itself, which then holds the
// lid as its second object, beside the shell.
TEST(ProgramTest, ThePackageHoldsTheLid) {
  testing::ScratchDir dir;
  // Giving --lid the path of --output is right for a package only: for two STL files the same pair
  // is refused, and so is a package with a lid path of its own.
  const ProgramRun run = Dorvik(
      dir, Joined(kWorkedExample,
                  {"--cells", "40", "-o", "kit.3mf", "--lid", "kit.3mf"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"kit.3mf"});
  const testing::PackageReport report = testing::Read3mf(dir / "kit.3mf");
  EXPECT_TRUE(report.problems.empty()) << report.text;
  // The order is part of the check: the shell comes first and the lid second, and both indexes
  // below rely on the count.
  ASSERT_EQ(report.objects.size(), 2u);
  EXPECT_EQ(report.objects[0].name, "shell");
  EXPECT_EQ(report.objects[1].name, "lid");
  EXPECT_EQ(report.items.size(), 2u);
}

// Each file in the format its own name says, whatever the other's: a kit
// in two files of two formats, each holding its one part.
TEST(ProgramTest, EachFileInItsOwnFormat) {
  testing::ScratchDir dir;
  const Args kit = Joined(kWorkedExample, {"--cells", "30"});
  ASSERT_EQ(Dorvik(dir, Joined(kit, {"-o", "b.stl", "--lid", "l.stl"})).status,
            0);
  const auto stl_shell = testing::ReadBytes(dir / "b.stl");
  const auto stl_lid = testing::ReadBytes(dir / "l.stl");
  struct Case {
    Args args;
    const char* package;
    const char* object;
    const char* stl;
    const std::vector<std::uint8_t>* stl_bytes;
  };
  for (const Case& c : {
           Case{{"-o", "b.stl", "--lid", "l.3mf"},
                "l.3mf",
                "lid",
                "b.stl",
                &stl_shell},
           Case{{"-o", "b.3mf", "--lid", "l.stl"},
                "b.3mf",
                "shell",
                "l.stl",
                &stl_lid},
       }) {
    SCOPED_TRACE(c.package);
    const ProgramRun run = Dorvik(dir, Joined(kit, c.args));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::ReadBytes(dir / c.stl), *c.stl_bytes);
    const testing::PackageReport report = testing::Read3mf(dir / c.package);
    EXPECT_TRUE(report.problems.empty()) << report.text;
    ASSERT_EQ(report.objects.size(), 1u);
    EXPECT_EQ(report.objects[0].name, c.object);
  }
}

// Every example, printed, prints the same again and makes the same files,
// byte for byte, as the example itself.
TEST(ProgramTest, EveryExampleSavesWhole) {
  testing::ScratchDir dir;
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    const std::string example = entry.path().string();
    SCOPED_TRACE(example);
    ++examples;
    const ProgramRun printed =
        Dorvik(dir, {"--params", example, "--print-params"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    testing::WriteText(dir / "printed.toml", printed.out);
    EXPECT_EQ(Dorvik(dir, {"--params", "printed.toml", "--print-params"}).out,
              printed.out);
    // The lid, when it makes one, beside the output as STEM-lid.stl.
    const Args small = {"--cells", "40", "--quiet"};
    ASSERT_EQ(
        Dorvik(dir, Joined({"--params", example, "-o", "a.stl"}, small)).status,
        0);
    ASSERT_EQ(
        Dorvik(dir, Joined({"--params", "printed.toml", "-o", "b.stl"}, small))
            .status,
        0);
    EXPECT_EQ(testing::ReadBytes(dir / "a.stl"),
              testing::ReadBytes(dir / "b.stl"));
    const bool lid = std::filesystem::exists(dir / "a-lid.stl");
    EXPECT_EQ(lid, printed.out.find("lid = true\n") != std::string::npos);
    if (lid) {
      EXPECT_EQ(testing::ReadBytes(dir / "a-lid.stl"),
                testing::ReadBytes(dir / "b-lid.stl"));
    }
    for (const char* name : {"a.stl", "b.stl", "a-lid.stl", "b-lid.stl"}) {
      std::filesystem::remove(dir / name);
    }
  }
  EXPECT_EQ(examples, 6);
}

// The lid beside an output that no --lid names: "-lid" after the stem.
TEST(ProgramTest, TheLidBesideTheOutput) {
  struct Case {
    const char* output;
    const char* lid;
  };
  for (const Case& c :
       {Case{"kit.stl", "kit-lid.stl"},
        Case{"a/b.c/kit.STL", "a/b.c/kit-lid.STL"}, Case{"kit", "kit-lid"},
        Case{"a.b/kit", "a.b/kit-lid"}, Case{".hidden", ".hidden-lid"},
        Case{"kit.tar.stl", "kit.tar-lid.stl"}, Case{"/dev/stdout", ""},
        Case{"/proc/self/fd/1", ""}, Case{"dir/", ""}, Case{"..", ""},
        Case{"a/.", ""}}) {
    EXPECT_EQ(program::LidBeside(c.output), c.lid) << c.output;
  }
}

// The design is saved whole: the file --print-params writes makes the same
// files as the command line it came from, the lid beside the output or in
// its package where no --lid says otherwise; and that file printed again
// is the same file.
TEST(ProgramTest, APrintedDesignMakesTheSameFiles) {
  testing::ScratchDir dir;
  const Args kit = {"--lid",
                    "lid.stl",
                    "--bottom-top-ratio",
                    "0.2",
                    "--corner-radius",
                    "2",
                    "--closing-height",
                    "8",
                    "--clearance",
                    "0.2",
                    "--nozzle",
                    "0.6",
                    "--cells",
                    "40",
                    "--label",
                    "M3",
                    "--wall-label",
                    "left:Nuts",
                    "--label-at",
                    "40,50",
                    "--label-size",
                    "9",
                    "--label-depth",
                    "1",
                    "--opening",
                    "front:20,8,12x11r1",
                    "--opening",
                    "back:50,30,d8",
                    "--post",
                    "80,80,6,6,2.5"};
  const ProgramRun printed = Dorvik(dir, Joined(kit, {"--print-params"}));
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("lid = true\n"), std::string::npos);
  EXPECT_NE(printed.out.find("nozzle = 0.6\n"), std::string::npos);
  EXPECT_NE(printed.out.find("label = \"M3\"\nwall_label = \"left:Nuts\"\n"
                             "label_depth = 1\nlabel_size = 9\nlabel_x = 40\n"
                             "label_y = 50\n"),
            std::string::npos)
      << printed.out;
  EXPECT_EQ(printed.out.find("hollow"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("\n[[opening]]\nface = \"back\"\nx = 50\ny = 30\n"
                             "diameter = 8\n"),
            std::string::npos)
      << printed.out;
  EXPECT_NE(printed.out.find("\n[[post]]\nx = 80\ny = 80\nheight = 6\n"
                             "diameter = 6\nhole = 2.5\n"),
            std::string::npos)
      << printed.out;
  testing::WriteText(dir / "kit.toml", printed.out);
  EXPECT_EQ(Dorvik(dir, {"--params", "kit.toml", "--print-params"}).out,
            printed.out);

  ASSERT_EQ(Dorvik(dir, Joined(kit, {"-o", "cli.stl"})).status, 0);
  ASSERT_EQ(
      Dorvik(dir, Joined(kit, {"-o", "cli.3mf", "--lid", "cli.3mf"})).status,
      0);
  const ProgramRun beside =
      Dorvik(dir, {"--params", "kit.toml", "-o", "f.stl"});
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out,
            "rendering f.stl (40x39x39, resolution 2.67)\n"
            "rendering f-lid.stl (40x40x40, resolution 2.65)\n");
  EXPECT_EQ(testing::ReadBytes(dir / "f.stl"),
            testing::ReadBytes(dir / "cli.stl"));
  EXPECT_EQ(testing::ReadBytes(dir / "f-lid.stl"),
            testing::ReadBytes(dir / "lid.stl"));
  ASSERT_EQ(Dorvik(dir, {"--params", "kit.toml", "-o", "f.3mf"}).status, 0);
  EXPECT_EQ(testing::ReadBytes(dir / "f.3mf"),
            testing::ReadBytes(dir / "cli.3mf"));

  // Where the output has no name to put the lid beside, --lid must say.
  const ProgramRun nameless =
      Dorvik(dir, {"--params", "kit.toml", "-o", "/dev/stdout"});
  EXPECT_EQ(nameless.status, 2);
  EXPECT_EQ(nameless.out, "");
  EXPECT_EQ(nameless.err,
            "dorvik: the design makes a lid, and '/dev/stdout' has no name "
            "to put it beside: give --lid PATH\n");
}

// Every field by option against the same record through the library, at a
// few cells so that the mesh is small.
TEST(ProgramTest, OptionsGiveTheRecordsMesh) {
  // The values of Wall, BottomTopRatio, CornerRadius, Taper, ClosingHeight and Margin all differ,
  // as do the three sides, so an option stored in the wrong field changes the mesh and fails the
  // comparison.
  BoxParams params;
  params.Size = {60, 40, 30};
  params.Wall = 2;
  params.BottomTopRatio = 0.25;
  params.CornerRadius = 3;
  params.Taper = 0.1;
  params.ClosingHeight = 8;
  params.Margin = 0.3;
  testing::ScratchDir dir;
  const std::string api = dir / "api.stl";
  ExportOptions options;
  options.progress = nullptr;
  // The library's file is made first and under another name, so the program cannot overwrite what
  // it is compared with. Cells must be 40 here and in the options below.
  ASSERT_TRUE(ExportSTL(BottomBox3D(params).value, 40, api, options).ok());
  // Uses both spellings of a value, "--wall=2" and "--taper 0.1". The library call leaves its
  // thread count alone while the program gets 3, so equal bytes also mean that the number of
  // threads does not alter the file.
  const ProgramRun run = Dorvik(dir, {"--size",   "60,40,30",
                                      "--wall=2", "--bottom-top-ratio",
                                      "0.25",     "--corner-radius",
                                      "3",        "--taper",
                                      "0.1",      "--closing-height",
                                      "8",        "--margin",
                                      "0.3",      "--cells",
                                      "40",       "--threads",
                                      "3",        "-o",
                                      "mine.stl", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testing::ReadBytes(dir / "mine.stl"), testing::ReadBytes(api));
}

// --print-params writes a file that reads back to the same record, bit for
// bit, whatever the values; the record is not built, so even one the box
// model refuses prints.
TEST(ProgramTest, PrintedParamsReadBack) {
  testing::ScratchDir dir;
  // Holds what a TOML string has to escape or carry unchanged: quotes, a backslash, a line break,
  // a tab, a control character and a letter of two bytes in UTF-8.
  std::string text = "a \"quoted\" \\ text\nover lines\t\x01 é ";
  while (text.size() < 300) text += text;
  // Each number strains the printing in its own way: 0.30000000000000004 needs all 17 digits to
  // stay apart from 0.3, 1e300 and 1e-300 need exponents, and the angle in degrees has to come out
  // in radians. A side of -7 could never be built.
  const ProgramRun first = Dorvik(
      dir, {"--wall", "0.1", "--margin", "1e-300", "--corner-radius", "-0.0",
            "--taper", "5deg", "--size", "1e300,0.3,-7", "--bottom-top-ratio",
            "0.30000000000000004", "--cells", "12345", "--text", text,
            "--simplify", "0.25", "--print-params"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("wall = 0.1\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("margin = 1e-300\n"), std::string::npos);
  // The ".0" matters: in TOML a plain -0 is an integer, which has no negative zero, so the sign
  // would be lost on reading back.
  EXPECT_NE(first.out.find("corner_radius = -0.0\n"), std::string::npos);
  EXPECT_NE(first.out.find("size = [1e+300, 0.3, -7]\n"), std::string::npos);
  // 5deg is 5 x pi / 180 radians. The file holds the converted number, so reading it back repeats
  // no conversion that could round differently.
  EXPECT_NE(first.out.find("taper = 0.08726646259971647\n"), std::string::npos);
  EXPECT_NE(first.out.find("cells = 12345\n"), std::string::npos);
  EXPECT_NE(first.out.find("simplify = 0.25\n"), std::string::npos);
  testing::WriteText(dir / "printed.toml", first.out);
  // Takes every value from the printed file alone. Equal output then also covers what is not
  // searched for above, the long text and the bottom-top ratio among them.
  const ProgramRun again =
      Dorvik(dir, {"--params", "printed.toml", "--print-params"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  // Neither run may leave an out.stl: printing the parameters takes the place of the export.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"printed.toml"});
}

TEST(ProgramTest, HelpAndVersion) {
  testing::ScratchDir dir;
  const ProgramRun help = Dorvik(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::string manual = [] {
    const auto bytes = testing::ReadBytes(DORVIK_SOURCE_DIR "/docs/dorvik.1");
    return std::string(bytes.begin(), bytes.end());
  }();
  const auto readme = testing::ReadBytes(DORVIK_SOURCE_DIR "/README.md");
  const std::string text(readme.begin(), readme.end());
  const auto section = [&text](const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    EXPECT_NE(start, std::string::npos) << from;
    return start == std::string::npos
               ? std::string()
               : text.substr(start, text.find(to, start) - start);
  };
  const std::string making =
      section("\n## Making your own box\n", "\n## What the program says\n");
  const std::string table = section("\n| Option | Key |", "\n\n");
  // Every option in the help, with its default, in the manual page, where
  // a roff minus is "\-", and in the README's section on making a box.
  for (const char* option :
       {"--size X,Y,Z",       "--wall MM",        "--bottom-top-ratio R",
        "--corner-radius MM", "--taper A",        "--closing-height MM",
        "--margin MM",        "--cells N",        "--text TEXT",
        "--params FILE",      "--print-params",   "--threads T",
        "--memory MIB",       "-o,--output PATH", "-q,--quiet",
        "--lid PATH",         "--hollow",         "--clearance MM",
        "--simplify TOL",     "--solid",          "--nozzle MM",
        "--version",          "-h,--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  std::size_t at = 0;
  int options = 0;
  while ((at = help.out.find("\n  -", at)) != std::string::npos) {
    at += 3;
    const std::string names =
        help.out.substr(at, help.out.find_first_of(" \n", at) - at);
    for (std::size_t start = 0; start < names.size();) {
      std::size_t end = names.find(',', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      std::string roff;
      for (const char ch : name) {
        roff += ch == '-' ? "\\-" : std::string(1, ch);
      }
      EXPECT_NE(manual.find("\\fB" + roff + "\\fR"), std::string::npos)
          << names << " is not in docs/dorvik.1";
      EXPECT_NE(making.find('`' + name), std::string::npos)
          << name << " is not in the README's \"Making your own box\"";
      start = end + 1;
    }
    ++options;
  }
  EXPECT_GE(options, 20) << help.out;
  // It fits a terminal of 80 columns.
  for (std::size_t begin = 0; begin < help.out.size();) {
    const std::size_t end = help.out.find('\n', begin);
    const std::string line = help.out.substr(begin, end - begin);
    EXPECT_LE(line.size(), 80u) << line;
    begin = end == std::string::npos ? end : end + 1;
  }

  // Every key of a parameter file, as the help's last paragraph lists
  // them, is in the README's table of options and keys and in the
  // manual's example of a file.
  const std::string list_start = "A parameter file holds the keys ";
  std::string list =
      help.out.substr(help.out.find(list_start) + list_start.size());
  list = list.substr(0, list.find(';'));
  std::replace(list.begin(), list.end(), '\n', ' ');
  std::vector<std::string> keys;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end =
        std::min(list.find(", ", start), list.find(" and ", start));
    if (end == std::string::npos) end = list.size();
    keys.push_back(list.substr(start, end - start));
    start = end + (list.compare(end, 2, ", ") == 0 ? 2 : 5);
  }
  EXPECT_GE(keys.size(), 25u) << list;
  for (const std::string& key : keys) {
    const auto in = [&key](const std::string& where,
                           std::initializer_list<const char*> forms) {
      return std::any_of(forms.begin(), forms.end(), [&](const char* form) {
        std::string pattern = form;
        pattern.replace(pattern.find('K'), 1, key);
        return where.find(pattern) != std::string::npos;
      });
    };
    EXPECT_TRUE(in(table, {"`K`", "`K =", "`[K]`", "`[[K]]`"}))
        << key << " is not in the README's table of options and keys";
    EXPECT_TRUE(in(manual, {"\nK =", "\n[K]", "\n[[K]]"}))
        << key << " is not in docs/dorvik.1's example of a parameter file";
  }

  const ProgramRun version = Dorvik(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dorvik " DORVIK_VERSION "\n");

  // The README's copy of the help is the help, and the manual page's
  // title line names the version.
  const std::string before = "`dorvik --help` says:\n\n```\n";
  const std::size_t start = text.find(before);
  ASSERT_NE(start, std::string::npos) << "no help block in README.md";
  const std::size_t from = start + before.size();
  EXPECT_EQ(text.substr(from, text.find("```\n", from) - from), help.out);
  const std::string title = manual.substr(0, manual.find('\n'));
  EXPECT_EQ(title.rfind(".TH DORVIK 1 ", 0), 0u) << title;
  EXPECT_NE(title.find("\"dorvik " DORVIK_VERSION "\""), std::string::npos)
      << title;
  EXPECT_TRUE(dir.Names().empty());
}

// Here err is the bare message; the test adds "dorvik: " before it and the line break after it.
// Refused, further down, holds the whole line instead.
struct BadCommandLine {
  Args args;
  std::string err;
};

// Each is refused with status 2 and one line, before anything is built or
// written: the worked example's options come first, so that only the bad
// one could stop it.
TEST_F(ProgramFailureTest, BadCommandLinesAreRefused) {
  const BadCommandLine cases[] = {
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"-x"}, "unknown option '-x'"},
      {{"out.stl"}, "unexpected argument 'out.stl'"},
      {{"--wall"}, "--wall: missing value"},
      {{"--wall="}, "--wall: missing value"},
      {{"--wall", "three"}, "--wall: not a number: 'three'"},
      {{"--margin", "0.5mm"}, "--margin: not a number: '0.5mm'"},
      {{"--wall", " 3"}, "--wall: not a number: ' 3'"},
      {{"--wall", "0x10"}, "--wall: not a number: '0x10'"},
      {{"--wall", "nan"}, "--wall: NaN or infinity: 'nan'"},
      {{"--corner-radius", "-inf"}, "--corner-radius: NaN or infinity: '-inf'"},
      {{"--wall", "1e999"}, "--wall: out of range: '1e999'"},
      {{"--taper", "5rad"}, "--taper: not a number: '5rad'"},
      {{"--taper", "fivedeg"}, "--taper: not an angle: 'fivedeg'"},
      {{"--size", "100,100"}, "--size: not three numbers X,Y,Z: '100,100'"},
      {{"--size", "1,2,3,4"}, "--size: not three numbers X,Y,Z: '1,2,3,4'"},
      {{"--size", "1,x,3"}, "--size: not three numbers X,Y,Z: '1,x,3'"},
      {{"--cells", "0"}, "--cells: not a positive integer: '0'"},
      {{"--cells", "-300"}, "--cells: not a positive integer: '-300'"},
      {{"--cells", "300.5"}, "--cells: not a positive integer: '300.5'"},
      {{"--cells", "99999999999999999999"},
       "--cells: not a positive integer: '99999999999999999999'"},
      {{"--threads", "0"}, "--threads: not an integer from 1 to 1024: '0'"},
      {{"--memory", "0"}, "--memory: not an integer from 1 to 1048576: '0'"},
      {{"--quiet=yes"}, "--quiet: takes no value"},
      {{"--format", "obj"}, "--format: not stl or 3mf: 'obj'"},
      {{"--format", "stl", "-o", "kit.3mf", "--lid", "kit.3mf"},
       "--lid: the same path as --output: 'kit.3mf'"},
      {{"--nozzle", "0"}, "--nozzle: not above 0: '0'"},
      {{"--nozzle", "-0.4"}, "--nozzle: not above 0: '-0.4'"},
      {{"--solid=no"}, "--solid: takes no value"},
      {{"--post", "1,2,3"}, "--post: not X,Y,H,D,HOLE: '1,2,3'"},
      {{"--opening", "front:1,2"},
       "--opening: not FACE:X,Y,WxH, FACE:X,Y,WxHrR or FACE:X,Y,dD: "
       "'front:1,2'"},
      {{"--opening", "side:1,2,d3"},
       "--opening: not a face (front, back, left, right, floor or top): "
       "'side'"},
      {{"--format", "STL"}, "--format: not stl or 3mf: 'STL'"},
      {{"-o", ""}, "--output: an empty path"},
      {{"--text", "\xff"}, "--text: not UTF-8 text"},
      {{"--params", "missing.toml"},
       "open missing.toml: no such file or directory"},
      {{"--params", "."}, "read .: is a directory"},
      {{"--lid", ""}, "--lid: an empty path"},
      // No -o: the message names the output as what it is.
      {{"--lid", "out.stl"},
       "--lid: the same path as the default output: 'out.stl'"},
      {{"--lid", "a.stl", "-o", "a.stl"},
       "--lid: the same path as --output: 'a.stl'"},
      {{"--clearance", "0.2mm"}, "--clearance: not a number: '0.2mm'"},
      {{"--clearance", "nan"}, "--clearance: NaN or infinity: 'nan'"},
      {{"--hollow=yes"}, "--hollow: takes no value"},
      {{"--simplify", "-0.01"}, "--simplify: negative: '-0.01'"},
      {{"--simplify", "nan"}, "--simplify: NaN or infinity: 'nan'"},
      {{"--simplify", "inf"}, "--simplify: NaN or infinity: 'inf'"},
      {{"--simplify", "fine"}, "--simplify: not a number: 'fine'"},
      {{"--label-at", "10"}, "--label-at: not two numbers X,Y: '10'"},
      {{"--label-at", "10,y"}, "--label-at: not two numbers X,Y: '10,y'"},
      {{"--label-depth", "0"}, "--label-depth: not above 0: '0'"},
      // Lengths no design takes: 0 as much as a negative one.
      {{"--snap", "0"}, "--snap: not above 0: '0'"},
      {{"--snap", "-1"}, "--snap: not above 0: '-1'"},
      {{"--divider-wall", "0"}, "--divider-wall: not above 0: '0'"},
      {{"--divider-wall", "-2"}, "--divider-wall: not above 0: '-2'"},
      {{"--label-size", "0"}, "--label-size: not above 0: '0'"},
      {{"--label-size", "-5"}, "--label-size: not above 0: '-5'"},
      {{"--label", "\xff"}, "--label: not UTF-8 text"},
      {{"--lid", "lid.stl", "--label", "Bolts \xe4\xb8\xad"},
       "label: the font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "
       "has no character '\xe4\xb8\xad' (U+4E2D)"},
      {{"--lid", "lid.stl", "--label", ""}, "label: the label is empty"},
      {{"--wall-label", "front:"}, "wall_label: the label is empty"},
      {{"--font", "missing.ttf", "--wall-label", "back:Bolts"},
       "wall_label: cannot read the font missing.ttf"},
      {{"--wall-label", "top:Bolts"},
       "wall_label: not FACE:TEXT with FACE front, back, left or right: "
       "'top:Bolts'"},
      // The first error, from left to right.
      {{"--wall", "x", "--margin", "y"}, "--wall: not a number: 'x'"},
      // Raw input quoted: escaped, and cut after 64 characters.
      {{"--cells", "1\n2"}, "--cells: not a positive integer: '1\\n2'"},
      {{"--wa\nll", "3"}, "unknown option '--wa\\nll'"},
      {{"--wall", "\x1b[2J\t\\"}, "--wall: not a number: '\\x1b[2J\\t\\\\'"},
      {{"--params", "no\r\nfile.toml"},
       "open no\\r\\nfile.toml: no such file or directory"},
      {{"-o", "a\nb", "--lid", "a\nb"},
       "--lid: the same path as --output: 'a\\nb'"},
      {{"--format", std::string(100000, 'x')},
       "--format: not stl or 3mf: '" + std::string(64, 'x') + "\u2026'"},
      {{"--" + std::string(100000, 'y')},
       "unknown option '--" + std::string(62, 'y') + "\u2026'"},
      {{"--params", std::string(5000, 'a')},
       "open " + std::string(64, 'a') + "\u2026: file name too long"},
      // The same value means the same as in a file.
      {{"--wall", "1e-400"}, "--wall: out of range: '1e-400'"},
  };
  for (const BadCommandLine& c : cases) {
    const ProgramRun run = Dorvik(dir, Joined(kWorkedExample, c.args));
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, "dorvik: " + c.err + "\n");
  }
  ExpectUntouched();
}

// Whatever value an option is given, a refusal is one line without a raw
// control character, and short: every option of the help, given a value
// of escapes, a line end and 500 characters more.
TEST(ProgramTest, EveryRefusalIsOneShortLine) {
  testing::ScratchDir dir;
  const ProgramRun help = Dorvik(dir, {"--help"});
  const std::string value = "\x1b[31m\n" + std::string(500, 'z');
  int refused = 0;
  for (std::size_t at = 0;
       (at = help.out.find("\n  -", at)) != std::string::npos;) {
    at += 3;
    const std::size_t end = help.out.find('\n', at);
    const std::string line = help.out.substr(at, end - at);
    const std::size_t space = line.find(' ');
    // Options with a value only: "--wall MM", not "--hollow".
    if (space == std::string::npos || line[space + 1] == ' ') continue;
    std::string option = line.substr(0, space);
    option = option.substr(option.rfind(',') + 1);
    const ProgramRun run = Dorvik(
        dir, Joined(kWorkedExample, {"--cells", "10", "-q", option, value}));
    if (run.status == 0) continue;
    ++refused;
    // The kit's warnings of what 10 cells would lose come first, a line
    // each; the refusal is the last line.
    std::string err = run.err;
    while (err.starts_with("dorvik: warning: ")) {
      err.erase(0, err.find('\n') + 1);
    }
    EXPECT_EQ(err.find('\n'), err.size() - 1) << option << run.err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << option << run.err;
    EXPECT_LE(err.size(), 400u) << option << run.err;
  }
  EXPECT_GE(refused, 15);
}

// The library's messages hold the paths as given: the program still says
// one line, and of a long one its two ends, so that the reason stays.
TEST_F(ProgramFailureTest, FailedExportsSayOneShortLine) {
  for (const std::string& path :
       {std::string("no\nsuch/dir/a.stl"),
        "no/such/" + std::string(3000, 'a') + "\n/a.stl"}) {
    const ProgramRun run =
        Dorvik(dir, Joined(kWorkedExample, {"--cells", "20", "-o", path}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_LE(run.err.size(), 400u) << run.err;
    EXPECT_TRUE(run.err.starts_with("dorvik: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(": no such file or directory\n")) << run.err;
  }
  ExpectUntouched();
}

// Holds the content of box.toml and the message without its "dorvik: " prefix; the message itself
// begins with the file's name and the line of the bad key.
struct BadFile {
  std::string text;
  std::string err;
};

// `parts` keys joined by dots.
std::string Dotted(std::size_t parts) {
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) key += ".a";
  return key;
}

TEST_F(ProgramFailureTest, BadParameterFilesAreRefused) {
  const BadFile cases[] = {
      // Nested too deep for the parser's recursion.
      {"[" + Dotted(50000) + "]\n", "box.toml:1: keys nested more than 4 deep"},
      {"[[" + Dotted(50000) + "]]\n",
       "box.toml:1: keys nested more than 4 deep"},
      {"wall = 3\n" + Dotted(200000) + " = 1\n",
       "box.toml:2: keys nested more than 4 deep"},
      {"a = {" + Dotted(200000) + " = 1}\n",
       "box.toml:1: keys nested more than 4 deep"},
      {"[a.a]\na.a.a = 1\n", "box.toml:2: keys nested more than 4 deep"},
      {"wall = 3\n\ncolour = \"red\"\n", "box.toml:3: unknown key 'colour'"},
      {"[box]\nwall = 3\n", "box.toml:1: unknown key 'box'"},
      {"wall = \"thick\"\n", "box.toml:1: wall: not a number"},
      {"margin = nan\n", "box.toml:1: margin: NaN or infinity"},
      {"\nwall = -inf\n", "box.toml:2: wall: NaN or infinity"},
      {"size = [100, 100]\n", "box.toml:1: size: not three numbers [X, Y, Z]"},
      {"size = 100\n", "box.toml:1: size: not three numbers [X, Y, Z]"},
      {"size = [1, 2, \"3\"]\n",
       "box.toml:1: size: not three numbers [X, Y, Z]"},
      {"cells = 0\n", "box.toml:1: cells: not a positive integer"},
      {"cells = 300.0\n", "box.toml:1: cells: not a positive integer"},
      {"taper = \"5 deg\"\n", "box.toml:1: taper: not an angle: '5 deg'"},
      {"text = 3\n", "box.toml:1: text: not a string"},
      {"simplify = -1\n", "box.toml:1: simplify: negative"},
      {"simplify = \"0.1\"\n", "box.toml:1: simplify: not a number"},
      {"lid = 1\n", "box.toml:1: lid: not true or false"},
      {"hollow = \"yes\"\n", "box.toml:1: hollow: not true or false"},
      {"nozzle = 0\n", "box.toml:1: nozzle: not above 0"},
      {"label = 3\n", "box.toml:1: label: not a string"},
      {"label_depth = -1\n", "box.toml:1: label_depth: not above 0"},
      {"snap = 0\n", "box.toml:1: snap: not above 0"},
      {"snap = -0.5\n", "box.toml:1: snap: not above 0"},
      {"divider_wall = 0\n", "box.toml:1: divider_wall: not above 0"},
      {"label_size = -1\n", "box.toml:1: label_size: not above 0"},
      {"label_x = \"middle\"\n", "box.toml:1: label_x: not a number"},
      {"clearance = \"0.2\"\n", "box.toml:1: clearance: not a number"},
      {"opening = 3\n",
       "box.toml:1: opening: not an array of tables, [[opening]]"},
      {"[[opening]]\nface = \"side\"\nx = 1\ny = 1\nwidth = 1\n",
       "box.toml:2: opening 1: face: not one of \"front\", \"back\", "
       "\"left\", \"right\", \"floor\", \"top\""},
      {"[[opening]]\nface = \"top\"\nx = 1\ny = 1\nwidth = 1\nheight = 1\n"
       "[[opening]]\nface = \"top\"\nx = 1\n",
       "box.toml:7: opening 2: no y"},
      {"[[opening]]\nface = \"top\"\nx = 1\ny = 1\ndiameter = 1\n"
       "colour = 2\n",
       "box.toml:6: opening 1: unknown key 'colour'"},
      {"[[opening]]\nface = \"top\"\nx = 1\ny = 1\ndiameter = 1\n"
       "width = 2\n",
       "box.toml:1: opening 1: a diameter, or a width and a height, not both"},
      {"[[opening]]\nface = \"top\"\nx = 1\ny = 1\nwidth = 1\nheight = 1\n"
       "count = [2]\n",
       "box.toml:7: opening 1: count: not two positive integers [A, B]"},
      {"[[opening]]\nface = \"top\"\nx = 1\ny = 1\nwidth = 1\nheight = 1\n"
       "pitch = [2, \"3\"]\n",
       "box.toml:7: opening 1: pitch: not two numbers [A, B]"},
      {"board = 3\n", "box.toml:1: board: not a table, [board]"},
      {"[board]\nthickness = 1\n", "box.toml:1: board: no size"},
      {"[board]\nsize = [1]\n",
       "box.toml:2: board: size: not two numbers [A, B]"},
      {"[board]\nsize = [9, 9]\nthickness = 1\nheight = 1\nx = 0\ny = 0\n"
       "[[board.hole]]\nx = 1\ny = 2\n",
       "box.toml:7: board hole 1: no diameter"},
      {"[board]\nsize = [9, 9]\nthickness = 1\nheight = 1\nx = 0\ny = 0\n"
       "[[board.socket]]\nface = \"left\"\nx = 1\nwidth = 2\nheight = 2\n"
       "depth = 1\n",
       "box.toml:12: board socket 1: unknown key 'depth'"},
      {"[[post]]\nx = 1\n", "box.toml:1: post 1: no y"},
      {"margin = 0.5\nwall = 2\nclearance = 0.2\n",
       "box.toml:3: clearance and margin set the same field: give one of "
       "them"},
      // The parser's errors name the key whose statement holds them.
      {"wall = = 3\n", "box.toml:1: wall: could not determine value type"},
      {"wall = 3\nwall = 4\n",
       "box.toml:2: wall: cannot redefine existing integer 'wall'"},
      {"size = [1,\n 2,\n = ]\n",
       "box.toml:3: size: could not determine value type"},
      {"[a\n",
       "box.toml:1: error while parsing table header: expected ']', saw "
       "'\\n'"},
      // A number too small for a double, as on the command line.
      {"wall = 1e-400\n", "box.toml:1: wall: out of range: '1e-400'"},
      {"size = [1, 1_0e-40_0, 3]\n",
       "box.toml:1: size: out of range: '1_0e-40_0'"},
      {"[[opening]]\nface = \"top\"\nx = -1e-400\n",
       "box.toml:3: opening 1: x: out of range: '-1e-400'"},
      // Raw keys quoted: escaped, and cut after 64 characters.
      {"\"a\\nb\" = 1\n", "box.toml:1: unknown key 'a\\nb'"},
      {std::string(1000000, 'k') + " = 1\n",
       "box.toml:1: unknown key '" + std::string(64, 'k') + "\u2026'"},
  };
  for (const BadFile& c : cases) {
    testing::WriteText(dir / "box.toml", c.text);
    const ProgramRun run =
        Dorvik(dir, Joined(kWorkedExample, {"--params", "box.toml"}));
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, "dorvik: " + c.err + "\n");
  }
  std::filesystem::remove(dir / "box.toml");
  ExpectUntouched();
}

// A parameter file that is not a regular file is refused unopened, input
// without end is cut off at 1 MiB, and the wait for standard input ends at
// a signal; each under an alarm, so that a hang fails. Standard input, by
// "-", may be anything.
TEST_F(ProgramFailureTest, ParameterFilesMustBeRegularAndSmall) {
  testing::ScratchDir elsewhere;
  const std::string fifo = elsewhere / "params.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = elsewhere / "big.toml";
  testing::WriteText(big, std::string(1 << 20, '#') + "\n");
  const auto held_open = [](int signal) {
    RunOptions options;
    options.stdin_text = "";
    options.stdin_held_open = true;
    options.signal_when_waiting = signal;
    return options;
  };
  RunOptions endless;
  endless.stdin_path = "/dev/zero";
  const struct {
    Args args;
    RunOptions options;
    int status;
    std::string err;
  } cases[] = {
      {{"--params", fifo}, {}, 2, "read " + fifo + ": not a regular file"},
      {{"--params", "/dev/zero"}, {}, 2, "read /dev/zero: not a regular file"},
      {{"--params", "/dev/stdin"},
       held_open(0),
       2,
       "read /dev/stdin: not a regular file"},
      {{"--params", big}, {}, 2, "read " + big + ": larger than 1 MiB"},
      {{"--params", "-"}, endless, 2, "read standard input: larger than 1 MiB"},
      {{"--params", "-"}, held_open(SIGTERM), 128 + SIGTERM, "interrupted"},
      {{"--params", "-"}, held_open(SIGINT), 128 + SIGINT, "interrupted"},
      {{"--wall", "2", "--params", "-", "--wall", "x"},
       held_open(SIGHUP),
       128 + SIGHUP,
       "interrupted"},
  };
  for (const auto& c : cases) {
    RunOptions options = c.options;
    options.alarm_seconds = 20;
    const ProgramRun run = Dorvik(dir, Joined(kWorkedExample, c.args), options);
    EXPECT_EQ(run.signal, 0) << c.err;
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, "dorvik: " + c.err + "\n");
  }
  ExpectUntouched();
}

// A font that is not a regular file is refused unopened, before anything is
// meshed: a FIFO with no writer, a device, standard input held open, each
// under an alarm, so that a wait fails.
TEST_F(ProgramFailureTest, FontsMustBeRegularFiles) {
  testing::ScratchDir elsewhere;
  const std::string fifo = elsewhere / "font.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  RunOptions held_open;
  held_open.stdin_text = "";
  held_open.stdin_held_open = true;
  const struct {
    std::string font;
    RunOptions options;
    std::string why;
  } cases[] = {
      {fifo, {}, ": not a regular file"},
      {"/dev/zero", {}, ": not a regular file"},
      {"/dev/stdin", held_open, ": not a regular file"},
      {elsewhere.path(), {}, ": is a directory"},
  };
  for (const auto& c : cases) {
    RunOptions options = c.options;
    options.alarm_seconds = 20;
    const ProgramRun run = Dorvik(
        dir,
        Joined(kWorkedExample,
               {"--lid", "lid.stl", "--font", c.font, "--label", "Nuts"}),
        options);
    EXPECT_EQ(run.signal, 0) << c.font;
    EXPECT_EQ(run.status, 2) << c.font;
    EXPECT_EQ(run.out, "") << c.font;
    EXPECT_EQ(run.err,
              "dorvik: label: cannot read the font " + c.font + c.why + "\n");
  }
  ExpectUntouched();
}

// "-" reads a parameter file from standard input, a pipe or a file, up to
// 1 MiB; /dev/stdin is a regular file when standard input is one.
TEST(ProgramTest, ParametersFromStandardInput) {
  testing::ScratchDir dir;
  testing::WriteText(dir / "wall.toml",
                     "wall = 7\n" + std::string((1 << 20) - 10, '#') + "\n");
  RunOptions piped;
  piped.stdin_text = "wall = 5\ncells = 60\n";
  RunOptions from_file;
  from_file.stdin_path = dir / "wall.toml";
  const struct {
    Args args;
    RunOptions options;
    std::string line;
  } cases[] = {
      {{"--params", "-"}, piped, "wall = 5\n"},
      {{"--params", "-", "--params", "-"}, piped, "cells = 60\n"},
      {{"--params", "-"}, from_file, "wall = 7\n"},
      {{"--params", "/dev/stdin"}, from_file, "wall = 7\n"},
  };
  for (const auto& c : cases) {
    RunOptions options = c.options;
    options.alarm_seconds = 20;
    const ProgramRun run =
        Dorvik(dir, Joined(c.args, {"--print-params"}), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
}

// A file that holds a good key and a bad one sets neither: the program
// refuses it as a whole.
TEST(ProgramTest, AFileIsTakenWholeOrNotAtAll) {
  testing::ScratchDir dir;
  // The good key stands before the bad one, so the error comes after a value has already been
  // read.
  testing::WriteText(dir / "box.toml", "wall = 7\nmargin = \"x\"\n");
  testing::WriteText(dir / "good.toml", "taper = \"5deg\"\ncells = 50\n");
  const ProgramRun bad =
      Dorvik(dir, {"--params", "box.toml", "--print-params"});
  EXPECT_EQ(bad.status, 2);
  // A file changes just the keys it holds: wall is not in good.toml, so the 9 given before it
  // stays.
  const ProgramRun good =
      Dorvik(dir, {"--wall", "9", "--params", "good.toml", "--print-params"});
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("wall = 9\n"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("taper = 0.08726646259971647\n"), std::string::npos);
  EXPECT_NE(good.out.find("cells = 50\n"), std::string::npos);
  // The file's place in the line decides: a later option wins.
  const ProgramRun later =
      Dorvik(dir, {"--cells", "70", "--params", "good.toml", "--cells", "80",
                   "--print-params"});
  EXPECT_NE(later.out.find("cells = 80\n"), std::string::npos) << later.out;
}

// Here err is the complete text on standard error, prefix and line break included.
struct Refused {
  Args args;
  std::string err;
};

// A record the box model refuses, and a mesh without a facet: status 1, the
// reason, and the old file as it was.
TEST_F(ProgramFailureTest, RefusedRecordsAndEmptyPartsLeaveTheFile) {
  const Refused cases[] = {
      {{"--closing-height", "0"}, "dorvik: height <= 0\n"},
      {{"--corner-radius", "-1"}, "dorvik: RoundedBox: round < 0\n"},
      {{"--margin", "-100", "--cells", "40"},
       "dorvik: export out.stl: the part is empty\n"},
      {{"--memory", "1", "--simplify", "0.01"},
       "dorvik: export out.stl: the mesh needs more than 1 MiB at this cell "
       "count\n"},
  };
  for (const Refused& c : cases) {
    const ProgramRun run = Dorvik(dir, Joined(kWorkedExample, c.args));
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  ExpectUntouched();
}

// A large export stopped by a signal once the progress line is out: the
// temporary file is removed and the old file left.
TEST_F(ProgramFailureTest, SignalsStopTheExport) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    RunOptions options;
    options.signal_after_line = signal;
    // 1500 cells a side are 125 times the cells of the default 300, so the export is still at work
    // when the signal arrives. An export that finished first would end with status 0 and a new
    // file.
    const ProgramRun run = Dorvik(
        dir, Joined(kWorkedExample, {"--cells", "1500", "--threads", "2"}),
        options);
    // The shell's convention for a signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP. The
    // message below shows that the program caught the signal and ended by itself.
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_EQ(run.err, "dorvik: interrupted\n");
    ExpectUntouched();
  }
}

// Writes that fail for a limit or a closed pipe end as any failure does,
// not by a signal.
TEST_F(ProgramFailureTest, FailedWritesEndWithStatusOne) {
  RunOptions limited;
  // 1 MiB, far below the example at its default 300 cells: even binary STL, at 50 bytes a facet,
  // fits only about 20,900 facets in it, and 30 cells already give 7432.
  limited.file_size_limit = 1 << 20;
  const ProgramRun big = Dorvik(dir, kWorkedExample, limited);
  // Passing the size limit raises SIGXFSZ, which kills a process by default. The program has to
  // survive it to report the error and remove its temporary file.
  EXPECT_EQ(big.signal, 0);
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, "dorvik: write out.stl: file too large\n");
  ExpectUntouched();

  RunOptions closed;
  // A write to a pipe without a reader raises SIGPIPE, deadly by default as well, so the same is
  // asked of the progress line.
  closed.closed_stdout = true;
  const ProgramRun piped = Dorvik(dir, kWorkedExample, closed);
  EXPECT_EQ(piped.signal, 0);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "dorvik: write standard output: broken pipe\n");
  ExpectUntouched();
  // Needs no other options: the built-in record prints though it could not be built.
  const ProgramRun printed = Dorvik(dir, {"--print-params"}, closed);
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.err, "dorvik: write standard output: broken pipe\n");

  // With nothing to print, a closed pipe is no failure.
  const ProgramRun quiet =
      Dorvik(dir, Joined(kWorkedExample, {"--quiet", "--cells", "30"}), closed);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // This run does replace the old file, and the facet count proves it. It therefore has to come
  // last, after each ExpectUntouched.
  EXPECT_EQ(testing::ReadStl(dest).count, 7432u);
}

// The kit's command: the hollow bottom and the hollow lid, turned over,
// the bytes the library writes for the same record, and the Margin that
// --clearance chose in --print-params.
TEST(ProgramTest, KitCommandWritesBothParts) {
  const BoxParams p = testing::KitCommandParams();
  testing::ScratchDir dir;
  const ExportOptions quiet{.progress = nullptr};
  ASSERT_TRUE(
      ExportSTL(HollowBottomBox3D(p).value, 80, dir / "api-bottom.stl", quiet)
          .ok());
  ASSERT_TRUE(ExportSTL(TurnedOver(HollowTopBox3D(p).value), 80,
                        dir / "api-lid.stl", quiet)
                  .ok());
  const Args kit = {
      "--hollow", "--lid",           "lid.stl", "--bottom-top-ratio",
      "0.2",      "--corner-radius", "2",       "--closing-height",
      "8",        "--clearance",     "0.2",     "--cells",
      "80"};
  const ProgramRun run = Dorvik(dir, kit);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "rendering out.stl (80x80x80, resolution 1.32)\n"
            "rendering lid.stl (80x80x80, resolution 1.32)\n");
  // At 80 cells the rim and the lip are thinner than two of the mesh's
  // cells: the parts are written, with a warning of each.
  EXPECT_EQ(run.err,
            "dorvik: warning: the rim beside the recess is 1.3 thick, less "
            "than two cells of 1.325: the mesh may lose it\n"
            "dorvik: warning: the lid's lip is 1.29289 thick, less than two "
            "cells of 1.325: the mesh may lose it\n");
  EXPECT_EQ(testing::ReadBytes(dir / "out.stl"),
            testing::ReadBytes(dir / "api-bottom.stl"));
  EXPECT_EQ(testing::ReadBytes(dir / "lid.stl"),
            testing::ReadBytes(dir / "api-lid.stl"));

  // The clearance and the margin set one field, and the later one wins:
  // the file says which was given.
  struct Said {
    Args args;
    std::string has;
    std::string lacks;
  };
  for (const Said& c :
       {Said{Joined(kit, {"--print-params"}), "clearance = 0.2\n", "margin"},
        Said{Joined({"--margin", "5", "--size", "100,100,100"},
                    Joined(kit, {"--print-params"})),
             "clearance = 0.2\n", "margin"},
        Said{Joined(kit, {"--margin", "0.5", "--print-params"}),
             "margin = 0.5\n", "clearance"}}) {
    const ProgramRun printed = Dorvik(dir, c.args);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find(c.has), std::string::npos) << printed.out;
    EXPECT_EQ(printed.out.find(c.lacks), std::string::npos) << printed.out;
  }
}

// --simplify, by option or by parameter file, for two STL files and for a
// package holding both parts: the files the library writes with
// ExportOptions::simplify.
TEST(ProgramTest, SimplifyGivesTheLibrarysFiles) {
  const BoxParams p = testing::ExampleParams();
  const Solid shell = BottomBox3D(p).value;
  const Solid lid = TurnedOver(TopBox3D(p).value);
  testing::ScratchDir dir;
  const ExportOptions options{.progress = nullptr, .simplify = 0.05};
  ASSERT_TRUE(ExportSTLFiles(
                  {{shell, dir / "api-shell.stl"}, {lid, dir / "api-lid.stl"}},
                  40, options)
                  .ok());
  ASSERT_TRUE(Export3MF({{"shell", shell}, {"lid", lid}}, 40,
                        dir / "api-kit.3mf", options)
                  .ok());
  testing::WriteText(dir / "simplify.toml", "simplify = 0.05\n");
  const Args stl = Joined(
      kWorkedExample,
      {"--cells", "40", "--simplify", "0.05", "--lid", "lid.stl", "--solid"});
  const Args package =
      Joined(kWorkedExample, {"--cells", "40", "--params", "simplify.toml",
                              "-o", "kit.3mf", "--lid", "kit.3mf", "--solid"});
  ProgramRun run = Dorvik(dir, stl);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "rendering out.stl (40x40x40, resolution 2.65)\n"
            "rendering lid.stl (40x40x40, resolution 2.65)\n");
  EXPECT_EQ(testing::ReadBytes(dir / "out.stl"),
            testing::ReadBytes(dir / "api-shell.stl"));
  EXPECT_EQ(testing::ReadBytes(dir / "lid.stl"),
            testing::ReadBytes(dir / "api-lid.stl"));
  run = Dorvik(dir, package);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(dir / "kit.3mf"),
            testing::ReadBytes(dir / "api-kit.3mf"));
}

// A kit that cannot be printed or fit, and one whose lid cannot be written:
// status 1, the reason, and both destinations as they were.
TEST_F(ProgramFailureTest, RefusedKitsLeaveBothFiles) {
  // The fixture keeps watch over one destination, so this test makes and checks the second itself.
  testing::WriteText(dir / "lid.stl", "the previous lid");
  const Args kit = {
      "--hollow", "--lid",           "lid.stl", "--bottom-top-ratio",
      "0.2",      "--corner-radius", "2",       "--closing-height",
      "8",        "--cells",         "40"};
  // Margin 5 leaves a rim of -1.075, which is half the Wall less 5 x 0.515, and a clearance of
  // -0.1 gives -0.1 / 0.515 = -0.194175. In the last case the record is good and only the lid's
  // directory is absent: the shell must not take its place before the lid is known to be writable.
  const Refused cases[] = {
      {{"--margin", "5"},
       "dorvik: Wall 3 leaves a rim -1.075 thick beside the recess (Margin "
       "5, Taper 0)\n"},
      {{"--clearance", "-0.1"},
       "dorvik: Margin -0.194175 gives a clearance of -0.1: the plug is "
       "larger than the recess\n"},
      {{"--bottom-top-ratio", "0.01"},
       "dorvik: ClosingHeight 8 at BottomTopRatio 0.01 puts the joint's top "
       "at z = 53, above the inner space's top at z = 50\n"},
      {{"--closing-height", "0"}, "dorvik: height <= 0\n"},
      // The kit's warnings only once the run goes ahead: a refusal is one
      // line.
      {{"--lid", "no/lid.stl"},
       "dorvik: open no/lid.stl: no such file or directory\n"},
  };
  for (const Refused& c : cases) {
    const ProgramRun run = Dorvik(dir, Joined(kit, c.args));
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  const auto lid = testing::ReadBytes(dir / "lid.stl");
  EXPECT_EQ(std::string(lid.begin(), lid.end()), "the previous lid");
  // Removed before the fixture's check, like box.toml above, since the fixture did not make it.
  std::filesystem::remove(dir / "lid.stl");
  ExpectUntouched();
}

// A kit of two formats is two exports, whose files are still put in place
// together: the lid's file, past the size limit, fails the run, and the
// shell's package, though made whole, stays as it was too.
TEST_F(ProgramFailureTest, AKitOfTwoFormatsIsReplacedWholeOrNotAtAll) {
  testing::WriteText(dir / "kit.3mf", "the previous package");
  testing::WriteText(dir / "lid.stl", "the previous lid");
  const Args kit = {"--lid",
                    "lid.stl",
                    "-o",
                    "kit.3mf",
                    "--bottom-top-ratio",
                    "0.2",
                    "--corner-radius",
                    "2",
                    "--closing-height",
                    "8",
                    "--cells",
                    "40"};
  RunOptions limited;
  limited.file_size_limit = 400 << 10;  // the package's 270 kB, not the lid's
  const ProgramRun run = Dorvik(dir, kit, limited);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.ends_with("\ndorvik: write lid.stl: file too large\n"))
      << run.err;
  const auto package = testing::ReadBytes(dir / "kit.3mf");
  EXPECT_TRUE(std::string(package.begin(), package.end()) ==
              "the previous package");
  const auto lid = testing::ReadBytes(dir / "lid.stl");
  EXPECT_TRUE(std::string(lid.begin(), lid.end()) == "the previous lid");
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"kit.3mf", "lid.stl", "out.stl"}));
  // Without the limit both are replaced.
  const ProgramRun made = Dorvik(dir, kit);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(testing::Read3mf(dir / "kit.3mf").objects.size(), 1u);
  EXPECT_FALSE(testing::ReadStl(dir / "lid.stl").records.empty());
  std::filesystem::remove(dir / "kit.3mf");
  std::filesystem::remove(dir / "lid.stl");
  ExpectUntouched();
}

// Two names that lead to one file are two parts in one file: refused with
// status 2, before anything is made, whether the file is there or not; a
// 3MF package, which holds both parts, may be named either way.
TEST_F(ProgramFailureTest, TwoNamesForOneFileAreRefused) {
  ASSERT_EQ(link(dest.c_str(), (dir / "hard.stl").c_str()), 0);
  ASSERT_EQ(link(dest.c_str(), (dir / "hard.3mf").c_str()), 0);
  std::filesystem::create_symlink("out.stl", dir / "soft.stl");
  std::filesystem::create_symlink("new.stl", dir / "dangling.stl");
  std::filesystem::create_symlink(dir.path(), dir / "here");
  std::filesystem::create_directory(dir / "sub");
  // A lid that no --lid names is named as what it is.
  ASSERT_EQ(link(dest.c_str(), (dir / "out-lid.stl").c_str()), 0);
  std::filesystem::create_symlink("new.stl", dir / "new-lid.stl");
  testing::WriteText(dir / "lid.toml", "lid = true\n");
  const std::vector<std::string> names = dir.Names();
  const BadCommandLine cases[] = {
      {{"--lid", "./out.stl"},
       "--lid: './out.stl' is the same file as the default output "
       "'out.stl'"},
      {{"--lid", "hard.stl"},
       "--lid: 'hard.stl' is the same file as the default output 'out.stl'"},
      {{"-o", "out.stl", "--lid", "hard.stl"},
       "--lid: 'hard.stl' is the same file as --output 'out.stl'"},
      {{"-o", "soft.stl", "--lid", "out.stl"},
       "--lid: 'out.stl' is the same file as --output 'soft.stl'"},
      {{"--lid", "sub/../here/out.stl"},
       "--lid: 'sub/../here/out.stl' is the same file as the default "
       "output 'out.stl'"},
      {{"-o", "new.stl", "--lid", "./new.stl"},
       "--lid: './new.stl' is the same file as --output 'new.stl'"},
      {{"-o", "dangling.stl", "--lid", "here/new.stl"},
       "--lid: 'here/new.stl' is the same file as --output 'dangling.stl'"},
      {{"--format", "stl", "-o", "kit.3mf", "--lid", "./kit.3mf"},
       "--lid: './kit.3mf' is the same file as --output 'kit.3mf'"},
      // A lid of its own format, as its name says, is still a lid in the
      // shell's file.
      {{"--lid", "hard.3mf"},
       "--lid: 'hard.3mf' is the same file as the default output "
       "'out.stl'"},
      {{"--params", "lid.toml"},
       "the lid beside the output, 'out-lid.stl', is the same file as "
       "the default output 'out.stl'"},
      {{"-o", "new.stl", "--params", "lid.toml"},
       "the lid beside the output, 'new-lid.stl', is the same file as "
       "--output 'new.stl'"},
  };
  for (const BadCommandLine& c : cases) {
    const ProgramRun run = Dorvik(dir, Joined(kWorkedExample, c.args));
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, "dorvik: " + c.err + "\n");
  }
  EXPECT_EQ(dir.Names(), names);
  std::filesystem::remove(dir / "hard.stl");
  std::filesystem::remove(dir / "hard.3mf");
  std::filesystem::remove(dir / "soft.stl");
  std::filesystem::remove(dir / "dangling.stl");
  std::filesystem::remove(dir / "here");
  std::filesystem::remove(dir / "sub");
  std::filesystem::remove(dir / "out-lid.stl");
  std::filesystem::remove(dir / "new-lid.stl");
  std::filesystem::remove(dir / "lid.toml");
  ExpectUntouched();

  // The package by other names, new and then replaced.
  testing::ScratchDir kit;
  std::filesystem::create_symlink("kit.3mf", kit / "link.3mf");
  for (const char* lid : {"./kit.3mf", "link.3mf", "link.3mf"}) {
    const ProgramRun run =
        Dorvik(kit, Joined(kWorkedExample,
                           {"--cells", "20", "-o", "kit.3mf", "--lid", lid}));
    ASSERT_EQ(run.status, 0) << lid << ": " << run.err;
    const testing::PackageReport report = testing::Read3mf(kit / "kit.3mf");
    EXPECT_TRUE(report.problems.empty()) << report.text;
    EXPECT_EQ(report.objects.size(), 2u) << lid;
    EXPECT_EQ(kit.Names(), (std::vector<std::string>{"kit.3mf", "link.3mf"}));
  }
}

// Every destination is checked before anything is meshed or printed: a
// pipe behind /dev/stdout is refused without a progress line in it, and a
// lid that cannot be written stops a kit whose shell would take hours to
// mesh at once (the alarm ends a program that meshes first).
TEST_F(ProgramFailureTest, DestinationsAreCheckedBeforeAnythingIsMade) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const std::string unseekable =
      ": cannot write the facet count into a file that cannot seek";
  const Refused cases[] = {
      {{"-o", "/dev/stdout"}, "dorvik: open /dev/stdout" + unseekable + "\n"},
      {{"-o", "/dev/stdout", "--format", "3mf"},
       "dorvik: open /dev/stdout" + unseekable + "\n"},
      {{"-o", "/dev/stdout", "--format", "3mf", "--simplify", "0.1"},
       "dorvik: open /dev/stdout" + unseekable + "\n"},
      {{"--lid", "fifo"}, "dorvik: open fifo" + unseekable + "\n"},
      {{"--lid", "fifo", "--simplify", "0.1"},
       "dorvik: open fifo" + unseekable + "\n"},
      {{"--lid", "no/lid.stl"},
       "dorvik: open no/lid.stl: no such file or directory\n"},
      // Files of two formats, written one after the other.
      {{"-o", "kit.3mf", "--lid", "fifo"},
       "dorvik: open fifo" + unseekable + "\n"},
      {{"-o", "no/kit.3mf", "--lid", "no/kit.3mf"},
       "dorvik: open no/kit.3mf: no such file or directory\n"},
  };
  RunOptions options;
  options.alarm_seconds = 30;
  for (const Refused& c : cases) {
    const ProgramRun run = Dorvik(
        dir, Joined(Joined(kWorkedExample, {"--cells", "100000"}), c.args),
        options);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  std::filesystem::remove(dir / "fifo");
  ExpectUntouched();
}

}  // namespace
}  // namespace dorvik
