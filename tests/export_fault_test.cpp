// Faults of the file system and of the writer: each export fails with the
// failed operation's message, leaves the destination as it was, leaves no
// temporary file behind, and returns promptly.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <numbers>
#include <thread>

#include "stl/export.h"
#include "stl/export_detail.h"
#include "support/previous_destination.h"
#include "support/stl_file.h"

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
    detail::ExportHooks hooks;
    hooks.fail = [&](const std::string& step) {
      asked.push_back(step);
      return step == c.step ? c.error : 0;
    };
    const auto r =
        detail::Export(Sphere(1), 10, dest, {.progress = nullptr}, hooks);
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

// Reads a FIFO until every writer has closed it, without blocking on an
// open that no writer matches: returns what was read, or -1 on an error.
long long DrainFifo(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  long long total = 0;
  bool had_writer = false;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      total += n;
      had_writer = true;
    } else if (n == 0 && had_writer) {
      break;  // the writer closed it
    } else if (n == 0) {
      usleep(1000);  // no writer yet
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      total = -1;
      break;
    }
  }
  close(fd);
  return total;
}

TEST(ExportFifoTest, IsWrittenThroughAndTheHeaderPatchFails) {
  // A FIFO cannot be renamed over, so the export writes it directly; it
  // cannot seek back to the header either. The export runs in a child with
  // an alarm, so that a hang fails the test instead of stalling it.
  ScratchDir dir;
  const std::string fifo = dir / "out.stl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int status = testing::InChild([&] {
    alarm(60);
    long long read_bytes = 0;
    std::thread reader([&] { read_bytes = DrainFifo(fifo); });
    // 40 cells: some 800 kB, more than the FIFO holds at once.
    const auto r = ExportSTL(Sphere(1), 40, fifo, {.progress = nullptr});
    reader.join();
    if (r.ok()) return 1;
    if (r.error->Text() != "seek " + fifo + ": illegal seek") return 2;
    // Every record went through, after the header with the count 0.
    if (r.value.facets == 0) return 3;
    if (static_cast<std::uint64_t>(read_bytes) != 84 + 50 * r.value.facets) {
      return 4;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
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
