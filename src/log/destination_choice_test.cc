/*
 * Checks the choice of log destination against real sockets, pipes, links and files in a test
 * directory. The fixture's Choose runs ChooseDestination and reduces the outcome to a kind name or
 * an error text and, for a file, its path. The directory starts without a journal or syslog
 * socket, so a test that makes neither gets as far as the candidate files. The umask and the
 * working directory belong to the whole process, so tests that change them put them back before
 * checking results.
 */
#include "log/destination_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "log/line_destination.h"
#include "support/fake_system.h"
#include "support/log_test_util.h"
#include "support/pipe_open_deadline.h"

namespace vantrel {
namespace {

using testing::BoundSocket;
using testing::FakeSystem;
using testing::PipeOpenDeadline;
using testing::ReadWholeFile;
using testing::TestDir;

// Follows links and keeps the file type bits, so one comparison checks kind and permissions
// together. A path that cannot be examined gives 0, which the tests read as absent.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Points the journal and syslog paths into the test directory, so that a journal or syslog service
// on the machine running the tests cannot sway the result.
class DestinationChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.journal_socket = dir_.Sub("journal.sock");
    paths_.dev_log = dir_.Sub("devlog");
    paths_.syslog_sockets = {dir_.Sub("devlog")};
    // The one account has user id 1000, the same as self_uid below, so "~" stands for alice's home
    // inside the test directory and any other name after the tilde finds nobody.
    std::ofstream(dir_.Sub("passwd")) << "alice:x:1000:1000::" << dir_.Sub("alice") << ":/bin/sh\n";
    accounts_ = std::make_unique<AccountDb>(AccountDbOptions{
        .passwd_path = dir_.Sub("passwd"), .group_path = dir_.Sub("group"), .self_uid = 1000});
  }

  // The kind chosen, and the file's path when it is a file.
  std::string Choose(const std::vector<std::string>& candidates, std::string* file = nullptr) {
    auto chosen =
        ChooseDestination(false, {}, candidates, *accounts_, paths_, nullptr, HostSystem());
    if (!chosen.ok()) return "error: " + chosen.error().text();
    if (file != nullptr) {
      auto* f = dynamic_cast<FileDestination*>(chosen->get());
      *file = f ? f->path() : "";
    }
    return std::string((*chosen)->KindName());
  }

  TestDir dir_;
  LogPaths paths_;
  std::unique_ptr<AccountDb> accounts_;
};

TEST_F(DestinationChoiceTest, AListeningJournalComesFirst) {
  BoundSocket journal(paths_.journal_socket, SOCK_DGRAM);
  BoundSocket syslog(paths_.dev_log, SOCK_DGRAM);
  EXPECT_EQ(Choose({dir_.Sub("a.log")}), "journal");
  journal.Close();
  EXPECT_EQ(Choose({dir_.Sub("a.log")}), "syslog");
}

