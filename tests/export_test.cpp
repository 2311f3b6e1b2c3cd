#include "stl/export.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include "mesh/grid.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "objects/box.h"
#include "parallel/thread_start.h"
#include "stl/export_detail.h"
#include "stl/record.h"
#include "tests/support/box_examples.h"
#include "tests/support/previous_destination.h"
#include "tests/support/serial_walk.h"
#include "tests/support/stl_file.h"

namespace dorvik {
namespace {

using testing::ReadBytes;
using testing::ReadStl;
using testing::Record;
using testing::ScratchDir;
using testing::StlFile;

// Exports quietly, returning the error text or "" on success.
std::string Export(const Solid& solid, std::int64_t cells,
                   const std::string& path) {
  ExportOptions options;
  options.progress = nullptr;
  const auto r = ExportSTL(solid, cells, path, options);
  return r.ok() ? "" : r.error->Text();
}

void ExpectNear(const std::array<float, 3>& v, const Vec3& want, double tol) {
  EXPECT_NEAR(v[0], want.x, tol);
  EXPECT_NEAR(v[1], want.y, tol);
  EXPECT_NEAR(v[2], want.z, tol);
}

Solid Constant(double value) {
  return FieldSolid({{0, 0, 0}, {1, 1, 1}},
                    [value](const Vec3&) { return value; });
}

TEST(ExportTest, Sphere) {
  ScratchDir dir;
  const Result<ExportStats> r =
      ExportSTL(Sphere(1), 10, dir / "sphere.stl", {.progress = nullptr});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.facets, 896u);
  EXPECT_EQ(r.value.bytes, 44884u);

  const StlFile stl = ReadStl(dir / "sphere.stl");
  EXPECT_EQ(stl.bytes.size(), 44884u);
  ASSERT_EQ(stl.records.size(), 896u);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(stl.bytes[i], 0);

  const Record& first = stl.records[0];
  ExpectNear(first.normal, {-0.2945, -0.6757, -0.6757}, 1e-4);
  ExpectNear(first.vertex[0], {-0.21, -0.61, -0.7619}, 1e-4);
  ExpectNear(first.vertex[1], {-0.21, -0.7619, -0.61}, 1e-4);
  ExpectNear(first.vertex[2], {-0.41, -0.61, -0.6747}, 1e-4);
  for (const Record& rec : stl.records) {
    const auto& a = rec.vertex[0];
    EXPECT_GT(
        rec.normal[0] * a[0] + rec.normal[1] * a[1] + rec.normal[2] * a[2], 0);
    EXPECT_EQ(rec.attribute, 0);
  }
}

TEST(ExportTest, RoundedBoxFacetCountsAndOrder) {
  const Solid box = RoundedBox({2, 2, 2}, 0).value;
  ScratchDir dir;
  const std::pair<int, std::uint64_t> counts[] = {{1, 8}, {2, 44}, {3, 104}};
  for (const auto& [cells, facets] : counts) {
    EXPECT_EQ(Export(box, cells, dir / "box.stl"), "");
    EXPECT_EQ(ReadStl(dir / "box.stl").records.size(), facets) << cells;
  }

  // At one cell each of the 8 leaf cubes yields one facet, in depth-first
  // order: corner order of the leaves' bases.
  ASSERT_EQ(Export(box, 1, dir / "box.stl"), "");
  const StlFile stl = ReadStl(dir / "box.stl");
  ASSERT_EQ(stl.bytes.size(), 484u);
  ExpectNear(stl.records[0].vertex[0], {0.99, -0.01, 0.99}, 1e-6);
  ExpectNear(stl.records[0].vertex[1], {-0.01, 0.99, 0.99}, 1e-6);
  ExpectNear(stl.records[0].vertex[2], {0.99, 0.99, -0.01}, 1e-6);
  ExpectNear(stl.records[0].normal, {-0.57735, -0.57735, -0.57735}, 1e-5);
  const int leaves[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0},
                            {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
  for (int k = 0; k < 8; ++k) {
    for (int axis = 0; axis < 3; ++axis) {
      const auto& v = stl.records[k].vertex;
      const double centroid = (v[0][axis] + v[1][axis] + v[2][axis]) / 3.0;
      const double lo = leaves[k][axis] - 1.01;
      EXPECT_GT(centroid, lo) << "facet " << k;
      EXPECT_LT(centroid, lo + 2) << "facet " << k;
    }
  }
}

TEST(ExportTest, ConstantFieldsYieldNoFacet) {
  ScratchDir dir;
  // Far from the surface: the top cube is kept, its eight children skipped.
  Result<ExportStats> r =
      ExportSTL(Constant(1.0), 10, dir / "a.stl", {.progress = nullptr});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.evaluations, 9u);
  // Near it: no cube is skipped, and no leaf cube is crossed.
  r = ExportSTL(Constant(0.001), 10, dir / "b.stl", {.progress = nullptr});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.facets, 0u);
  for (const char* name : {"a.stl", "b.stl"}) {
    EXPECT_EQ(ReadBytes(dir / name), std::vector<std::uint8_t>(84, 0));
  }
}

