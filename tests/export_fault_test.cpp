// Faults of the file system and of the writer: each export fails with the
// failed operation's message, leaves the destination as it was, leaves no
// temporary file behind, and returns promptly.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <thread>

#include "files/output_file.h"
#include "stl/export.h"
#include "stl/export_detail.h"
#include "tests/support/previous_destination.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::ScratchDir;

using testing::PreviousDestinationTest;

TEST_F(PreviousDestinationTest, HeaderPatchOrRenameFails) {
  struct Case {
    const char* step;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"seek", EIO, "input/output error"},
      {"rename", EXDEV, "invalid cross-device link"},
      {"rename", ENOSPC, "no space left on device"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    stl_internal::ExportHooks hooks;
    hooks.fail = [&](const std::string& step) {
      asked.push_back(step);
      return step == c.step ? c.error : 0;
    };
    const auto r =
        stl_internal::Export(Sphere(1), 10, dest, {.progress = nullptr}, hooks);
    ASSERT_FALSE(r.ok()) << c.step;
    EXPECT_EQ(r.error->Text(),
              std::string(c.step) + " " + dest + ": " + c.reason);
    // Everything was meshed and written before the step failed, and
    // nothing was tried after it.
    EXPECT_EQ(r.value.facets, 896u);
    EXPECT_EQ(asked.back(), c.step);
    ExpectUntouched();
  }
}

TEST(ExportLinkTest, SymbolicLinkThatLeadsNowhere) {
  ScratchDir dir;
  const std::string dest = dir / "out.stl";
  struct Case {
    const char* name;
    const char* target;  // of the link out.stl
    const char* reason;
  };
  const Case cases[] = {
      {"into a missing directory", "missing/out.stl",
       "no such file or directory"},
      {"to itself", "out.stl", "too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_symlink(c.target, dest);
    const auto r = ExportSTL(Sphere(1), 10, dest, {.progress = nullptr});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error->Text(), "open " + dest + ": " + c.reason) << c.name;
    EXPECT_EQ(std::filesystem::read_symlink(dest), c.target) << c.name;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"}) << c.name;
    std::filesystem::remove(dest);
  }
}

// A pid that no process has: a child's, once it is reaped.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ExportTemporaryTest, StaleTemporariesOfThisDestinationAreRemoved) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(getpid());
  auto name = [](const std::string& stem, const std::string& pid,
                 const std::string& rest) {
    return "." + stem + "." + pid + "." + rest + ".tmp";
  };
  const std::vector<std::string> stale = {
      name("out.stl", dead, "0.0123abcd"),
      name("out.stl", dead, "12.ffffffff"),
  };
  const std::vector<std::string> kept = {
      name("out.stl", live, "3.0123abcd"),  // a live process's
      name("out.stl", "1", "0.0123abcd"),   // not ours to signal
      name("out.stl", dead, "0.0123abcd") + ".x",
      name("out.stl", dead, "0.0123ABCD"),
      name("out.stl", dead, "x.0123abcd"),
      name("out.stl", dead, "0.0123abc"),
      name("out.stl", dead, "00.0123abcd"),
      name("out.stl", "0" + dead, "0.0123abcd"),
      name("out.stl", dead + "x", "0.0123abcd"),
      name("out.stl.x", dead, "0.0123abcd"),  // another destination's
      name("other.stl", dead, "0.0123abcd"),
      name("out", dead, "0.0123abcd"),
      name("out.stl", dead, "0.0123abcd").substr(1),
  };
  for (const auto& n : stale) testing::WriteText(dir / n, "stale");
  for (const auto& n : kept) testing::WriteText(dir / n, "kept");
  // A dead pid whose file is locked: a live export of another pid
  // namespace. And a directory of a temporary's name, which no export made.
  const std::string locked = name("out.stl", dead, "1.0123abcd");
  testing::WriteText(dir / locked, "locked");
  const int lock = open((dir / locked).c_str(), O_RDONLY);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string directory = name("out.stl", dead, "2.0123abcd");
  std::filesystem::create_directory(dir / directory);

  // As "nobody", pid 1 exists but may not be signalled.
  const int status = testing::AsNobody([&] {
    const auto r =
        ExportSTL(Sphere(1), 10, dir / "out.stl", {.progress = nullptr});
    return r.ok() ? 0 : 1;
  });
  close(lock);
  EXPECT_EQ(status, 0);
  std::vector<std::string> expected = kept;
  expected.push_back(locked);
  expected.push_back(directory);
  expected.emplace_back("out.stl");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);
  EXPECT_EQ(testing::ReadStl(dir / "out.stl").records.size(), 896u);
}

