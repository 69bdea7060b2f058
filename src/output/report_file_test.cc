#include "output/report_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/child_wait.h"
#include "support/fake_system.h"
#include "support/pipe_open_deadline.h"
#include "support/recording_logger.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystem;
using testing::PipeOpenDeadline;
using testing::ReadWholeFile;
using testing::RecordingLogger;
using testing::TestDir;

constexpr uint32_t kNobody = 65534;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t ModeBits(const std::string& path) { return StatOf(path).st_mode & 07777; }

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // Lets a child that has become an ordinary user create files here.
    fs::permissions(dir_, fs::perms::all);
    std::ofstream(dir_ + "/passwd")
        << "tester:x:" << ::getuid() << ":" << ::getgid() << "::" << dir_ << "/home:/bin/sh\n";
    std::ofstream(dir_ + "/group") << "tester:x:" << ::getgid() << ":\n";
    fs::create_directory(dir_ + "/home");
    accounts_ = std::make_unique<AccountDb>(AccountDbOptions{
        dir_ + "/passwd", dir_ + "/group", ::getuid(), std::nullopt, std::nullopt});
  }

  MaybeError Write(ReportOutput& out, std::string_view report, uint64_t uid = 0, uint64_t gid = 0) {
    ReportFile file = file_;
    file.uid = uid;
    file.gid = gid;
    return out.Write(report, file, log_, sys_, *accounts_);
  }

  TestDir tmp_;
  std::string dir_;
  std::unique_ptr<AccountDb> accounts_;
  ReportFile file_;  // mode 0640, as --out-mode's default
  RecordingLogger log_;
  FakeSystem sys_;
};

TEST_F(ReportFileTest, StandardOutputGetsOneLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ReportOutput out(fds[1]);
    EXPECT_FALSE(Write(out, "{\"a\": 1}"));
    EXPECT_FALSE(Write(out, "x: y\n"));  // the YAML and TOML texts end with one already
    EXPECT_FALSE(out.opened());
  }
  ::close(fds[1]);
  std::string got(64, '\0');
  got.resize(static_cast<size_t>(::read(fds[0], got.data(), got.size())));
  ::close(fds[0]);
  EXPECT_EQ(got, "{\"a\": 1}\nx: y\n\n");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ReportFileTest, StandardOutputFailuresAreIgnored) {
  ReportOutput closed(-1);
  EXPECT_FALSE(Write(closed, "report"));

  // A reader that went away neither ends the process through SIGPIPE nor fails the stage.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ReportOutput gone(fds[1]);
  EXPECT_FALSE(Write(gone, "report"));
  ::close(fds[1]);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ReportFileTest, FileGetsTheReportExactlyAndIsTruncated) {
  const std::string path = dir_ + "/report.json";
  std::ofstream(path) << std::string(4096, 'x');
  file_.path = path;
  ReportOutput out;
  ASSERT_FALSE(Write(out, "{}"));
  EXPECT_TRUE(out.opened());
  EXPECT_EQ(out.path(), path);
  EXPECT_FALSE(out.Close());
  EXPECT_FALSE(out.opened());
  EXPECT_FALSE(out.Close());
  EXPECT_EQ(ReadWholeFile(path), "{}");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ReportFileTest, HomeAndRelativePaths) {
  file_.path = "~/r.toml";
  {
    ReportOutput out;
    ASSERT_FALSE(Write(out, "a"));
    EXPECT_EQ(out.path(), dir_ + "/home/r.toml");
  }
  EXPECT_EQ(ReadWholeFile(dir_ + "/home/r.toml"), "a");

  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  file_.path = "home/../rel.xml";
  ReportOutput out;
  MaybeError err = Write(out, "b");
  fs::current_path(old_cwd);
  ASSERT_FALSE(err);
  EXPECT_EQ(out.path(), dir_ + "/rel.xml");
  EXPECT_EQ(ReadWholeFile(dir_ + "/rel.xml"), "b");
}