TEST(ExportTest, EmptyMeshIsRefusedWhenAsked) {
  ScratchDir dir;
  testing::WriteText(dir / "a.stl", "keep me");
  const auto r = ExportSTL(Constant(0.001), 10, dir / "a.stl",
                           {.progress = nullptr, .refuse_empty = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "export " + dir / "a.stl" + ": the part is empty");
  const auto bytes = ReadBytes(dir / "a.stl");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.stl"});
}

TEST(ExportTest, ExampleShell) {
  const Result<Solid> shell = BottomBox3D(testing::ExampleParams());
  ASSERT_TRUE(shell.ok());
  ScratchDir dir;
  std::FILE* progress = std::tmpfile();
  const Result<ExportStats> r =
      ExportSTL(shell.value, 300, dir / "out.stl", {.progress = progress});
  ASSERT_TRUE(r.ok());
  std::rewind(progress);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, progress), nullptr);
  std::fclose(progress);
  EXPECT_EQ(std::string(line), "rendering " + (dir / "out.stl") +
                                   " (300x300x300, resolution 0.35)\n");

  const StlFile stl = ReadStl(dir / "out.stl");
  EXPECT_EQ(stl.bytes.size(), 40940684u);
  EXPECT_EQ(stl.count, 818812u);
  ASSERT_EQ(stl.records.size(), 818812u);
  const Record& first = stl.records[0];
  ExpectNear(first.vertex[0], {-52.116667, -52.220871, -52.116667}, 1e-5);
  ExpectNear(first.vertex[1], {-52.220871, -52.116667, -52.116667}, 1e-5);
  ExpectNear(first.vertex[2], {-52.116667, -52.116667, -52.220871}, 1e-5);
  ExpectNear(first.normal, {-0.57735, -0.57735, -0.57735}, 1e-5);
}

TEST(ExportTest, TaperedShell) {
  BoxParams params = testing::ExampleParams();
  params.Taper = 0.1;
  const Result<Solid> shell = BottomBox3D(params);
  ASSERT_TRUE(shell.ok());
  ScratchDir dir;
  const auto r =
      ExportSTL(shell.value, 300, dir / "out.stl", {.progress = nullptr});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.facets, 819036u);
  EXPECT_EQ(ReadBytes(dir / "out.stl").size(), 40951884u);
}

// Permission bits and limits spare root, so these run as an unprivileged
// user in a child process when the tests run as root.
int AsUnprivileged(const std::function<int()>& body) {
  return testing::InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      return 77;
    }
    return body();
  });
}

// An export that fails leaves the destination as it was and no stray file.
using ExportFailureTest = testing::PreviousDestinationTest;

