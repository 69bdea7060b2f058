#include "linux/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/pipe_open_deadline.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TestDir;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

void Link(const std::string& target, const std::string& at, uid_t owner = ::geteuid()) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

// Opens `path` as the report and the log do, writes `text` and closes it; the error text,
// or empty on success.
std::string OpenAndWrite(const std::string& path, const std::string& text, int flags = 0) {
  Result<int> fd = OpenBySafePath(HostSystem(), path, O_WRONLY | O_CREAT | flags, 0600);
  if (!fd.ok()) return fd.error().text();
  const bool written = ::write(*fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(*fd);
  return written ? "" : "short write";
}

struct Row {
  const char* name;
  std::function<void(const std::string& d)> make;  // builds the fixture in folder d
  std::string path;                                // relative to d
  std::string error;    // expected, with "@" standing for d; empty for success
  std::string written;  // relative to d: where the text must land on success
};

// `text` with every "@" replaced by the fixture's folder.
std::string InDir(std::string text, const std::string& d) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + d.size())) {
    text.replace(at, 1, d);
  }
  return text;
}

// Every entry under `d` (links not followed) with its contents, to show that a refused open
// changed nothing.
std::string Snapshot(const std::string& d) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(d)) {
    std::string line = e.path().string();
    if (e.is_symlink()) {
      line += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      line += " = " + ReadWholeFile(e.path());
    }
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& e : entries) out += e + "\n";
  return out;
}

// Each row in a fresh folder: first `world`, the fixture the rows share, then the row's own.
void RunRows(const std::vector<Row>& rows,
             const std::function<void(const std::string& d)>& world = {}) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestDir dir;
    const std::string& d = dir.path();
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    if (world) world(d);
    r.make(d);
    const std::string before = Snapshot(d);
    const size_t descriptors = OpenDescriptors();
    const std::string got = OpenAndWrite(d + "/" + r.path, "report");
    EXPECT_EQ(got, InDir(r.error, d));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
    if (r.error.empty()) {
      EXPECT_EQ(ReadWholeFile(d + "/" + r.written), "report");
    } else {
      EXPECT_EQ(Snapshot(d), before) << "a failed open changed the files";
    }
  }
}

void File(const std::string& path, const std::string& text = "old") { std::ofstream(path) << text; }

// Everything below belongs to the test's own user, so every link is safe: the walk must
// resolve paths as the kernel does.
TEST(SafePathTest, ResolvesAsTheKernelDoes) {
  const std::string loop_error = "open @/loop: Too many levels of symbolic links";
  std::vector<Row> rows = {
      {"a new file", [](auto&) {}, "new", "", "new"},
      {"an existing file", [](auto& d) { File(d + "/f"); }, "f", "", "f"},
      {"a relative link to a file",
       [](auto& d) {
         File(d + "/f");
         Link("f", d + "/l");
       },
       "l", "", "f"},
      {"an absolute link to a folder, then a new file",
       [](auto& d) {
         fs::create_directory(d + "/sub");
         Link(d + "/sub", d + "/dl");
       },
       "dl/new", "", "sub/new"},
      {"a link that climbs with ..",
       [](auto& d) {
         fs::create_directory(d + "/sub");
         File(d + "/f");
         Link("../f", d + "/sub/up");
       },
       "sub/up", "", "f"},
      {"a chain of links, the middle one into a folder",
       [](auto& d) {
         fs::create_directory(d + "/sub");
         File(d + "/sub/f");
         Link("l2/f", d + "/l1");
         Link("l3", d + "/l2");
         Link(d + "/sub", d + "/l3");
       },
       "l1", "", "sub/f"},
      {"a dangling link creates its target",
       [](auto& d) {
         fs::create_directory(d + "/sub");
         Link("sub/made", d + "/dangling");
       },
       "dangling", "", "sub/made"},
      {"a link with a trailing slash to a file",
       [](auto& d) {
         File(d + "/f");
         Link("f/", d + "/l");
       },
       "l", "open @/l: Not a directory", ""},
      {"through a regular file", [](auto& d) { File(d + "/f"); }, "f/x",
       "open @/f/x: Not a directory", ""},
      {"a missing folder", [](auto&) {}, "none/x", "open @/none/x: No such file or directory", ""},
      {"a folder", [](auto& d) { fs::create_directory(d + "/sub"); }, "sub",
       "open @/sub: Is a directory", ""},
      {"a link to itself", [](auto& d) { Link("loop", d + "/loop"); }, "loop", loop_error, ""},
      {"forty links in a row",
       [](auto& d) {
         File(d + "/f");
         for (int i = 0; i < 40; ++i) {
           Link(i == 39 ? "f" : "l" + std::to_string(i + 1), d + "/l" + std::to_string(i));
         }
       },
       "l0", "", "f"},
      {"forty-one links in a row",
       [](auto& d) {
         File(d + "/f");
         for (int i = 0; i < 41; ++i) {
           Link(i == 40 ? "f" : "l" + std::to_string(i + 1), d + "/l" + std::to_string(i));
         }
       },
       "l0", "open @/l0: Too many levels of symbolic links", ""},
  };
  RunRows(rows);
}

