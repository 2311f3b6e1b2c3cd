// What replacing an existing file keeps: a rename where the new file can be
// given everything the old one had, the old file written in place where a
// rename would lose something or is not allowed. Permission bits refuse
// nothing to root, so the exports run as "nobody" in a child process where
// that is what shows the case.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "files/output_file.h"
#include "stl/export.h"
#include "tests/support/previous_destination.h"
#include "tests/support/stl_file.h"
#include "threemf/export_3mf.h"

namespace dorvik {
namespace {

using testing::kNobody;
using testing::ScratchDir;

// The bytes of the unit sphere at 10 cells, as a new file gets them.
const std::vector<std::uint8_t>& SphereBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    ScratchDir dir;
    ExportSTL(Sphere(1), 10, dir / "new.stl", {.progress = nullptr});
    return testing::ReadBytes(dir / "new.stl");
  }();
  return bytes;
}

std::string Export(const std::string& path) {
  const auto r = ExportSTL(Sphere(1), 10, path, {.progress = nullptr});
  return r.ok() ? "" : r.error->Text();
}

// How the output file decides to write `path`.
files_internal::OutputFile::Mode OpenedAs(const std::string& path) {
  return files_internal::OutputFile::Open(path).value.mode();
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

// What a replacement must keep of a file, and the inode, which tells a
// rename (a new one) from a write in place (the same).
struct Metadata {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::string note;  // user.note
  std::string acl;   // system.posix_acl_access
  bool operator==(const Metadata&) const = default;
};

Metadata MetadataOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_uid,
          st.st_gid,
          st.st_mode & 07777u,
          st.st_ino,
          st.st_nlink,
          Attribute(path, "user.note"),
          Attribute(path, "system.posix_acl_access")};
}

std::ostream& operator<<(std::ostream& out, const Metadata& m) {
  return out << "uid " << m.uid << " gid " << m.gid << " mode " << std::oct
             << m.mode << std::dec << " inode " << m.inode << " links "
             << m.links << " note '" << m.note << "' acl of " << m.acl.size()
             << " bytes";
}

// An access ACL in the kernel's form: the owner rw, user `uid` r, the
// group r, the mask r, others nothing (mode 0640).
std::string AclGrantingRead(uid_t uid) {
  std::string acl;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>(v >> 8 * i));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    u32(std::uint32_t{tag} | std::uint32_t{perm} << 16);
    u32(id);
  };
  u32(2);  // version
  constexpr std::uint32_t kNoId = 0xffffffff;
  entry(0x01, 6, kNoId);  // the owner
  entry(0x02, 4, uid);    // a named user
  entry(0x04, 4, kNoId);  // the group
  entry(0x10, 4, kNoId);  // the mask
  entry(0x20, 0, kNoId);  // others
  return acl;
}