// The destination is opened before the progress line: one that cannot be
// written is refused with nothing said.
TEST_F(ExportFailureTest, OpenFailuresAreReportedBeforeTheProgressLine) {
  const std::string missing = dir / "missing/out.stl";
  std::FILE* progress = std::tmpfile();
  const auto r = ExportSTL(Sphere(1), 10, missing, {.progress = progress});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(std::ftell(progress), 0);
  std::fclose(progress);

  EXPECT_EQ(Export(Sphere(1), 10, ""), "open : no such file or directory");

  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(Export(Sphere(1), 10, dir / "sub"),
            "open " + (dir / "sub") + ": is a directory");
  std::filesystem::remove(dir / "sub");
  ExpectUntouched();
}

TEST_F(ExportFailureTest, UnusableGridFailsBeforeAnythingIsOpened) {
  std::FILE* progress = std::tmpfile();
  auto r = ExportSTL(Sphere(1), 0, dest, {.progress = progress});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(),
            "export " + dest + ": the cell count 0 is below 1");
  EXPECT_EQ(std::ftell(progress), 0);
  std::fclose(progress);
  EXPECT_EQ(Export(Sphere(0), 10, dest),
            "export " + dest +
                ": the solid's bounding box has no positive finite extent");
  // A grid too fine to index is refused before anything is walked.
  EXPECT_EQ(Export(Sphere(1), 100000000000000000, dest),
            "export " + dest +
                ": the cell count 100000000000000000 is too large: the grid "
                "would have more than 2^53 points along a side");
  ExpectUntouched();
}

TEST_F(ExportFailureTest, HugeCellCountsStartAtOnceAndStopWhenCancelled) {
  // The octree's upper levels are walked as the pieces are meshed, so an
  // export of 10^5 or 10^9 cells starts writing at once and stops when
  // cancelled, meshing or walking, with nothing left behind.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  for (const std::int64_t cells : {100000, 1000000000}) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel = true;
    });
    const auto r =
        ExportSTL(shell, cells, dest,
                  {.threads = 4, .progress = nullptr, .cancel = &cancel});
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->Text(), "export " + dest + ": cancelled");
    EXPECT_GT(r.value.facets, 0u) << cells;
  }
  ExpectUntouched();
}

TEST_F(ExportFailureTest, WriteFailureMidStream) {
  // A file-size limit makes a write fail with EFBIG part way through.
  const int status = testing::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10000, 10000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = Export(Sphere(1), 40, dest);
    return error == "write " + dest + ": file too large" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  ExpectUntouched();
}

TEST_F(ExportFailureTest, TooManyFacetsForTheHeader) {
  stl_internal::ExportHooks hooks;
  hooks.max_facets = 100;
  const auto r =
      stl_internal::Export(Sphere(1), 10, dest, {.progress = nullptr}, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "write " + dest +
                                 ": more than 100 facets, the most an STL "
                                 "file can count");
  ExpectUntouched();
}

TEST_F(ExportFailureTest, Cancelled) {
  std::atomic<bool> cancel{true};
  const auto r =
      ExportSTL(Sphere(1), 10, dest, {.progress = nullptr, .cancel = &cancel});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "export " + dest + ": cancelled");
  ExpectUntouched();
}

