#include "output/report_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "support/child_wait.h"
#include "support/deadline.h"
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

class RootReportFileTest : public ReportFileTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    ReportFileTest::SetUp();
  }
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

  // Nor does a reader that stopped reading hold the run past the deadline.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  testing::WithinDeadline(testing::kHangDeadline, "the report to a reader that never reads", [&] {
    ReportOutput stalled(fds[1], std::chrono::milliseconds(100));
    EXPECT_FALSE(Write(stalled, std::string(1 << 20, 'r')));
  });
  ::close(fds[0]);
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

// A System that works on real files, with the identity it is given, and that lets a test
// fail one kind of file operation or act on the files right before one happens.
class HookedSystem final : public System {
 public:
  uint32_t euid = 0;
  // Given the operation's name ("write", "fsync", "chown", "chmod", "link", "rename",
  // "create" and "create-unnamed" for the new file, "stat-own-entry" for the look at the
  // process's own entry for it, "open" for any other open that is no
  // step of the walk):
  // an error to return instead of doing it, or nothing.
  std::function<MaybeError(const std::string& op)> fault = [](const std::string&) {
    return MaybeError();
  };
  // Called right before the operation is done for real.
  std::function<void(const std::string& op)> before = [](const std::string&) {};

  uint32_t Getuid() const override { return euid; }
  uint32_t Geteuid() const override { return euid; }
  uint32_t Getegid() const override { return euid; }
  int32_t Getpid() const override { return 1; }
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }

  Result<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) const override {
    if ((flags & O_PATH) == 0) {
      const char* op = (flags & O_TMPFILE) == O_TMPFILE ? "create-unnamed"
                       : (flags & O_EXCL) != 0          ? "create"
                                                        : "open";
      if (MaybeError e = Hook(op)) return *e;
    }
    return System::OpenAt(dirfd, name, flags, mode);
  }
  Result<size_t> Write(int fd, std::string_view data) const override {
    if (MaybeError e = Hook("write")) return *e;
    return System::Write(fd, data);
  }
  MaybeError Sync(int fd) const override {
    if (MaybeError e = Hook("fsync")) return e;
    return System::Sync(fd);
  }
  MaybeError ChangeOwner(int fd, uint32_t uid, uint32_t gid) const override {
    if (MaybeError e = Hook("chown")) return e;
    return System::ChangeOwner(fd, uid, gid);
  }
  MaybeError ChangeMode(int fd, mode_t mode) const override {
    if (MaybeError e = Hook("chmod")) return e;
    return System::ChangeMode(fd, mode);
  }
  MaybeError LinkAt(int od, const std::string& on, int nd, const std::string& nn,
                    int flags) const override {
    if (MaybeError e = Hook("link")) return e;
    return System::LinkAt(od, on, nd, nn, flags);
  }
  MaybeError RenameAt(int od, const std::string& on, int nd, const std::string& nn) const override {
    if (MaybeError e = Hook("rename")) return e;
    return System::RenameAt(od, on, nd, nn);
  }
  Result<struct stat> StatAt(int dirfd, const std::string& name, int flags) const override {
    if (name.starts_with("/proc/self/fd/")) {
      if (MaybeError e = Hook("stat-own-entry")) return *e;
    }
    return System::StatAt(dirfd, name, flags);
  }

 private:
  MaybeError Hook(const std::string& op) const {
    if (MaybeError e = fault(op)) return e;
    before(op);
    return std::nullopt;
  }
};