TEST(ReplaceTest, RenameKeepsOwnerGroupModeAclAndAttributes) {
  ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
  ScratchDir dir;
  const std::string dest = dir / "out.stl";
  testing::WriteText(dest, "the previous file");
  ASSERT_EQ(chown(dest.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
  ASSERT_EQ(setxattr(dest.c_str(), "user.note", "kept", 4, 0), 0);
  const std::string acl = AclGrantingRead(4242);
  ASSERT_EQ(setxattr(dest.c_str(), "system.posix_acl_access", acl.data(),
                     acl.size(), 0),
            0);
  const Metadata before = MetadataOf(dest);
  ASSERT_EQ(before.acl, acl);
  EXPECT_EQ(OpenedAs(dest), files_internal::OutputFile::Mode::kRename);

  EXPECT_EQ(Export(dest), "");
  Metadata after = MetadataOf(dest);
  EXPECT_NE(after.inode, before.inode) << "renamed over";
  after.inode = before.inode;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(testing::ReadBytes(dest) == SphereBytes());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
}

// A destination that a rename would not keep as it is: the export writes
// it in place, keeping its inode and everything else.
struct InPlaceCase {
  const char* name;
  // Makes dir/out.stl and what surrounds it; `stage` is a directory for
  // temporaries that nobody may write.
  std::function<void(const ScratchDir& dir, const std::string& stage)> setup;
  std::vector<std::string> names;  // in dir afterwards
};

TEST(ReplaceTest, WrittenInPlaceWhereARenameWouldNotKeepTheFile) {
  const InPlaceCase cases[] = {
      {"another name links to it",
       [](const ScratchDir& dir, const std::string&) {
         chmod(dir.path().c_str(), 0777);
         testing::WriteText(dir / "out.stl", "the previous file");
         chown((dir / "out.stl").c_str(), kNobody, kNobody);
         link((dir / "out.stl").c_str(), (dir / "other.stl").c_str());
       },
       {"other.stl", "out.stl"}},
      {"another user owns it",
       [](const ScratchDir& dir, const std::string&) {
         chmod(dir.path().c_str(), 0777);
         testing::WriteText(dir / "out.stl", "the previous file");
         chown((dir / "out.stl").c_str(), 0, kNobody);
         chmod((dir / "out.stl").c_str(), 0664);
       },
       {"out.stl"}},
      {"in a sticky directory of another user",
       [](const ScratchDir& dir, const std::string&) {
         chmod(dir.path().c_str(), 01777);
         testing::WriteText(dir / "out.stl", "the previous file");
         chmod((dir / "out.stl").c_str(), 0666);
       },
       {"out.stl"}},
      {"in a directory the user may not write",
       [](const ScratchDir& dir, const std::string& stage) {
         chmod(dir.path().c_str(), 0755);
         testing::WriteText(dir / "out.stl", "the previous file");
         chown((dir / "out.stl").c_str(), kNobody, kNobody);
         chown(stage.c_str(), kNobody, kNobody);
       },
       {"out.stl"}},
  };
  for (const InPlaceCase& c : cases) {
    ScratchDir dir;
    ScratchDir stage;
    c.setup(dir, stage.path());
    const std::string dest = dir / "out.stl";
    ASSERT_EQ(setxattr(dest.c_str(), "user.note", "kept", 4, 0), 0);
    const Metadata before = MetadataOf(dest);

    // A file-size limit fails the export before the old file is touched.
    const int refused = testing::AsNobody([&] {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the child has one thread
      setenv("TMPDIR", stage.path().c_str(), 1);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{10000, 10000};
      setrlimit(RLIMIT_FSIZE, &limit);
      return Export(dest) == "write " + dest + ": file too large" ? 0 : 1;
    });
    EXPECT_EQ(refused, 0) << c.name;
    const auto old = testing::ReadBytes(dest);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the previous file")
        << c.name;

    const int status = testing::AsNobody([&] {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the child has one thread
      setenv("TMPDIR", stage.path().c_str(), 1);
      // Decided when the file is opened, before anything is meshed.
      if (OpenedAs(dest) != files_internal::OutputFile::Mode::kInPlace)
        return 2;
      const std::string error = Export(dest);
      if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
      return error.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(MetadataOf(dest), before) << c.name;
    EXPECT_TRUE(testing::ReadBytes(dest) == SphereBytes()) << c.name;
    EXPECT_EQ(dir.Names(), c.names) << c.name;
    EXPECT_TRUE(stage.Names().empty()) << c.name;
    if (c.names.size() > 1) {
      EXPECT_TRUE(testing::ReadBytes(dir / "other.stl") == SphereBytes());
    }
  }
}

// Exports to one destination written in place (it has another hard link),
// all at once: each holds the destination's lock while it copies, so the
// file ends as one of their files, whole, as renames would leave it. Each
// export is a process of its own, with a sphere at a cell count of its
// own, so that no two files are alike, not even in size; they start
// together when the pipe they wait on closes.
TEST(ReplaceTest, ConcurrentCopiesInPlaceLeaveOneFileWhole) {
  constexpr int kExports = 30;
  const auto cells = [](int i) { return 60 + 2 * i; };
  ScratchDir made;
  std::vector<std::vector<std::uint8_t>> files;
  for (int i = 0; i < kExports; ++i) {
    const std::string path = made / std::to_string(i);
    ASSERT_TRUE(ExportSTL(Sphere(1), cells(i), path,
                          {.threads = 1, .progress = nullptr})
                    .ok());
    files.push_back(testing::ReadBytes(path));
  }
  ScratchDir dir;
  const std::string dest = dir / "out.stl";
  testing::WriteText(dest, "the previous file");
  ASSERT_EQ(link(dest.c_str(), (dir / "other.stl").c_str()), 0);
  ASSERT_EQ(OpenedAs(dest), files_internal::OutputFile::Mode::kInPlace);
  const int status = testing::InChild([&] {
    alarm(120);
    int start[2];
    if (pipe(start) != 0) return 10;
    std::vector<pid_t> children;
    for (int i = 0; i < kExports; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        char byte;
        if (read(start[0], &byte, 1) != 0) _exit(11);
        const auto r = ExportSTL(Sphere(1), cells(i), dest,
                                 {.threads = 1, .progress = nullptr});
        _exit(r.ok() ? 0 : 12);
      }
      if (pid < 0) return 13;
      children.push_back(pid);
    }
    close(start[1]);
    int failed = 0;
    for (const pid_t pid : children) {
      int child = 0;
      if (waitpid(pid, &child, 0) != pid || !WIFEXITED(child) ||
          WEXITSTATUS(child) != 0) {
        ++failed;
      }
    }
    return failed;
  });
  EXPECT_EQ(status, 0) << "exports that failed";
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(dest);
  EXPECT_NE(std::find(files.begin(), files.end(), bytes), files.end())
      << "the file, of " << bytes.size() << " bytes, is none of the exports'";
  EXPECT_TRUE(testing::ReadBytes(dir / "other.stl") == bytes);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"other.stl", "out.stl"}));
}

