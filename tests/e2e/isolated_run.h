// The work folder and the script runner shared by the end-to-end tests that run the program
// inside tests/e2e/isolated.sh.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/test_files.h"

namespace vantrel::testing {

// How long one isolated script may run: far longer than any takes, yet well before the test
// runner's own limit, so that a hang is reported with what hung.
inline constexpr std::chrono::seconds kIsolatedDeadline{90};

struct IsolatedOutcome {
  int status = -1;  // the script's exit status, -1 when it did not exit
  std::string out;
  std::string err;
};

// Each case gets a fresh folder VANTREL_E2E_WORK_DIR/<test>.<pid>, removed afterwards.
class IsolatedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for private PID and mount namespaces";
    dir_ = std::filesystem::path(VANTREL_E2E_WORK_DIR) /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
            std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs `script` with bash inside the isolated namespaces; $V is the program, and the
  // helpers of tests/support/proc_names.sh are defined. A script still running at `deadline`
  // is stopped (the namespace with it) and fails the test, which then sees status -1.
  IsolatedOutcome RunIsolated(const std::string& script,
                              std::chrono::seconds deadline = kIsolatedDeadline) {
    const std::filesystem::path script_file = dir_ / "script.sh";
    std::ofstream(script_file) << "V=" << VANTREL_BINARY << "\nsource " << VANTREL_E2E_DIR
                               << "/../support/proc_names.sh\n"
                               << script << "\n";
    // timeout stops its whole process group: isolated.sh, whose namespace ends with it.
    const std::string cmd = "timeout -k 5 " + std::to_string(deadline.count()) + " bash " +
                            VANTREL_E2E_DIR + "/isolated.sh --keep " + VANTREL_BUILD_DIR +
                            " bash " + script_file.string() + " >" + (dir_ / "out").string() +
                            " 2>" + (dir_ / "err").string() + " </dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(cmd.c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    IsolatedOutcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = ReadWholeFile(dir_ / "out");
    o.err = ReadWholeFile(dir_ / "err");
    // 124: timeout stopped it (137 when it had to kill it).
    if ((o.status == 124 || o.status == 137) && took >= deadline) {
      ADD_FAILURE() << "the isolated script did not finish within " << deadline.count()
                    << " s and was stopped; its output so far:\n"
                    << o.out << "\nits errors so far:\n"
                    << o.err << "\nthe script:\n"
                    << script;
      o.status = -1;
    }
    return o;
  }

  // Runs `script` as RunIsolated does and expects it to succeed; returns the "key=value"
  // lines that it printed, by key (a later line wins). Other lines are left out.
  std::map<std::string, std::string> RunForValues(const std::string& script) {
    const IsolatedOutcome o = RunIsolated(script);
    EXPECT_EQ(o.status, 0) << o.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  std::filesystem::path dir_;
};

}  // namespace vantrel::testing