TEST_F(ReportFileTest, FailuresAreLoggedWithThePath) {
  struct Case {
    const char* name;
    std::string out_file;
    std::string message;
  };
  const Case cases[] = {
      {"unknown user", "~nosuchuser/r.json",
       "main: Received error canonizing output file '~nosuchuser/r.json': user: unknown user "
       "nosuchuser"},
      {"directory", dir_ + "/home/.",
       "main: Received error opening file '" + dir_ + "/home': open " + dir_ +
           "/home: Is a directory"},
      {"missing parent", dir_ + "/none/r.json",
       "main: Received error opening file '" + dir_ + "/none/r.json': open " + dir_ +
           "/none/r.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogger log;
    file_.path = c.out_file;
    ReportOutput out;
    MaybeError err = out.Write("r", file_, log, sys_, *accounts_);
    ASSERT_TRUE(err);
    EXPECT_FALSE(out.opened());
    ASSERT_EQ(log.messages(LogLevel::kError).size(), 1u);
    EXPECT_EQ(log.messages(LogLevel::kError)[0], c.message);
    EXPECT_TRUE(c.message.ends_with(err->text()));
  }
}

TEST_F(ReportFileTest, WriteFailureKeepsTheFileOpen) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  file_.path = "/dev/full";
  ReportOutput out;
  MaybeError err = Write(out, "report");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "write /dev/full: No space left on device");
  EXPECT_EQ(log_.messages(LogLevel::kError),
            std::vector<std::string>{"main: Received error writing to file '/dev/full': "
                                     "write /dev/full: No space left on device"});
  EXPECT_TRUE(out.opened());  // the driver's clean-up closes it
}