// While another holds the destination's lock (as an export copying into it
// does), an export to it waits, its file made whole, with the destination
// untouched and, for a kit, the other file not yet put in place either; it
// goes on once the lock is released, or, cancelled while it waits, stops
// and leaves everything as it was. So for each kind of export.
struct LockCase {
  const char* name;
  // Exports to dir/out, and for a kit dir/lid.stl too.
  std::function<MaybeError(const ScratchDir& dir,
                           const std::atomic<bool>* cancel)>
      run;
};

TEST(ReplaceTest, ACopyInPlaceWaitsForTheLock) {
  const Solid ball = Sphere(1);
  const Solid box = RoundedBox({2, 3, 1}, 0.25).value;
  const LockCase cases[] = {
      {"an STL file",
       [&](const ScratchDir& dir, const std::atomic<bool>* cancel) {
         return ExportSTL(ball, 10, dir / "out",
                          {.progress = nullptr, .cancel = cancel})
             .error;
       }},
      {"a kit of two STL files",
       [&](const ScratchDir& dir, const std::atomic<bool>* cancel) {
         return ExportSTLFiles({{ball, dir / "out"}, {box, dir / "lid.stl"}},
                               10, {.progress = nullptr, .cancel = cancel})
             .error;
       }},
      {"a 3MF package",
       [&](const ScratchDir& dir, const std::atomic<bool>* cancel) {
         return Export3MF({{"shell", ball}, {"lid", box}}, 10, dir / "out",
                          {.progress = nullptr, .cancel = cancel})
             .error;
       }},
      {"a simplified 3MF package",
       [&](const ScratchDir& dir, const std::atomic<bool>* cancel) {
         return Export3MF(
                    {{"shell", ball}}, 10, dir / "out",
                    {.progress = nullptr, .cancel = cancel, .simplify = 0.01})
             .error;
       }},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir made;
    ASSERT_EQ(c.run(made, nullptr), std::nullopt);
    for (const bool cancelled : {false, true}) {
      SCOPED_TRACE(cancelled);
      ScratchDir dir;
      const std::string dest = dir / "out";
      testing::WriteText(dest, "the previous file");
      ASSERT_EQ(link(dest.c_str(), (dir / "other").c_str()), 0);
      const auto previous = [&](const std::string& path) {
        const auto bytes = testing::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end()) == "the previous file";
      };
      const int held = open(dest.c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(60);
        // Else the lock would outlive the parent's descriptor in this one.
        close(held);
        std::atomic<bool> cancel{false};
        std::thread canceller;
        if (cancelled) {
          canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.store(true);
          });
        }
        const MaybeError e = c.run(dir, &cancel);
        if (canceller.joinable()) canceller.join();
        if (cancelled) {
          _exit(e && e->Text() == "export " + dest + ": cancelled" ? 0 : 1);
        }
        _exit(e ? 2 : 0);
      }
      ASSERT_GT(pid, 0);
      int status = 0;
      if (!cancelled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it did not wait";
        EXPECT_TRUE(previous(dest));
        EXPECT_FALSE(std::filesystem::exists(dir / "lid.stl"));
        close(held);
      }
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (cancelled) close(held);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      std::vector<std::string> names = {"other", "out"};
      if (cancelled) {
        EXPECT_TRUE(previous(dest));
      } else {
        for (const std::string& name : made.Names()) {
          EXPECT_TRUE(testing::ReadBytes(dir / name) ==
                      testing::ReadBytes(made / name))
              << name;
        }
        names = made.Names();
        names.emplace_back("other");
        std::sort(names.begin(), names.end());
      }
      EXPECT_TRUE(testing::ReadBytes(dir / "other") ==
                  testing::ReadBytes(dest));
      EXPECT_EQ(dir.Names(), names);
    }
  }
}