TEST(ExportTemporaryTest, LongNamesKeepTheirTemporariesWithinTheLimit) {
  // The temporaries of a destination whose name is near NAME_MAX carry
  // the first bytes of the name and a hash of it; a stale one is still
  // recognised as this destination's, and one of a name that differs only
  // past those bytes is not.
  for (const std::size_t length : {200, 201, 234, 255}) {
    ScratchDir dir;
    const std::string base(length, 'n');
    const std::string other = base.substr(0, length - 1) + "m";
    const std::string dead = std::to_string(DeadPid());
    const std::string stale = "." + files_internal::TemporaryStem(base) + "." +
                              dead + ".0.0123abcd.tmp";
    const std::string kept = "." + files_internal::TemporaryStem(other) + "." +
                             dead + ".0.0123abcd.tmp";
    ASSERT_LE(stale.size(), std::size_t{NAME_MAX});
    EXPECT_EQ(stale == kept, false) << length;
    testing::WriteText(dir / stale, "stale");
    testing::WriteText(dir / kept, "kept");
    for (int run = 0; run < 2; ++run) {  // new, then replaced
      const auto r =
          ExportSTL(Sphere(1), 10, dir / base, {.progress = nullptr});
      ASSERT_TRUE(r.ok()) << length << ": " << r.error->Text();
      EXPECT_EQ(testing::ReadStl(dir / base).records.size(), 896u) << length;
    }
    std::vector<std::string> expected = {base, kept};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected) << length;
  }
}

// A destination that cannot seek, in a child process: a descriptor `make`
// opens (-1 for none), named by `path` (with %d for the descriptor).
struct UnseekableCase {
  const char* name;
  std::function<int(const ScratchDir&)> make;
  const char* path;
};