// The names in `dir`, sorted: what a failed write must not leave behind.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A step that fails after the new file was made leaves the path as it was: the old report
// stays whole, the new file is gone, and the message names the path alone.
TEST_F(RootReportFileTest, AFailedStepLeavesThePathAsItWas) {
  struct Case {
    const char* op;
    int err;
    std::string message;  // with "@" for the path
  };
  const Case cases[] = {
      {"write", ENOSPC,
       "main: Received error writing to file '@': write @: No space left on device"},
      {"fsync", EIO, "main: Received error writing to file '@': fsync @: Input/output error"},
      {"chown", EPERM,
       "main: Received error changing uid/gid for '@' to '0:0': chown @: Operation not "
       "permitted"},
      {"chmod", EPERM,
       "main: Received error changing file mode for '@' to '-rw-r-----': chmod @: Operation "
       "not permitted"},
      {"rename", EXDEV,
       "main: Received error writing to file '@': rename @: Invalid cross-device link"},
  };
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  const std::string path = dir + "/report.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    std::ofstream(path) << "previous";
    HookedSystem sys;
    sys.euid = 0;
    sys.fault = [&](const std::string& op) {
      return op == c.op ? MaybeError(Error::FromErrno(c.err)) : std::nullopt;
    };
    RecordingLogger log;
    file_.path = path;
    ReportOutput out;
    ASSERT_FALSE(out.Open(file_, log, sys, *accounts_));
    MaybeError err = out.Write(std::string(100000, 'r'), file_, log, sys, *accounts_);
    ASSERT_TRUE(err);
    std::string want = c.message;
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, path);
    EXPECT_EQ(log.messages(LogLevel::kError), std::vector<std::string>{want});
    EXPECT_TRUE(want.ends_with(err->text()));
    EXPECT_EQ(ReadWholeFile(path), "previous");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"report.json"});
    out.Close();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"report.json"});
  }
}

// Whatever ends the run between the preparation and the report (a failed scan), the
// clean-up leaves the folder as it found it.
TEST_F(ReportFileTest, CloseBeforeTheReportRemovesTheNewFile) {
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  for (uint32_t euid : {0u, 1000u}) {
    SCOPED_TRACE(euid);
    HookedSystem sys;
    sys.euid = euid;
    // An unnamed new file would vanish by itself: give it a name from the start.
    sys.fault = [](const std::string& op) {
      return op == "create-unnamed" ? MaybeError(Error::FromErrno(EOPNOTSUPP)) : std::nullopt;
    };
    file_.path = dir + "/r.json";
    ReportOutput out;
    ASSERT_FALSE(out.Open(file_, log_, sys, *accounts_));
    EXPECT_TRUE(out.opened());
    EXPECT_FALSE(fs::exists(dir + "/r.json"));
    EXPECT_FALSE(out.Close());
    EXPECT_TRUE(Entries(dir).empty());
  }
}

// The report never reaches an inode that someone already holds open: a descriptor kept on
// the old file goes on reading the old content.
TEST_F(RootReportFileTest, ADescriptorHeldOnTheOldFileSeesNothingOfTheNewReport) {
  const std::string path = dir_ + "/held.json";
  // Root, and an ordinary user whose file it is.
  for (uint32_t euid : {0u, 1000u}) {
    SCOPED_TRACE(euid);
    std::ofstream(path) << "previous";
    ASSERT_EQ(::chown(path.c_str(), euid, euid), 0);
    const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    HookedSystem sys;
    sys.euid = euid;
    file_.path = path;
    ReportOutput out;
    ASSERT_FALSE(out.Write("the new report", file_, log_, sys, *accounts_));
    out.Close();
    std::string seen(64, '\0');
    seen.resize(static_cast<size_t>(::pread(held, seen.data(), seen.size(), 0)));
    ::close(held);
    EXPECT_EQ(seen, "previous");
    EXPECT_EQ(ReadWholeFile(path), "the new report");
  }
}

// A link put in place of the file between the walk and the last steps is never written
// through: when it is there before the rename, nothing is replaced; when it comes at the
// very rename, the rename replaces the link itself.
TEST_F(RootReportFileTest, ALinkSwappedInAfterTheWalkIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* swap_at;
    bool refused;
  };
  const Case cases[] = {
      {"swapped as the new file is made", "create", true},
      {"swapped as the report is written", "write", true},
      {"swapped at the rename", "rename", false},
  };
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  const std::string path = dir + "/report.json";
  const std::string victim = dir_ + "/victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "secret";
    fs::remove(path);
    std::ofstream(path) << "previous";
    HookedSystem sys;
    bool swapped = false;
    sys.before = [&](const std::string& op) {
      if (!op.starts_with(c.swap_at) || swapped) return;
      swapped = true;
      fs::remove(path);
      fs::create_symlink(victim, path);
    };
    RecordingLogger log;
    file_.path = path;
    ReportOutput out;
    MaybeError err = out.Write("report", file_, log, sys, *accounts_);
    out.Close();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(ReadWholeFile(victim), "secret");
    if (c.refused) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text(), "rename " + path + ": " + path +
                                 " was changed by someone else while the report was made; it "
                                 "is left as it is");
      EXPECT_EQ(log.messages(LogLevel::kError).size(), 1u);
      EXPECT_TRUE(fs::is_symlink(path));
    } else {
      EXPECT_FALSE(err) << err->text();
      EXPECT_FALSE(fs::is_symlink(path));
      EXPECT_EQ(ReadWholeFile(path), "report");
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"report.json"});
  }
}