// Each row puts something else at the syslog path. The status is taken through links, so a link
// counts as what it leads to.
TEST_F(DestinationChoiceTest, WhatTheSyslogPathMustBe) {
  const std::string target = dir_.Sub("target");
  const struct {
    const char* name;
    void (*make)(const std::string& at, const std::string& target);
    const char* want;
  } rows[] = {
      {"a directory", [](auto& at, auto&) { ::mkdir(at.c_str(), 0700); }, "syslog"},
      {"a pipe", [](auto& at, auto&) { ::mkfifo(at.c_str(), 0600); }, "syslog"},
      {"a device", [](auto& at, auto&) { ASSERT_EQ(::symlink("/dev/null", at.c_str()), 0); },
       "syslog"},
      {"a link to a directory",
       [](auto& at, auto& t) {
         ::mkdir(t.c_str(), 0700);
         ASSERT_EQ(::symlink(t.c_str(), at.c_str()), 0);
       },
       "syslog"},
      {"a regular file", [](auto& at, auto&) { std::ofstream(at) << "x"; }, "file"},
      {"a link to a regular file",
       [](auto& at, auto& t) {
         std::ofstream(t) << "x";
         ASSERT_EQ(::symlink(t.c_str(), at.c_str()), 0);
       },
       "file"},
      {"a dangling link", [](auto& at, auto& t) { ASSERT_EQ(::symlink(t.c_str(), at.c_str()), 0); },
       "file"},
      {"a link through a regular file",
       [](auto& at, auto& t) {
         std::ofstream(t) << "x";
         // Following this link leads to "target/log" below a regular file, so the status fails
         // with ENOTDIR, which counts as absent just like the ENOENT of a dangling link.
         ASSERT_EQ(::symlink((t + "/log").c_str(), at.c_str()), 0);
       },
       "file"},
      {"absent", [](auto&, auto&) {}, "file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removing the path takes away a link itself and not what it leads to, so the target needs its
    // own removal before the next row.
    std::filesystem::remove_all(paths_.dev_log);
    std::filesystem::remove_all(target);
    r.make(paths_.dev_log, target);
    EXPECT_EQ(Choose({dir_.Sub("a.log")}), r.want);
  }
}

TEST_F(DestinationChoiceTest, ASyslogPathWhoseStatusCannotBeReadIsAnError) {
  ASSERT_EQ(::symlink(paths_.dev_log.c_str(), paths_.dev_log.c_str()), 0);  // a loop
  // The loop makes the status fail with ELOOP, which is neither ENOENT nor ENOTDIR, so the choice
  // stops with an error although a candidate file is on offer.
  EXPECT_EQ(Choose({dir_.Sub("a.log")}),
            "error: stat " + paths_.dev_log + ": Too many levels of symbolic links");
}

TEST_F(DestinationChoiceTest, TheFirstCandidateIsCreatedWithItsDirectories) {
  // With this umask the 0755 expected below holds whoever runs the test: root's folders are made
  // with 0755, and an ordinary user's 0777 less 022 is 0755 as well.
  const mode_t old = ::umask(022);
  std::string file;
  EXPECT_EQ(Choose({dir_.Sub("var/log/vantrel/vantrel.log"), dir_.Sub("second.log")}, &file),
            "file");
  ::umask(old);
  EXPECT_EQ(file, dir_.Sub("var/log/vantrel/vantrel.log"));
  EXPECT_EQ(ModeOf(dir_.Sub("var/log/vantrel")), S_IFDIR | 0755u);
  EXPECT_EQ(ModeOf(dir_.Sub("var/log")), S_IFDIR | 0755u);
  EXPECT_EQ(ModeOf(file), S_IFREG | 0600u);
  // Mode 0 shows that the second candidate was not even created: the search ended at the first.
  EXPECT_EQ(ModeOf(dir_.Sub("second.log")), 0u);
}

TEST_F(DestinationChoiceTest, AnExistingFileIsNeitherTruncatedNorChanged) {
  const std::string path = dir_.Sub("existing.log");
  std::ofstream(path) << "earlier line\n";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  std::string file;
  EXPECT_EQ(Choose({path}, &file), "file");
  EXPECT_EQ(file, path);
  EXPECT_EQ(ReadWholeFile(path), "earlier line\n");
  EXPECT_EQ(ModeOf(path), S_IFREG | 0644u);
}

TEST_F(DestinationChoiceTest, UnusableCandidatesAreSkippedInOrder) {
  std::ofstream(dir_.Sub("plain")) << "";
  ::mkdir(dir_.Sub("a-directory").c_str(), 0700);
  std::string file;
  // After the empty candidate come an account missing from the passwd file, a path whose parent is
  // a regular file, and a directory, which exists and so fails only at the open. The last one lies
  // in alice's home, which does not exist yet and is made on the way.
  EXPECT_EQ(Choose({"", "~nobody-here/x.log", dir_.Sub("plain/under-a-file.log"),
                    dir_.Sub("a-directory"), "~/logs/vantrel.log"},
                   &file),
            "file");
  EXPECT_EQ(file, dir_.Sub("alice/logs/vantrel.log"));
  EXPECT_EQ(ModeOf(file), S_IFREG | 0600u);
}

// What an ordinary user can put where root's log file goes: none of it is written to, and
// the choice moves on to the next candidate.
TEST_F(DestinationChoiceTest, OnlyTheProgramsOwnRegularFileIsUsable) {
  const std::string first = dir_.Sub("first.log"), second = dir_.Sub("second.log");
  const std::string target = dir_.Sub("target");
  const struct {
    const char* name;
    bool needs_root;
    // Makes `at`; returns a descriptor to close after the row, or -1.
    int (*make)(const std::string& at, const std::string& target);
  } rows[] = {
      {"a link to a file", false,
       [](auto& at, auto& t) {
         std::ofstream(t) << "x";
         EXPECT_EQ(::symlink(t.c_str(), at.c_str()), 0);
         return -1;
       }},
      {"a dangling link", false,
       [](auto& at, auto& t) {
         EXPECT_EQ(::symlink(t.c_str(), at.c_str()), 0);
         return -1;
       }},
      {"a pipe without a reader", false,
       [](auto& at, auto&) {
         EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
         return -1;
       }},
      {"a pipe with a reader", false,
       [](auto& at, auto&) {
         EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
         // With a reader present even a non-blocking open for writing succeeds, so this pipe has
         // to be turned down for what it is. The descriptor stays open until the choice has run,
         // or the row would be the same as the one before.
         return ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       }},
      {"a file of another user", true,
       [](auto& at, auto&) {
         std::ofstream(at) << "";
         EXPECT_EQ(::chown(at.c_str(), 1000, 1000), 0);
         EXPECT_EQ(::chmod(at.c_str(), 0666), 0);
         return -1;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && ::geteuid() != 0) continue;
    for (const std::string& p : {first, second, target}) std::filesystem::remove(p);
    const int keep = r.make(first, target);
    // A dangling link has no target and must still have none afterwards: a creating open that
    // followed the link would have made the file.
    const bool had_target = std::filesystem::exists(target);
    struct stat before;
    ASSERT_EQ(::lstat(first.c_str(), &before), 0);
    std::string file;
    {
      PipeOpenDeadline deadline(first);
      EXPECT_EQ(Choose({first, second}, &file), "file");
      EXPECT_FALSE(deadline.fired()) << "the choice waited for a pipe's reader";
    }
    EXPECT_EQ(file, second);
    struct stat after;
    ASSERT_EQ(::lstat(first.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(std::filesystem::exists(target), had_target);
    if (had_target) {
      EXPECT_EQ(ReadWholeFile(target), "x");
    }
    if (keep >= 0) ::close(keep);
  }
}

// Run as root, even a umask of 0 leaves the log's folders closed to writes by others; an
// ordinary user's keep 0777 less the umask.
TEST_F(DestinationChoiceTest, RootsLogFoldersNeverGiveWriteToOthers) {
  for (const uint32_t euid : {0u, 1000u}) {
    SCOPED_TRACE(euid);
    FakeSystem sys;
    // The fake user id drives LogFolderMode, so both rows run under any real user. The folders
    // themselves are real, as ModeOf reads them from the disk.
    sys.euid = euid;
    const std::string folder = dir_.Sub("var" + std::to_string(euid));
    const mode_t old = ::umask(0);
    auto chosen = ChooseDestination(false, {}, {folder + "/log/vantrel/vantrel.log"}, *accounts_,
                                    paths_, nullptr, sys);
    ::umask(old);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ((*chosen)->KindName(), "file");
    const mode_t want = euid == 0 ? 0755 : 0777;
    EXPECT_EQ(ModeOf(folder), S_IFDIR | want);
    EXPECT_EQ(ModeOf(folder + "/log/vantrel"), S_IFDIR | want);
  }
}

TEST_F(DestinationChoiceTest, ARelativeCandidateIsMadeAbsolute) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  std::string file;
  const std::string kind = Choose({"./logs/../rel.log"}, &file);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(kind, "file");
  // "logs" was never made, yet the candidate is usable: "logs/.." has dropped out of the path
  // before anything is opened.
  EXPECT_EQ(file, dir_.Sub("rel.log"));
}

TEST_F(DestinationChoiceTest, NoUsableCandidateLeavesTheStreams) {
  std::ofstream(dir_.Sub("plain")) << "";
  EXPECT_EQ(Choose({dir_.Sub("plain/x.log")}), "stream");
  EXPECT_EQ(Choose({}), "stream");
}

TEST(MakeDirectoriesTest, ExistingDirectoryIsFineAndAFileInTheWayIsNot) {
  TestDir dir;
  EXPECT_EQ(MakeDirectories(dir.path(), 0777, HostSystem()), std::nullopt);
  EXPECT_EQ(MakeDirectories(dir.Sub("a/b/c"), 0777, HostSystem()), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("a/b/c")));
  std::ofstream(dir.Sub("f")) << "";
  MaybeError err = MakeDirectories(dir.Sub("f/g"), 0777, HostSystem());
  ASSERT_TRUE(err.has_value());
  // The message names "f", the component in the way, and not "f/g": the recursion meets "f" first
  // and its error is passed up unchanged.
  EXPECT_EQ(err->text(), "mkdir " + dir.Sub("f") + ": Not a directory");
}

}  // namespace
}  // namespace vantrel