TEST(SafePathTest, TheLastComponentIsOpenedWithoutFollowingOrWaiting) {
  TestDir dir;
  const std::string& d = dir.path();
  File(d + "/f");
  Link("f", d + "/l");
  EXPECT_EQ(OpenAndWrite(d + "/l", "x", O_NOFOLLOW),
            "open " + d + "/l: Too many levels of symbolic links");
  EXPECT_EQ(ReadWholeFile(d + "/f"), "old");

  // A pipe without a reader fails at once instead of waiting for one.
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  {
    testing::PipeOpenDeadline deadline(d + "/fifo");
    EXPECT_EQ(OpenAndWrite(d + "/fifo", "x"), "open " + d + "/fifo: No such device or address");
    EXPECT_FALSE(deadline.fired()) << "the open waited for a reader";
  }

  // Nothing is truncated here, and the flags that would are refused.
  EXPECT_EQ(OpenAndWrite(d + "/f", "n"), "");
  EXPECT_EQ(ReadWholeFile(d + "/f"), "nld");
  EXPECT_EQ(OpenAndWrite(d + "/f", "x", O_TRUNC), "open " + d + "/f: Invalid argument");
  EXPECT_EQ(OpenAndWrite("relative/f", "x"), "open relative/f: Invalid argument");
}

constexpr uid_t kAlice = 1000, kBob = 1001;

// alice/ and bob/ in `d`, each user's own and holding a file "own" of the user's.
void UserHomes(const std::string& d) {
  for (const auto& [name, owner] :
       {std::pair<std::string, uid_t>{"alice", kAlice}, {"bob", kBob}}) {
    const std::string home = fs::path(d) / name, own = home + "/own";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), owner, owner), 0);
    File(own);
    ASSERT_EQ(::chown(own.c_str(), owner, owner), 0);
  }
}

// The owners that make a link safe or not; needs root to give files away.
TEST(SafePathTest, LinksAreFollowedOnlyWithinOneOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  // D (root): alice/ (alice), bob/ (bob), root-only/ (root, 0700), secret (root, 0600).
  auto world = [](const std::string& d) {
    UserHomes(d);
    fs::create_directory(d + "/root-only");
    ASSERT_EQ(::chmod((d + "/root-only").c_str(), 0700), 0);
    File(d + "/secret", "secret");
    ASSERT_EQ(::chmod((d + "/secret").c_str(), 0600), 0);
  };
  const std::string refused = "open @/alice/l: refused to follow the link @/alice/l -> ";
  std::vector<Row> rows = {
      {"alice's link to root's file", [](auto& d) { Link(d + "/secret", d + "/alice/l", kAlice); },
       "alice/l",
       refused + "@/secret: the link belongs to UID 1000 but what it leads to belongs to UID 0",
       ""},
      {"alice's link into root's folder",
       [](auto& d) { Link(d + "/root-only", d + "/alice/l", kAlice); }, "alice/l/new",
       "open @/alice/l/new: refused to follow the link @/alice/l -> @/root-only: the link "
       "belongs to UID 1000 but what it leads to belongs to UID 0",
       ""},
      {"alice's link to a new file in root's folder",
       [](auto& d) { Link(d + "/root-only/new", d + "/alice/l", kAlice); }, "alice/l",
       refused +
           "@/root-only/new: the link belongs to UID 1000 but the folder it leads into belongs "
           "to UID 0",
       ""},
      {"alice's relative link out of her folder",
       [](auto& d) { Link("../secret", d + "/alice/l", kAlice); }, "alice/l",
       refused + "../secret: the link belongs to UID 1000 but what it leads to belongs to UID 0",
       ""},
      {"alice's link to bob's file", [](auto& d) { Link(d + "/bob/own", d + "/alice/l", kAlice); },
       "alice/l",
       refused + "@/bob/own: the link belongs to UID 1000 but what it leads to belongs to UID 1001",
       ""},
      {"root's link in alice's folder to root's file",
       [](auto& d) { Link(d + "/secret", d + "/alice/l", 0); }, "alice/l",
       refused + "@/secret: the folder holding the link belongs to UID 1000 but what it leads to "
                 "belongs to UID 0",
       ""},
      {"root's link to alice's link to root's file",
       [](auto& d) {
         Link(d + "/secret", d + "/alice/l", kAlice);
         Link(d + "/alice/l", d + "/rl", 0);
       },
       "rl",
       "open @/rl: refused to follow the link @/alice/l -> @/secret: the link belongs to UID "
       "1000 but what it leads to belongs to UID 0",
       ""},
      {"alice's link to her own file",
       [](auto& d) { Link(d + "/alice/own", d + "/alice/l", kAlice); }, "alice/l", "", "alice/own"},
      {"alice's link through root's folder back to her own",
       [](auto& d) { Link("../alice/own", d + "/alice/l", kAlice); }, "alice/l", "", "alice/own"},
      {"alice's link to root's link to her own file",
       [](auto& d) {
         Link(d + "/alice/own", d + "/rl", 0);
         Link(d + "/rl", d + "/alice/l", kAlice);
       },
       "alice/l", "", "alice/own"},
      {"root's link to alice's file", [](auto& d) { Link(d + "/alice/own", d + "/rl", 0); }, "rl",
       "", "alice/own"},
      {"root's link into root's folder", [](auto& d) { Link(d + "/root-only", d + "/rl", 0); },
       "rl/new", "", "root-only/new"},
  };
  RunRows(rows, world);
}