TEST_F(ExportFailureTest, RefusedPermissions) {
  // A destination that may not be written, in a directory that may.
  chmod(dir.path().c_str(), 0777);
  chmod(dest.c_str(), 0444);
  int status = AsUnprivileged([&] {
    return Export(Sphere(1), 10, dest) == "open " + dest + ": permission denied"
               ? 0
               : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
  EXPECT_EQ(status, 0);
  chmod(dest.c_str(), 0644);

  // A directory that may not be written.
  chmod(dir.path().c_str(), 0755);
  status = AsUnprivileged([&] {
    return Export(Sphere(1), 10, dest) == "open " + dest + ": permission denied"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  chmod(dir.path().c_str(), 0700);
  ExpectUntouched();
}

TEST(ExportThreadsTest, ThreadsThatCannotStartAreDoneWithout) {
  // A user allowed one process can start no thread: the export goes on
  // with the caller's, to the same bytes.
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  ASSERT_TRUE(ExportSTL(shell, 100, dir / "one.stl",
                        {.threads = 1, .progress = nullptr})
                  .ok());
  const auto expected = ReadBytes(dir / "one.stl");
  // The same with the mesh simplified, which has threads of its own.
  ASSERT_TRUE(ExportSTL(shell, 100, dir / "one-simplified.stl",
                        {.threads = 1, .progress = nullptr, .simplify = 0.05})
                  .ok());
  const auto simplified = ReadBytes(dir / "one-simplified.stl");
  const int status = AsUnprivileged([&] {
    const rlimit limit{1, 1};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 2;
    try {
      const auto r = ExportSTL(shell, 100, dir / "limited.stl",
                               {.threads = 4, .progress = nullptr});
      if (!r.ok() || ReadBytes(dir / "limited.stl") != expected) return 1;
      const auto s =
          ExportSTL(shell, 100, dir / "limited-simplified.stl",
                    {.threads = 4, .progress = nullptr, .simplify = 0.05});
      if (!s.ok() || ReadBytes(dir / "limited-simplified.stl") != simplified) {
        return 4;
      }
      return 0;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(status, 0) << (status == 3   ? "threw"
                           : status == 4 ? "simplified export failed"
                                         : "failed");

  // Through the parallel layer's seam, with none, one or two of the
  // threads asked for starting, plain and simplified.
  for (const unsigned starting : {0u, 1u, 2u}) {
    const parallel_internal::ThreadStartLimit limit(starting);
    const auto r = ExportSTL(shell, 100, dir / "seam.stl",
                             {.threads = 4, .progress = nullptr});
    ASSERT_TRUE(r.ok()) << starting;
    EXPECT_TRUE(ReadBytes(dir / "seam.stl") == expected) << starting;
    const auto s =
        ExportSTL(shell, 100, dir / "seam-simplified.stl",
                  {.threads = 4, .progress = nullptr, .simplify = 0.05});
    ASSERT_TRUE(s.ok()) << starting;
    EXPECT_TRUE(ReadBytes(dir / "seam-simplified.stl") == simplified)
        << starting;
  }
  // Absurd counts are capped, not allocated for.
  ASSERT_TRUE(ExportSTL(shell, 100, dir / "many.stl",
                        {.threads = std::numeric_limits<unsigned>::max(),
                         .progress = nullptr})
                  .ok());
  EXPECT_TRUE(ReadBytes(dir / "many.stl") == expected);
}

TEST_F(ExportFailureTest, CoordinatesThatAreNotFinite) {
  // A field that is NaN beside negative distances puts NaN vertices on
  // the edges between them: the export stops, whatever the threads.
  const Solid torn = FieldSolid({{-1, -1, -1}, {1, 1, 1}}, [](const Vec3& p) {
    return p.x > 0.5 ? std::numeric_limits<double>::quiet_NaN()
                     : std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 0.8;
  });
  for (const unsigned threads : {1u, 4u}) {
    const auto r =
        ExportSTL(torn, 40, dest, {.threads = threads, .progress = nullptr});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error->Text(),
        "export " + dest + ": the mesh has a coordinate that is not finite");
  }
  // A box past the range of the file's floats is refused up front.
  for (const double wall : {1e39, 1e300}) {
    BoxParams params = testing::ExampleParams();
    params.Wall = wall;
    const Result<Solid> shell = BottomBox3D(params);
    ASSERT_TRUE(shell.ok()) << wall;
    EXPECT_EQ(Export(shell.value, 300, dest),
              "export " + dest +
                  ": the solid's bounding box is too large for the 32-bit "
                  "numbers of an STL file")
        << wall;
  }
  ExpectUntouched();
}

TEST_F(ExportFailureTest, ProgressInOrderAndCancelledFromTheCallback) {
  // The calls rise to the total, one at a time, the last with every facet
  // written; false from any of them, even the last, cancels the export.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  for (const unsigned threads : {1u, 4u}) {
    std::vector<ExportProgress> calls;
    std::atomic<int> inside{0};
    ExportOptions options{.threads = threads, .progress = nullptr};
    options.on_progress = [&](const ExportProgress& p) {
      EXPECT_EQ(inside.fetch_add(1), 0) << "two calls at once";
      calls.push_back(p);
      inside.fetch_sub(1);
      return true;
    };
    const auto r = ExportSTL(shell, 300, dir / "progress.stl", options);
    ASSERT_TRUE(r.ok());
    ASSERT_GT(calls.size(), 10u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, 4096u);  // 8^(10 - 6) pieces
      if (i == 0) continue;
      EXPECT_GE(calls[i].done, calls[i - 1].done);
      EXPECT_GE(calls[i].facets, calls[i - 1].facets);
      EXPECT_LT(calls[i - 1].done, calls[i - 1].total);
    }
    EXPECT_EQ(calls.back().done, calls.back().total);
    EXPECT_EQ(calls.back().facets, r.value.facets);
    std::filesystem::remove(dir / "progress.stl");

    for (const bool at_the_end : {false, true}) {
      int seen = 0;
      ExportProgress last;
      options.on_progress = [&](const ExportProgress& p) {
        ++seen;
        last = p;
        return at_the_end ? p.done < p.total : seen < 3;
      };
      const auto cancelled = ExportSTL(shell, 300, dest, options);
      ASSERT_FALSE(cancelled.ok());
      EXPECT_EQ(cancelled.error->Text(), "export " + dest + ": cancelled");
      if (at_the_end) {
        EXPECT_EQ(last.done, last.total);
        EXPECT_EQ(last.facets, r.value.facets);
      } else {
        EXPECT_EQ(seen, 3);
      }
    }
  }
  ExpectUntouched();
}

TEST_F(ExportFailureTest, AnExceptionBecomesAnError) {
  // Whatever is thrown on the way, the export fails with an error value
  // and leaves nothing behind, the threads that had started all ended.
  // A throw while the pieces are meshed: piece 2 comes on any machine,
  // whatever threads it can run, one processor or fifteen.
  stl_internal::ExportHooks hooks;
  hooks.before_piece = [](std::size_t k) {
    if (k == 2) throw std::bad_alloc();
  };
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  auto r = stl_internal::Export(shell, 100, dest,
                                {.threads = 4, .progress = nullptr}, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "export " + dest + ": out of memory");
  hooks.before_piece = nullptr;
  hooks.fail = [](const std::string& step) -> int {
    throw std::runtime_error("the " + step + " went wrong");
  };
  r = stl_internal::Export(shell, 100, dest,
                           {.threads = 4, .progress = nullptr}, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "export " + dest + ": the seek went wrong");
  ExpectUntouched();
}

TEST(ExportFileTest, PermissionBits) {
  ScratchDir dir;
  const std::string existing = dir / "existing.stl";
  testing::WriteText(existing, "old");
  chmod(existing.c_str(), 0640);
  // Root replaces another user's file with one that user still owns.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(existing.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(Export(Sphere(1), 10, existing), "");
  EXPECT_EQ(testing::Mode(existing), 0640u);
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, root ? 65534u : geteuid());
  EXPECT_EQ(ReadStl(existing).records.size(), 896u);

  const mode_t old_mask = umask(027);
  EXPECT_EQ(Export(Sphere(1), 10, dir / "new.stl"), "");
  umask(old_mask);
  EXPECT_EQ(testing::Mode(dir / "new.stl"), 0640u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"existing.stl", "new.stl"}));
}

TEST(ExportFileTest, SymbolicLinkTargetIsReplaced) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  testing::WriteText(dir / "real/target.stl", "old");
  std::filesystem::create_symlink("real/target.stl", dir / "link.stl");
  EXPECT_EQ(Export(Sphere(1), 10, dir / "link.stl"), "");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.stl"));
  EXPECT_EQ(ReadStl(dir / "real/target.stl").records.size(), 896u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link.stl", "real"}));
}

TEST(ExportFileTest, DeviceIsWrittenDirectly) {
  // A full device of the test's own (the device numbers of /dev/full),
  // whether or not the machine has one.
  ScratchDir dir;
  const std::string full = dir / "full";
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0)
      << "mknod needs root, as the tests have in CI";
  EXPECT_EQ(Export(Sphere(1), 10, full),
            "write " + full + ": no space left on device");
  std::filesystem::create_symlink(full, dir / "out.stl");
  EXPECT_EQ(Export(Sphere(1), 10, dir / "out.stl"),
            "write " + (dir / "out.stl") + ": no space left on device");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.stl"));
  struct stat st;
  ASSERT_EQ(stat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"full", "out.stl"}));
  EXPECT_EQ(Export(Sphere(1), 10, "/dev/null"), "");
}