TEST(ReplaceTest, FileBindMountedOverTheDestinationIsWrittenInPlace) {
  // The mount lives in a mount namespace of the child's own, which ends
  // with it: nothing stays mounted whatever the test does.
  ScratchDir dir;
  const std::string dest = dir / "out.stl";
  const std::string source = dir / "source.stl";
  testing::WriteText(dest, "the file underneath");
  testing::WriteText(source, "the previous file");
  const int status = testing::InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), dest.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    const struct stat before = [&] {
      struct stat st {};
      stat(dest.c_str(), &st);
      return st;
    }();
    if (OpenedAs(dest) != files_internal::OutputFile::Mode::kInPlace) return 4;
    const std::string error = Export(dest);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    struct stat after {};
    stat(dest.c_str(), &after);
    if (after.st_ino != before.st_ino) return 2;
    return testing::ReadBytes(dest) == SphereBytes() ? 0 : 3;
  });
  ASSERT_NE(status, 77) << "cannot bind-mount in a mount namespace";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testing::ReadBytes(source) == SphereBytes());
  const auto under = testing::ReadBytes(dest);
  EXPECT_EQ(std::string(under.begin(), under.end()), "the file underneath");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.stl", "source.stl"}));
}

TEST(ReplaceTest, LargeFileIsSentToTheDiskAsItIsMade) {
  // Past 8 MiB the new file's write-back starts on a thread of its own while
  // the rest is meshed. The file renamed over the old one is the one a new file
  // gets, and a writer that fails part way leaves the old file whole.
  ScratchDir dir;
  const std::string fresh = dir / "new.stl";
  const std::string dest = dir / "out.stl";
  ASSERT_TRUE(ExportSTL(Sphere(1), 250, fresh, {.progress = nullptr}).ok());
  const auto expected = testing::ReadBytes(fresh);
  ASSERT_GT(expected.size(), std::size_t{24} << 20);
  std::filesystem::remove(fresh);
  for (const unsigned threads : {1u, 0u}) {
    testing::WriteText(dest, "the previous file");
    const int status = testing::InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{20 << 20, 20 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      const auto r = ExportSTL(Sphere(1), 250, dest,
                               {.threads = threads, .progress = nullptr});
      return !r.ok() && r.error->Text() == "write " + dest + ": file too large"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0) << threads << " threads";
    const auto old = testing::ReadBytes(dest);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the previous file");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});

    const auto r = ExportSTL(Sphere(1), 250, dest,
                             {.threads = threads, .progress = nullptr});
    ASSERT_TRUE(r.ok()) << r.error->Text();
    EXPECT_TRUE(testing::ReadBytes(dest) == expected) << threads << " threads";
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.stl"});
  }
}