// Root's open of a pipe: without a reader it fails at once; with one, the report goes
// through whole, however much the reader lags, as it would without the non-blocking open.
TEST_F(ReportFileTest, RootsOpenOfAPipe) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  file_.path = fifo;
  {
    PipeOpenDeadline deadline(fifo);
    ReportOutput out;
    MaybeError err = Write(out, "r");
    EXPECT_FALSE(deadline.fired()) << "the open waited for a reader";
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "open " + fifo + ": No such device or address");
    EXPECT_EQ(log_.messages(LogLevel::kError),
              std::vector<std::string>{"main: Received error opening file '" + fifo + "': open " +
                                       fifo + ": No such device or address"});
    EXPECT_FALSE(out.opened());
  }

  // Far more than a pipe holds, so that the writer must wait for the reader.
  const std::string report(1 << 20, 'r');
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> writing{true};
  std::string got;
  std::thread drain([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    while (got.size() < report.size() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (!writing) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  ReportOutput out;
  MaybeError err = Write(out, report);
  out.Close();
  writing = false;
  drain.join();
  ::close(reader);
  EXPECT_FALSE(err) << err->text();
  EXPECT_EQ(got.size(), report.size());
}

// Nothing is truncated before what was opened is known, and a truncation that fails is a
// failure to open: the file keeps what it had and is not kept open.
TEST_F(ReportFileTest, RootsTruncationFailureIsAnOpenFailure) {
  class NoTruncate final : public System {
   public:
    uint32_t Getuid() const override { return 0; }
    uint32_t Geteuid() const override { return 0; }
    uint32_t Getegid() const override { return 0; }
    int32_t Getpid() const override { return 1; }
    std::chrono::system_clock::time_point Now() const override { return {}; }
    MaybeError Truncate(int) const override { return Error::FromErrno(EPERM); }
  } sys;
  const std::string path = dir_ + "/kept";
  std::ofstream(path) << "previous";
  file_.path = path;
  ReportOutput out;
  MaybeError err = out.Write("r", file_, log_, sys, *accounts_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "truncate " + path + ": Operation not permitted");
  EXPECT_EQ(log_.messages(LogLevel::kError),
            std::vector<std::string>{"main: Received error opening file '" + path + "': truncate " +
                                     path + ": Operation not permitted"});
  EXPECT_FALSE(out.opened());
  EXPECT_EQ(ReadWholeFile(path), "previous");
}

// Runs `body` as an ordinary user: in a child that gives up root when the tests run as
// root, in this process otherwise. Returns the body's result, or -1 when it could not run.
int AsOrdinaryUser(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    testing::DieWithParent(parent);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  const std::optional<int> status = testing::WaitOrKill(pid);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST_F(ReportFileTest, OrdinaryUserGetsTheUmaskedModeAndKeepsExistingFiles) {
  const std::string fresh = dir_ + "/fresh";
  const std::string existing = dir_ + "/existing";
  const int rc = AsOrdinaryUser([&] {
    ::umask(022);
    std::ofstream(existing) << "old";
    ::chmod(existing.c_str(), 0644);
    LinuxSystem sys;
    RecordingLogger log;
    ReportFile file{fresh, FileMode{0600}, 0, 0};  // owner 0 is ignored: only root gives
    if (ReportOutput().Write("new", file, log, sys, *accounts_)) return 1;
    file.path = existing;
    if (ReportOutput().Write("new", file, log, sys, *accounts_)) return 2;
    file.mode = FileMode{0666};  // the umask takes 022 off a new file
    file.path = fresh + "2";
    if (ReportOutput().Write("new", file, log, sys, *accounts_)) return 3;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const uid_t user = ::geteuid() == 0 ? kNobody : ::geteuid();
  EXPECT_EQ(ModeBits(fresh), 0600u);
  EXPECT_EQ(StatOf(fresh).st_uid, user);
  EXPECT_EQ(ModeBits(existing), 0644u);
  EXPECT_EQ(ReadWholeFile(existing), "new");
  EXPECT_EQ(ModeBits(fresh + "2"), 0644u);
}

class RootReportFileTest : public ReportFileTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    ReportFileTest::SetUp();
  }
};

TEST_F(RootReportFileTest, OwnerAndExactModeWhateverTheUmask) {
  struct Case {
    const char* name;
    uint32_t out_mode;
    bool existed;  // created beforehand with mode 600
    mode_t want;
  };
  const Case cases[] = {
      {"new file", 0664, false, 0664},
      {"existing file", 0644, true, 0644},
      {"set-user-ID from bit 23", (1u << 23) | 0755, true, 04755},
      {"set-group-ID and sticky from bits 22 and 20", (1u << 22) | (1u << 20) | 0770, false, 03770},
      {"octal 4755 is only 755", 04755, true, 0755},
  };
  ScopedUmask umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/root-" + std::to_string(c.out_mode);
    if (c.existed) {
      std::ofstream(path) << "previous";
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    file_.path = path;
    file_.mode = FileMode{c.out_mode};
    ReportOutput out;
    ASSERT_FALSE(Write(out, "r", 1000, 1000));
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    EXPECT_EQ(ReadWholeFile(path), "r");
  }
}

TEST_F(RootReportFileTest, DefaultOwnerIsTheOneGiven) {
  file_.path = dir_ + "/mine";
  ReportOutput out;
  ASSERT_FALSE(Write(out, "r", 0, 0));
  EXPECT_EQ(StatOf(dir_ + "/mine").st_uid, 0u);
  EXPECT_EQ(ModeBits(dir_ + "/mine"), 0640u);
}

TEST_F(RootReportFileTest, IdsBeyondThirtyTwoBitsAreRefused) {
  const std::string path = dir_ + "/ids";
  file_.path = path;
  file_.mode = FileMode{0600};
  for (const auto& [uid, gid] : {std::pair<uint64_t, uint64_t>{4294967295u, 1000},
                                 std::pair<uint64_t, uint64_t>{1000, 4294967296u}}) {
    RecordingLogger log;
    ReportOutput out;
    ReportFile file = file_;
    file.uid = uid;
    file.gid = gid;
    MaybeError err = out.Write("r", file, log, sys_, *accounts_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "chown " + path + ": Invalid argument");
    EXPECT_EQ(log.messages(LogLevel::kError),
              std::vector<std::string>{"main: Received error changing uid/gid for '" + path +
                                       "' to '" + std::to_string(uid) + ":" + std::to_string(gid) +
                                       "': chown " + path + ": Invalid argument"});
    EXPECT_EQ(StatOf(path).st_uid, 0u);
    EXPECT_EQ(StatOf(path).st_gid, 0u);
  }
}

// A device or a pipe named as the report file is written to, but root must not take it over
// or change its mode. Both live in the test's own directory, never the host's /dev.
TEST_F(RootReportFileTest, DevicesAndPipesKeepOwnerAndMode) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0604), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> paths = {fifo};
  const std::string null = dir_ + "/null";
  if (::mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    ASSERT_EQ(::chmod(null.c_str(), 0606), 0);
    paths.push_back(null);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    file_.path = path;
    ReportOutput out;
    ASSERT_FALSE(Write(out, "r", 1000, 1000));
    EXPECT_EQ(StatOf(path).st_uid, 0u);
    EXPECT_EQ(ModeBits(path), path == fifo ? 0604u : 0606u);
  }
  ::close(reader);
  if (paths.size() < 2) GTEST_SKIP() << "cannot create a device node here; the pipe passed";
}

}  // namespace
}  // namespace vantrel