// Solids whose meshes cross the boundaries between the pieces that are
// meshed apart, with and without a taper, and planes on and beside one.
std::vector<std::pair<std::string, Solid>> ParallelCases() {
  BoxParams tapered = testing::ExampleParams();
  tapered.Taper = 0.1;
  // Planes through grid points where pieces meet, cutting a cube whose own
  // faces lie in other pieces. The corners on the plane are exactly 0, and
  // so outside: the pieces on the solid's side there have leaf cubes with
  // inside and outside corners, and the bounds of the field over each such
  // piece reach 0 on the face. A piece is skipped only if every distance
  // in its bounds is at least 0 or every one below 0: one that took a
  // bound of 0 for inside, or left the face out of the box it bounds,
  // would lose the facets on the plane.
  const Solid cube = RoundedBox({2, 2, 2}, 0.3).value;
  const mesh_internal::Grid grid = mesh_internal::MakeGrid(cube, 100).value;
  const double at64 = grid.Point({64, 0, 0}).x;
  const double at128 = grid.Point({128, 0, 0}).x;
  return {
      {"example shell", BottomBox3D(testing::ExampleParams()).value},
      {"tapered shell", BottomBox3D(tapered).value},
      {"sphere", Sphere(1)},
      {"rounded box", RoundedBox({2, 2, 2}, 0.3).value},
      // At 100 cells the grid step is 0.01 from -1.01, and x = -0.37 is
      // grid index 64, where two pieces meet.
      {"plane by a piece boundary",
       FieldSolid({{-1, -1, -1}, {1, 1, 1}},
                  [](const Vec3& p) { return p.x - (-0.37 + 1e-4); })},
      // The centres of the leaf cubes on one side are far from the surface
      // that crosses them: there the leaf cubes' own tests skip them.
      {"plane whose leaf cubes' centres say otherwise",
       FieldSolid({{-1, -1, -1}, {1, 1, 1}},
                  [](const Vec3& p) {
                    // At 100 cells, grid index i is at -1.01 + 0.01 i, and
                    // a leaf cube's centre has odd indices.
                    auto odd = [](double v) {
                      return std::lround((v + 1.01) / 0.01) % 2 != 0;
                    };
                    const bool centre = odd(p.x) && odd(p.y) && odd(p.z);
                    return centre && p.y < 0 ? 10.0 : p.x - 0.123;
                  })},
      {"cube beyond a plane on its pieces' lower faces",
       Cut(cube, {at64, 0, 0}, {1, 0, 0})},
      {"cube before a plane on its pieces' upper faces",
       Cut(cube, {at128, 0, 0}, {-1, 0, 0})},
  };
}