// In a sticky folder that everyone can write to, as /tmp and /var/tmp are, anyone may put a
// link under the name root is about to open: only root's and the folder owner's links count.
TEST(SafePathTest, LinksInStickyFoldersThatEveryoneCanWriteTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  // D (root): alice/own, bob/own; shared/ (root, 1777) as /var/tmp; bobs/ (bob, 1777);
  // open/ (root, 0777, not sticky); club/ (root, 1775, sticky but not everyone's).
  auto world = [](const std::string& d) {
    UserHomes(d);
    for (const auto& [name, owner, mode] :
         {std::tuple<std::string, uid_t, mode_t>{"shared", 0, 01777},
          {"bobs", kBob, 01777},
          {"open", 0, 0777},
          {"club", 0, 01775}}) {
      const std::string folder = fs::path(d) / name;
      fs::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
  };
  std::vector<Row> rows = {
      {"alice's link to her own file in root's sticky folder",
       [](auto& d) { Link(d + "/alice/own", d + "/shared/l", kAlice); }, "shared/l",
       "open @/shared/l: refused to follow the link @/shared/l -> @/alice/own: the link belongs "
       "to UID 1000 in a sticky folder that everyone can write to, which belongs to UID 0",
       ""},
      {"alice's link to her own file in bob's sticky folder",
       [](auto& d) { Link(d + "/alice/own", d + "/bobs/l", kAlice); }, "bobs/l",
       "open @/bobs/l: refused to follow the link @/bobs/l -> @/alice/own: the link belongs to "
       "UID 1000 in a sticky folder that everyone can write to, which belongs to UID 1001",
       ""},
      {"alice's link to a folder of hers, on the way",
       [](auto& d) { Link(d + "/alice", d + "/shared/dl", kAlice); }, "shared/dl/new",
       "open @/shared/dl/new: refused to follow the link @/shared/dl -> @/alice: the link "
       "belongs to UID 1000 in a sticky folder that everyone can write to, which belongs to "
       "UID 0",
       ""},
      {"root's link in root's sticky folder",
       [](auto& d) { Link(d + "/alice/own", d + "/shared/l", 0); }, "shared/l", "", "alice/own"},
      {"root's link in bob's sticky folder",
       [](auto& d) { Link(d + "/bob/own", d + "/bobs/l", 0); }, "bobs/l", "", "bob/own"},
      {"the folder owner's link to his own file",
       [](auto& d) { Link(d + "/bob/own", d + "/bobs/l", kBob); }, "bobs/l", "", "bob/own"},
      // The kernel's rule, and so this one, holds only where both bits are set.
      {"alice's link in a folder everyone can write to, not sticky",
       [](auto& d) { Link(d + "/alice/own", d + "/open/l", kAlice); }, "open/l", "", "alice/own"},
      {"alice's link in a sticky folder that not everyone can write to",
       [](auto& d) { Link(d + "/alice/own", d + "/club/l", kAlice); }, "club/l", "", "alice/own"},
  };
  RunRows(rows, world);
}

// The walk without its final open: the folder and name that a new file beside the target
// and a rename over it must use, past every link, and nothing created.
TEST(SafePathTest, ReachGivesTheFolderAndNameTheLinksLeadTo) {
  TestDir tmp;
  const std::string d = tmp.path();
  fs::create_directory(d + "/real");
  std::ofstream(d + "/real/file") << "x";
  Link("real/file", d + "/final-link");
  Link("real", d + "/folder-link");
  struct Case {
    std::string path;
    std::string folder;  // the folder reached, by its real path
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {d + "/real/file", d + "/real", "file", true},
      {d + "/final-link", d + "/real", "file", true},
      {d + "/folder-link/new", d + "/real", "new", false},
      {d + "/folder-link", d + "/real", ".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<SafePlace> place = ReachBySafePath(HostSystem(), c.path);
    ASSERT_TRUE(place.ok()) << place.error().text();
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(place->folder.get())),
              fs::canonical(c.folder));
    EXPECT_EQ(place->name, c.name);
    EXPECT_EQ(place->st.has_value(), c.exists);
  }
  EXPECT_FALSE(fs::exists(d + "/real/new"));
  Result<SafePlace> missing = ReachBySafePath(HostSystem(), d + "/none/file");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open " + d + "/none/file: No such file or directory");
}

}  // namespace
}  // namespace vantrel