TEST(ExportUnseekableTest, IsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  const std::string fifo = dir / "out.stl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto pipe_end = [](int end) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    return fds[end];  // the other end stays open, so nothing is closed
  };
  const UnseekableCase cases[] = {
      // No reader: opening it for writing would block for ever.
      {"a FIFO", [](const ScratchDir&) { return -1; }, nullptr},
      {"a FIFO with a reader",
       [&](const ScratchDir&) {
         return open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
       },
       nullptr},
      {"a pipe behind /dev/stdout",
       [&](const ScratchDir&) { return dup2(pipe_end(1), 1); }, "/dev/stdout"},
      {"a pipe behind /proc/self/fd",
       [&](const ScratchDir&) { return pipe_end(1); }, "/proc/self/fd/%d"},
      {"a socket behind /dev/fd",
       [](const ScratchDir&) {
         int fds[2];
         return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 ? fds[0] : -1;
       },
       "/dev/fd/%d"},
      {"a terminal",
       [](const ScratchDir&) {
         const int master = posix_openpt(O_RDWR | O_NOCTTY);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
           return -1;
         }
         char name[64];
         if (ptsname_r(master, name, sizeof name) != 0) return -1;
         return open(name, O_RDWR | O_NOCTTY);
       },
       "/proc/self/fd/%d"},
  };
  for (const UnseekableCase& c : cases) {
    const int status = testing::InChild([&] {
      alarm(10);
      const int fd = c.make(dir);
      std::string path = fifo;
      if (c.path != nullptr) {
        if (fd < 0) return 10;
        char text[64];
        std::snprintf(text, sizeof text, c.path, fd);
        path = text;
      }
      const auto r = ExportSTL(Sphere(1), 10, path, {.progress = nullptr});
      if (r.ok()) return 1;
      if (r.error->Text() !=
          "open " + path +
              ": cannot write the facet count into a file that cannot seek") {
        std::fprintf(stderr, "%s\n", r.error->Text().c_str());
        return 2;
      }
      if (fd >= 0 && c.path == nullptr) {
        char byte;
        if (read(fd, &byte, 1) != 0) return 3;  // nothing was written
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << c.name;
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
}

TEST(ExportOpenFileTest, RegularFileBehindADescriptorIsWrittenInPlace) {
  // /dev/stdout, /proc/self/fd/N and /dev/fd/N name an open file, whatever
  // its path; the file is written in place, where it is, even when no path
  // leads to it any more.
  const char* const paths[] = {"/dev/stdout", "/proc/self/fd/%d", "/dev/fd/%d",
                               "/proc/self/fd/%d (deleted)"};
  for (const char* pattern : paths) {
    ScratchDir dir;
    const std::string dest = dir / "out.stl";
    testing::WriteText(dest,
                       "the previous file, longer than a header..."
                       "..........................................");
    struct stat before;
    ASSERT_EQ(stat(dest.c_str(), &before), 0);
    const bool deleted = std::strstr(pattern, "deleted") != nullptr;
    const int status = testing::InChild([&] {
      int fd = open(dest.c_str(), O_RDWR);
      if (std::strcmp(pattern, "/dev/stdout") == 0) fd = dup2(fd, 1);
      if (deleted) unlink(dest.c_str());
      char path[64];
      std::snprintf(path, sizeof path, pattern, fd);
      if (deleted) *std::strchr(path, ' ') = '\0';
      const auto r = ExportSTL(Sphere(1), 10, path, {.progress = nullptr});
      if (!r.ok()) {
        std::fprintf(stderr, "%s\n", r.error->Text().c_str());
        return 1;
      }
      struct stat after;
      if (fstat(fd, &after) != 0 || after.st_ino != before.st_ino) return 2;
      std::uint8_t count[4] = {};
      if (pread(fd, count, 4, 80) != 4 || testing::U32At(count) != 896) {
        return 3;
      }
      return after.st_size == 84 + 50 * 896 ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << pattern;
    if (!deleted) {
      EXPECT_EQ(testing::ReadStl(dest).records.size(), 896u) << pattern;
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"}) << pattern;
    } else {
      EXPECT_TRUE(dir.Names().empty()) << pattern;
    }
  }
}

// A lower bound on the field evaluations of meshing the unit sphere in
// full: every leaf cube the surface crosses is meshed, with 8 evaluations,
// and a cube of edge e holds at most sqrt(2) e^2 of a surface this flat.
double SphereEvaluationsAtLeast(std::int64_t cells) {
  const double e = 2.0 / static_cast<double>(cells);
  return 8 * (4 * std::numbers::pi) / (std::sqrt(2.0) * e * e);
}

TEST_F(PreviousDestinationTest, WriterFailureStopsTheMeshing) {
  // At 2000 cells the sphere's file would be some 1.8 GB; a file-size limit
  // of 4 MB makes the writer fail early. The export must then stop meshing
  // and return the writer's error, not mesh the rest first.
  for (unsigned threads : {1u, 0u}) {
    const int status = testing::InChild([&] {
      alarm(120);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4 << 20, 4 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      const auto r = ExportSTL(Sphere(1), 2000, dest,
                               {.threads = threads, .progress = nullptr});
      if (r.ok()) return 1;
      if (r.error->Text() != "write " + dest + ": file too large") return 2;
      const double full = SphereEvaluationsAtLeast(2000);
      return static_cast<double>(r.value.evaluations) < full / 10 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << threads << " threads";
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace dorvik