TEST(ParallelExportTest, SameBytesForEveryThreadCount) {
  ScratchDir dir;
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  for (const auto& [name, solid] : ParallelCases()) {
    const std::int64_t cells =
        name.find("shell") != std::string::npos ? 300 : 100;
    std::vector<std::uint8_t> reference;
    // Meshing a piece is a pure function of the piece, so the work done is
    // the same for any number of threads too: a count that moves shows a
    // mesher reading what an earlier piece left behind.
    std::uint64_t evaluations = 0;
    std::uint64_t bounds = 0;
    for (unsigned threads : {1u, 2u, 3u, all}) {
      const std::string path = dir / "out.stl";
      const auto r = ExportSTL(solid, cells, path,
                               {.threads = threads, .progress = nullptr});
      ASSERT_TRUE(r.ok()) << name;
      const auto bytes = ReadBytes(path);
      if (reference.empty()) {
        reference = bytes;
        evaluations = r.value.evaluations;
        bounds = r.value.bounds;
        EXPECT_GT(r.value.facets, 0u) << name;
      } else {
        EXPECT_TRUE(bytes == reference)
            << name << ", " << threads << " threads";
        EXPECT_EQ(r.value.evaluations, evaluations)
            << name << ", " << threads << " threads";
        EXPECT_EQ(r.value.bounds, bounds)
            << name << ", " << threads << " threads";
      }
    }
  }
}

