// The work folder and the script runner shared by the end-to-end tests that run the program
// inside tests/e2e/isolated.sh.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_files.h"

namespace vantrel::testing {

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

  // Runs `script` with bash inside the isolated namespaces; $V is the program.
  IsolatedOutcome RunIsolated(const std::string& script) {
    const std::filesystem::path script_file = dir_ / "script.sh";
    std::ofstream(script_file) << "V=" << VANTREL_BINARY << "\n" << script << "\n";
    const std::string cmd = std::string("bash ") + VANTREL_E2E_DIR + "/isolated.sh bash " +
                            script_file.string() + " >" + (dir_ / "out").string() + " 2>" +
                            (dir_ / "err").string() + " </dev/null";
    const int raw = std::system(cmd.c_str());
    IsolatedOutcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = ReadWholeFile(dir_ / "out");
    o.err = ReadWholeFile(dir_ / "err");
    return o;
  }

  std::filesystem::path dir_;
};

}  // namespace vantrel::testing