// The program's own descriptors behind /dev/fd/N and /proc/self/fd/N are written as they
// are, not looked up as paths: a pipe gets the report, a file gets it where it stands.
TEST_F(ReportFileTest, OwnDescriptorsAreUsedAsTheyAre) {
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(prefix);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    file_.path = prefix + std::to_string(fds[1]);
    ReportOutput out;
    MaybeError err = out.Write("{}", file_, log_, sys_, *accounts_);
    out.Close();
    ::close(fds[1]);
    std::string got(16, '\0');
    got.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fds[0], got.data(), got.size()))));
    ::close(fds[0]);
    EXPECT_FALSE(err) << err->text();
    EXPECT_EQ(got, "{}");
  }

  const std::string log_file = dir_ + "/appended";
  std::ofstream(log_file) << "earlier\n";
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  file_.path = "/dev/fd/" + std::to_string(fd);
  {
    ReportOutput out;
    EXPECT_FALSE(Write(out, "report"));
  }
  ::close(fd);
  EXPECT_EQ(ReadWholeFile(log_file), "earlier\nreport");

  // A number that is no open descriptor fails before anything is scanned.
  file_.path = "/dev/fd/999999";
  ReportOutput out;
  MaybeError err = out.Open(file_, log_, sys_, *accounts_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "open /dev/fd/999999: Bad file descriptor");
}

// A reader that takes nothing fails the write once the deadline has passed without
// progress, instead of holding the run for ever.
TEST_F(ReportFileTest, AReaderThatNeverReadsFailsTheWriteAtTheDeadline) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  HookedSystem sys;
  sys.euid = ::geteuid();
  file_.path = fifo;
  RecordingLogger log;
  ReportOutput out(STDOUT_FILENO, std::chrono::milliseconds(200));
  std::promise<MaybeError> result;
  std::future<MaybeError> done = result.get_future();
  std::thread writer(
      [&] { result.set_value(out.Write(std::string(1 << 20, 'r'), file_, log, sys, *accounts_)); });
  const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) ::close(reader);  // lets a write that has no deadline fail and end
  writer.join();
  ASSERT_TRUE(finished) << "the write still waited for the reader 10s after a 200ms deadline";
  ::close(reader);
  MaybeError err = done.get();
  ASSERT_TRUE(err);
  const std::string want =
      "write " + fifo + ": the reader stopped reading: nothing was taken for 200ms";
  EXPECT_EQ(err->text(), want);
  EXPECT_EQ(
      log.messages(LogLevel::kError),
      std::vector<std::string>{"main: Received error writing to file '" + fifo + "': " + want});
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
    // Nothing is left: the new file never replaced the path.
    EXPECT_FALSE(fs::exists(path));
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

// An ordinary user's report goes where it always went when the folder will not take a new
// file or the rename, when the new file cannot be given the old one's group, or when the
// file is someone else's: into the file itself.
TEST_F(RootReportFileTest, OrdinaryUsersFileIsWrittenInPlaceWhereNoNewFileCanReplaceIt) {
  struct Case {
    const char* name;
    uid_t owner;       // of the existing file
    std::string fail;  // the operations (by the start of their name) refused, with EBUSY
    bool same_inode;   // whether the path still names the old file afterwards
  };
  const Case cases[] = {
      {"own file, replaced", 1000, "", false},
      {"own file, new file refused", 1000, "create", true},
      {"own file, rename refused", 1000, "rename", true},
      {"own file, its group refused", 1000, "chown", true},
      {"another user's file", 1001, "", true},
  };
  const std::string path = dir_ + "/mine.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    std::ofstream(path) << "a longer previous report";
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const ino_t before = StatOf(path).st_ino;
    HookedSystem sys;
    sys.euid = 1000;
    sys.fault = [&](const std::string& op) {
      return !c.fail.empty() && op.starts_with(c.fail) ? MaybeError(Error::FromErrno(EBUSY))
                                                       : std::nullopt;
    };
    RecordingLogger log;
    file_.path = path;
    ReportOutput out;
    MaybeError err = out.Write("report", file_, log, sys, *accounts_);
    out.Close();
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(ReadWholeFile(path), "report");
    EXPECT_EQ(StatOf(path).st_ino == before, c.same_inode);
    EXPECT_EQ(ModeBits(path), 0604u);
    EXPECT_EQ(StatOf(path).st_gid, c.owner);
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"group", "home", "mine.json", "passwd"}));
  }
}