bool SameFacets(const std::vector<mesh_internal::Facet>& a,
                const std::vector<mesh_internal::Facet>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const mesh_internal::Facet& f, const mesh_internal::Facet& g) {
        return f.a == g.a && f.b == g.b && f.c == g.c;
      });
}

TEST(ParallelExportTest, GivesTheFacetsOfOneDepthFirstWalk) {
  // The export, in pieces, level by level and in batches, writes the
  // records of the plainest walk in its order; so does one subtree mesher
  // over the whole octree.
  ScratchDir dir;
  for (const auto& [name, solid] : ParallelCases()) {
    const Result<mesh_internal::Grid> grid =
        mesh_internal::MakeGrid(solid, 100);
    ASSERT_TRUE(grid.ok());
    const mesh_internal::Cube top{{0, 0, 0}, grid.value.top_level};
    const std::vector<mesh_internal::Facet> facets =
        testing::SerialFacets(solid, grid.value);
    std::vector<std::uint8_t> expected(stl_internal::kHeaderSize);
    stl_internal::EncodeHeader(static_cast<std::uint32_t>(facets.size()),
                               expected.data());
    testing::AppendRecords(facets, expected);

    ASSERT_TRUE(
        ExportSTL(solid, 100, dir / "out.stl", {.progress = nullptr}).ok());
    EXPECT_TRUE(ReadBytes(dir / "out.stl") == expected) << name;

    mesh_internal::SubtreeMesher mesher(solid, grid.value, top.level);
    std::vector<mesh_internal::Facet> whole;
    mesher.Mesh(top, whole);
    EXPECT_TRUE(SameFacets(whole, facets)) << name;
  }
}

TEST(ParallelExportTest, SubtreesOfEveryLevelGiveThePlainWalksFacets) {
  // One mesher meshes every cube of a level in turn, so a subtree must read
  // nothing another left behind; the cubes of level 1 are lone leaf cubes,
  // which take a path of their own.
  for (const auto& [name, solid] : ParallelCases()) {
    const Result<mesh_internal::Grid> grid = mesh_internal::MakeGrid(solid, 12);
    ASSERT_TRUE(grid.ok());
    for (unsigned level = 1; level <= 3; ++level) {
      mesh_internal::SubtreeMesher mesher(solid, grid.value, level);
      const std::int64_t span = std::int64_t{1} << level;
      const std::int64_t end = std::int64_t{1} << grid.value.top_level;
      std::vector<mesh_internal::Facet> expected;
      std::vector<mesh_internal::Facet> got;
      for (std::int64_t x = 0; x < end; x += span) {
        for (std::int64_t y = 0; y < end; y += span) {
          for (std::int64_t z = 0; z < end; z += span) {
            const mesh_internal::Cube cube{{x, y, z}, level};
            testing::WalkDepthFirst(solid, grid.value, cube, expected);
            mesher.Mesh(cube, got);
          }
        }
      }
      EXPECT_FALSE(expected.empty()) << name << ", level " << level;
      EXPECT_TRUE(SameFacets(got, expected)) << name << ", level " << level;
    }
  }
}

}  // namespace
}  // namespace dorvik
