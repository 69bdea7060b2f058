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
#include "support/log_test_util.h"

namespace vantrel {
namespace {

using testing::BoundSocket;
using testing::ReadWholeFile;
using testing::TestDir;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class DestinationChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.journal_socket = dir_.Sub("journal.sock");
    paths_.dev_log = dir_.Sub("devlog");
    paths_.syslog_sockets = {dir_.Sub("devlog")};
    std::ofstream(dir_.Sub("passwd")) << "alice:x:1000:1000::" << dir_.Sub("alice") << ":/bin/sh\n";
    accounts_ = std::make_unique<AccountDb>(AccountDbOptions{
        .passwd_path = dir_.Sub("passwd"), .group_path = dir_.Sub("group"), .self_uid = 1000});
  }

  // The kind chosen, and the file's path when it is a file.
  std::string Choose(const std::vector<std::string>& candidates, std::string* file = nullptr) {
    auto chosen = ChooseDestination(false, {}, candidates, *accounts_, paths_, nullptr);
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
      {"absent", [](auto&, auto&) {}, "file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(paths_.dev_log);
    std::filesystem::remove_all(target);
    r.make(paths_.dev_log, target);
    EXPECT_EQ(Choose({dir_.Sub("a.log")}), r.want);
  }
}

TEST_F(DestinationChoiceTest, ASyslogPathWhoseStatusCannotBeReadIsAnError) {
  ASSERT_EQ(::symlink(paths_.dev_log.c_str(), paths_.dev_log.c_str()), 0);  // a loop
  EXPECT_EQ(Choose({dir_.Sub("a.log")}),
            "error: stat " + paths_.dev_log + ": Too many levels of symbolic links");
}

TEST_F(DestinationChoiceTest, TheFirstCandidateIsCreatedWithItsDirectories) {
  const mode_t old = ::umask(022);
  std::string file;
  EXPECT_EQ(Choose({dir_.Sub("var/log/vantrel/vantrel.log"), dir_.Sub("second.log")}, &file),
            "file");
  ::umask(old);
  EXPECT_EQ(file, dir_.Sub("var/log/vantrel/vantrel.log"));
  EXPECT_EQ(ModeOf(dir_.Sub("var/log/vantrel")), S_IFDIR | 0755u);
  EXPECT_EQ(ModeOf(dir_.Sub("var/log")), S_IFDIR | 0755u);
  EXPECT_EQ(ModeOf(file), S_IFREG | 0600u);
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
  EXPECT_EQ(Choose({"", "~nobody-here/x.log", dir_.Sub("plain/under-a-file.log"),
                    dir_.Sub("a-directory"), "~/logs/vantrel.log"},
                   &file),
            "file");
  EXPECT_EQ(file, dir_.Sub("alice/logs/vantrel.log"));
  EXPECT_EQ(ModeOf(file), S_IFREG | 0600u);
}

TEST_F(DestinationChoiceTest, ARelativeCandidateIsMadeAbsolute) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  std::string file;
  const std::string kind = Choose({"./logs/../rel.log"}, &file);
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(kind, "file");
  EXPECT_EQ(file, dir_.Sub("rel.log"));
}

TEST_F(DestinationChoiceTest, NoUsableCandidateLeavesTheStreams) {
  std::ofstream(dir_.Sub("plain")) << "";
  EXPECT_EQ(Choose({dir_.Sub("plain/x.log")}), "stream");
  EXPECT_EQ(Choose({}), "stream");
}

TEST(MakeDirectoriesTest, ExistingDirectoryIsFineAndAFileInTheWayIsNot) {
  TestDir dir;
  EXPECT_EQ(MakeDirectories(dir.path()), std::nullopt);
  EXPECT_EQ(MakeDirectories(dir.Sub("a/b/c")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Sub("a/b/c")));
  std::ofstream(dir.Sub("f")) << "";
  MaybeError err = MakeDirectories(dir.Sub("f/g"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "mkdir " + dir.Sub("f") + ": Not a directory");
}

}  // namespace
}  // namespace vantrel