// As root, a pipe or device is written to only when it is root's, the effective user's or
// the sudo operator's: a user's pipe could hand the report to anyone.
TEST_F(RootReportFileTest, APipeOfAnotherUserIsRefused) {
  struct Case {
    uid_t owner;
    std::optional<uint32_t> sudo_uid;
    bool refused;
  };
  const Case cases[] = {{0, std::nullopt, false},
                        {1000, std::nullopt, true},
                        {1000, 1000, false},
                        {1000, 1001, true}};
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.sudo_uid.value_or(-1)));
    ASSERT_EQ(::chown(fifo.c_str(), c.owner, c.owner), 0);
    file_.path = fifo;
    file_.sudo_uid = c.sudo_uid;
    RecordingLogger log;
    ReportOutput out;
    MaybeError err = out.Write("report", file_, log, sys_, *accounts_);
    out.Close();
    std::string got(16, '\0');
    got.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(reader, got.data(), got.size()))));
    if (!c.refused) {
      EXPECT_FALSE(err) << err->text();
      EXPECT_EQ(got, "report");
      continue;
    }
    ASSERT_TRUE(err);
    const std::string want = "open " + fifo +
                             ": refused to write into a named pipe that belongs to UID 1000: as "
                             "root, the report goes only into a pipe, socket, terminal or device "
                             "of root's or of the operator's through sudo";
    EXPECT_EQ(err->text(), want);
    EXPECT_EQ(
        log.messages(LogLevel::kError),
        std::vector<std::string>{"main: Received error opening file '" + fifo + "': " + want});
    EXPECT_EQ(got, "");
  }
  ::close(reader);
}

// A pipe is written where it stands; a link put in its place after the walk must not take
// the report to another pipe.
TEST_F(RootReportFileTest, APipeSwappedForALinkAfterTheWalkIsRefused) {
  const std::string fifo = dir_ + "/fifo";
  const std::string victim = dir_ + "/victim";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(victim.c_str(), 0600), 0);
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int victim_reader = ::open(victim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  ASSERT_GE(victim_reader, 0);
  HookedSystem sys;
  sys.before = [&](const std::string& op) {
    if (op != "open" || fs::is_symlink(fifo)) return;
    fs::remove(fifo);
    fs::create_symlink(victim, fifo);
  };
  file_.path = fifo;
  RecordingLogger log;
  ReportOutput out;
  MaybeError err = out.Write("report", file_, log, sys, *accounts_);
  out.Close();
  char buf[16];
  const ssize_t leaked = ::read(victim_reader, buf, sizeof buf);
  ::close(fifo_reader);
  ::close(victim_reader);
  ASSERT_TRUE(fs::is_symlink(fifo)) << "the swap did not happen";
  EXPECT_LE(leaked, 0) << "the report went through the link";
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "open " + fifo + ": Too many levels of symbolic links");
}

// A new name that is taken already is tried again, a few times and no more: a folder where
// every name is taken (a fault, or someone creating each name first) fails the report
// instead of holding the run. The same holds for the name an unnamed file is linked under.
TEST_F(ReportFileTest, TakenNamesAreRetriedAFewTimesAndNoMore) {
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  const std::string path = dir + "/r.json";
  for (const std::string step : {"create", "link"}) {
    SCOPED_TRACE(step);
    std::ofstream(path) << "previous";
    int tries = 0;
    HookedSystem sys;
    sys.euid = ::geteuid();
    sys.fault = [&](const std::string& op) -> MaybeError {
      // "create" only where no unnamed file can be had.
      if (step == "create" && op == "create-unnamed") return Error::FromErrno(EOPNOTSUPP);
      if (op != step) return std::nullopt;
      // A loop without its bound ends here with another error, not in a hang.
      return Error::FromErrno(++tries < 1000 ? EEXIST : ENOSPC);
    };
    RecordingLogger log;
    file_.path = path;
    ReportOutput out;
    MaybeError err = out.Write("report", file_, log, sys, *accounts_);
    out.Close();
    ASSERT_TRUE(err);
    EXPECT_EQ(tries, 9);
    EXPECT_EQ(err->sys_errno(), EEXIST);
    const std::string text = (step == "create" ? "open " : "link ") + path + ": File exists";
    EXPECT_EQ(err->text(), text);
    const char* message = step == "create" ? "main: Received error opening file '"
                                           : "main: Received error writing to file '";
    EXPECT_EQ(log.messages(LogLevel::kError),
              std::vector<std::string>{message + path + "': " + text});
    EXPECT_EQ(ReadWholeFile(path), "previous");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"r.json"});
  }
}