TEST(ReplaceTest, OnAFileSystemThatMustBeSynced) {
  // tmpfs does not flush a file renamed over another, so the export syncs
  // the new file before the rename and the directory after it; where the
  // directory may be written but not read, as here by "nobody" under mode
  // 0333, the whole file system is synced instead of failing. The mount is
  // the child's alone.
  const std::vector<std::uint8_t>& sphere = SphereBytes();
  for (const bool readable : {true, false}) {
    ScratchDir dir;
    const std::string dest = dir / "out.stl";
    const int status = testing::InChild([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64m") != 0) {
        return 77;
      }
      testing::WriteText(dest, "the previous file");
      chmod(dest.c_str(), 0604);
      if (!readable &&
          (chown(dest.c_str(), kNobody, kNobody) != 0 ||
           chmod(dir.path().c_str(), 0333) != 0 || setgroups(0, nullptr) != 0 ||
           setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        return 77;
      }
      const std::string error = Export(dest);
      if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      if (testing::Mode(dest) != 0604) return 2;
      if (readable && dir.Names() != std::vector<std::string>{"out.stl"}) {
        return 3;
      }
      return testing::ReadBytes(dest) == sphere ? 0 : 4;
    });
    ASSERT_NE(status, 77) << "cannot mount a tmpfs in a mount namespace";
    EXPECT_EQ(status, 0) << (readable ? "readable" : "write-only");
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(ReplaceTest, RenameAloneSufficesOnlyOnAnOrderedJournal) {
  // ext4 lists every option in force; a file system without a journal shows
  // no data= line at all, and a rename there orders nothing.
  const struct {
    const char* options;
    bool flushed;
  } cases[] = {
      {"rw\ndelalloc\nauto_da_alloc\ndata=ordered\n", true},
      {"rw\ndiscard\ndelalloc\nnojournal_checksum\nauto_da_alloc\n", false},
      {"rw\ndelalloc\nnoauto_da_alloc\ndata=ordered\n", false},
      {"rw\nauto_da_alloc\ndata=writeback\n", false},
      {"rw\nauto_da_alloc\ndata=journal\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files_internal::FlushedOnRename(c.options), c.flushed)
        << c.options;
  }
}

TEST(ReplaceTest, RefusedWhenOnlyTheDirectoryForbidsIt) {
  // A new file, and a file of the user's own with nowhere else to make the
  // temporary: the message says that the directory is what refuses.
  for (const bool exists : {false, true}) {
    ScratchDir dir;
    ScratchDir stage;  // root's, 0700
    chmod(dir.path().c_str(), 0755);
    const std::string dest = dir / "out.stl";
    if (exists) {
      testing::WriteText(dest, "the previous file");
      chown(dest.c_str(), kNobody, kNobody);
    }
    const int status = testing::AsNobody([&] {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): the child has one thread
      setenv("TMPDIR", stage.path().c_str(), 1);
      const std::string error = Export(dest);
      if (error != "open " + dest +
                       ": permission denied (the directory may not be "
                       "written)") {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << exists;
    if (exists) {
      const auto old = testing::ReadBytes(dest);
      EXPECT_EQ(std::string(old.begin(), old.end()), "the previous file");
    }
    EXPECT_EQ(dir.Names(), exists ? std::vector<std::string>{"out.stl"}
                                  : std::vector<std::string>{});
    EXPECT_TRUE(stage.Names().empty());
  }
}

}  // namespace
}  // namespace dorvik
