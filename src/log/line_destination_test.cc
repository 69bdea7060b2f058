#include "log/line_destination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/link_swap_system.h"
#include "support/log_test_util.h"

namespace vantrel {
namespace {

using testing::ReadWholeFile;
using testing::TestDir;

// Points standard output and standard error at files for the length of one test.
class StandardStreamsToFiles {
 public:
  explicit StandardStreamsToFiles(const TestDir& dir)
      : out_(dir.Sub("stdout")), err_(dir.Sub("stderr")) {
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    Redirect(out_, STDOUT_FILENO);
    Redirect(err_, STDERR_FILENO);
  }
  ~StandardStreamsToFiles() {
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
  }
  std::string out() const { return ReadWholeFile(out_); }
  std::string err() const { return ReadWholeFile(err_); }

 private:
  static void Redirect(const std::string& path, int target) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, target);
    ::close(fd);
  }
  std::string out_, err_;
  int saved_out_, saved_err_;
};

TEST(StreamDestinationTest, TheSwitchesChooseTheStreams) {
  const struct {
    bool to_stdout, to_stderr;
  } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.to_stdout) + std::to_string(r.to_stderr));
    TestDir dir;
    std::string out, err;
    {
      StandardStreamsToFiles streams(dir);
      StreamDestination d(false, {.date_time = false}, HostSystem(), r.to_stdout, r.to_stderr);
      d.SetPrefix("Vantrel  ");
      EXPECT_EQ(d.Setup(), std::nullopt);
      d.Write(LogLevel::kDebug, "hidden");
      d.Write(LogLevel::kError, "shown");
      EXPECT_EQ(d.Shutdown(), std::nullopt);
      out = streams.out();
      err = streams.err();
    }
    const std::string line = "Vantrel [ERROR] shown\n";
    EXPECT_EQ(out, r.to_stdout ? line : "");
    EXPECT_EQ(err, r.to_stderr ? line : "");
  }
}

TEST(FileDestinationTest, AFileThatCannotBeOpenedFailsTheSetup) {
  TestDir dir;
  FileDestination d(false, {}, dir.Sub("missing/vantrel.log"), HostSystem());
  MaybeError err = d.Setup();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "open " + dir.Sub("missing/vantrel.log") + ": No such file or directory");
  EXPECT_TRUE(err->IsNotExist());
  d.Write(LogLevel::kInfo, "dropped without a file");  // ignored, not fatal
  EXPECT_EQ(d.Shutdown(), std::nullopt);
}

TEST(FileDestinationTest, SetupAgainReopensTheSamePath) {
  TestDir dir;
  const std::string path = dir.Sub("vantrel.log");
  FileDestination d(false, {.date_time = false}, path, HostSystem());
  d.SetPrefix("Vantrel");
  ASSERT_EQ(d.Setup(), std::nullopt);
  d.Write(LogLevel::kInfo, "one");
  // The file is moved away; set up again, the destination writes at its path once more.
  ASSERT_EQ(::rename(path.c_str(), dir.Sub("rotated").c_str()), 0);
  ASSERT_EQ(d.Setup(), std::nullopt);
  d.Write(LogLevel::kInfo, "two");
  EXPECT_EQ(d.Shutdown(), std::nullopt);
  EXPECT_EQ(ReadWholeFile(dir.Sub("rotated")), "Vantrel [INFO] one\n");
  EXPECT_EQ(ReadWholeFile(path), "Vantrel [INFO] two\n");
}

// Set up again later, the destination checks the file again: whatever was put in its place
// since the choice fails the set-up, which ends the run, and receives nothing.
TEST(FileDestinationTest, SetupRefusesWhatIsNotTheProgramsOwnFile) {
  TestDir dir;
  const std::string path = dir.Sub("vantrel.log"), target = dir.Sub("target");
  std::ofstream(target) << "";
  const struct {
    const char* name;
    bool needs_root;
    // Makes `at`; returns a descriptor to close after the row, or -1.
    int (*make)(const std::string& at, const std::string& target);
    std::string error;  // after "open <path>: "
  } rows[] = {
      {"a link", false,
       [](auto& at, auto& t) {
         EXPECT_EQ(::symlink(t.c_str(), at.c_str()), 0);
         return -1;
       },
       "Too many levels of symbolic links"},
      {"a pipe with a reader", false,
       [](auto& at, auto&) {
         EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
         return ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       "not a regular file"},
      {"a file of another user", true,
       [](auto& at, auto&) {
         std::ofstream(at) << "";
         EXPECT_EQ(::chown(at.c_str(), 1000, 1000), 0);
         return -1;
       },
       "owned by UID 1000, neither by UID 0 nor by root"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && ::geteuid() != 0) continue;
    std::filesystem::remove(path);
    const int keep = r.make(path, target);
    FileDestination d(false, {.date_time = false}, path, HostSystem());
    MaybeError err = d.Setup();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "open " + path + ": " + r.error);
    d.Write(LogLevel::kInfo, "dropped");
    EXPECT_EQ(d.Shutdown(), std::nullopt);
    EXPECT_EQ(ReadWholeFile(target), "");
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
      EXPECT_EQ(ReadWholeFile(path), "");
    }
    if (keep >= 0) ::close(keep);
  }
}

// Root's walk has checked every link on the way; a user who can write to the log's folder
// may still swap the file for a link before the file itself is opened. That open must not
// follow it: nothing reaches the link's target.
TEST(FileDestinationTest, RootsOpenRefusesALinkSwappedInAfterTheWalk) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "an existing log file" : "a new log file");
    TestDir dir;
    const std::string path = dir.Sub("vantrel.log"), victim = dir.Sub("victim");
    std::ofstream(victim) << "secret";
    if (exists) std::ofstream(path) << "";
    testing::LinkSwapSystem sys("vantrel.log", victim, /*euid=*/0);
    FileDestination d(false, {.date_time = false}, path, sys);
    d.SetPrefix("Vantrel");
    MaybeError err = d.Setup();
    ASSERT_TRUE(sys.swapped()) << "the open never came to the log file";
    ASSERT_TRUE(err.has_value()) << "the open followed the link";
    EXPECT_EQ(err->text(), "open " + path + ": Too many levels of symbolic links");
    d.Write(LogLevel::kInfo, "a line for the victim");
    EXPECT_EQ(d.Shutdown(), std::nullopt);
    EXPECT_EQ(ReadWholeFile(victim), "secret");
  }
}

}  // namespace
}  // namespace vantrel