// An ordinary user's new file has no name until it is complete: a run killed while it
// writes leaves nothing behind, and the old report stays whole.
TEST_F(RootReportFileTest, AnOrdinaryUsersNewFileHasNoNameWhileItIsWritten) {
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  const std::string path = dir + "/r.json";
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed during the write" : "written whole");
    std::ofstream(path) << "previous";
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    const int rc = AsOrdinaryUser([&] {
      HookedSystem sys;
      sys.euid = ::geteuid();
      bool named = false;
      sys.before = [&](const std::string& op) {
        if (op != "write") return;
        named = named || Entries(dir) != std::vector<std::string>{"r.json"};
        if (killed) ::raise(SIGKILL);
      };
      RecordingLogger log;
      ReportFile file{path, FileMode{0640}, 0, 0};
      ReportOutput out;
      if (MaybeError err = out.Write("report", file, log, sys, *accounts_)) return 1;
      return named ? 2 : 0;
    });
    if (killed) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ReadWholeFile(path), "previous");
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ReadWholeFile(path), "report");
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"r.json"});
  }
}

// An ordinary user's file of a group she is not in keeps that group, its mode and so the
// access they give: it is written where it stands. Of her own group, it is replaced by a
// new file that carries both.
TEST_F(RootReportFileTest, AnOrdinaryUsersFileKeepsAGroupSheIsNotIn) {
  const std::string dir = dir_ + "/out";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  const std::string path = dir + "/r.json";
  const struct {
    const char* what;
    gid_t group;
    bool same_inode;
  } cases[] = {
      {"a group she is not in", 4242, true},
      {"her own group", kNobody, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    std::ofstream(path) << "a longer previous report";
    ASSERT_EQ(::chown(path.c_str(), kNobody, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const ino_t before = StatOf(path).st_ino;
    const int rc = AsOrdinaryUser([&] {
      LinuxSystem sys;
      RecordingLogger log;
      ReportFile file{path, FileMode{0600}, 0, 0};
      return ReportOutput().Write("report", file, log, sys, *accounts_) ? 1 : 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ReadWholeFile(path), "report");
    EXPECT_EQ(StatOf(path).st_gid, c.group);
    EXPECT_EQ(StatOf(path).st_uid, kNobody);
    EXPECT_EQ(ModeBits(path), 0664u);
    EXPECT_EQ(StatOf(path).st_ino == before, c.same_inode);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"r.json"});
  }
}

// Where an ordinary user could not link an unnamed file (no /proc to do it through), the
// new file has a name no one can guess from the start, and the report is still complete.
TEST_F(ReportFileTest, WithoutItsOwnEntryAnOrdinaryUsersNewFileIsNamed) {
  for (bool own_entry : {true, false}) {
    SCOPED_TRACE(own_entry ? "with /proc" : "without /proc");
    const std::string dir = dir_ + (own_entry ? "/with" : "/without");
    fs::create_directory(dir);
    const std::string path = dir + "/r.json";
    HookedSystem sys;
    sys.euid = 1000;
    sys.fault = [&](const std::string& op) {
      return !own_entry && op == "stat-own-entry" ? MaybeError(Error::FromErrno(ENOENT))
                                                  : std::nullopt;
    };
    std::vector<std::string> while_written;
    sys.before = [&](const std::string& op) {
      if (op == "write") while_written = Entries(dir);
    };
    file_.path = path;
    ReportOutput out;
    MaybeError err = out.Write("report", file_, log_, sys, *accounts_);
    out.Close();
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(ReadWholeFile(path), "report");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"r.json"});
    if (own_entry) {
      EXPECT_EQ(while_written, std::vector<std::string>{});
    } else {
      ASSERT_EQ(while_written.size(), 1u);
      EXPECT_TRUE(while_written[0].starts_with(".vantrel-report-")) << while_written[0];
    }
  }
}

}  // namespace
}  // namespace vantrel
