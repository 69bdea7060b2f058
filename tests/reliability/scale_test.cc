// A scan of 10,000 live processes: every one is reported exactly once, the number of
// threads stays bounded by the worker pool whatever the number of processes, and no
// descriptor or memory is left behind (the descriptor count before and after; the resident
// size over repeated runs; LeakSanitizer at exit in the sanitizer builds).
//
// Runs through tests/e2e/isolated.sh as the first process of a private PID namespace: the
// 10,000 processes and the scan's whole process table are the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "common/fanout.h"
#include "isolated_test_main.h"
#include "run_program.h"
#include "support/proc_names.h"

namespace vantrel::reliability {
namespace {

constexpr int kProcesses = 10000;
constexpr char kName[] = "vrscale";

// `n` processes named kName that sleep until killed, forked by a small helper (a python3
// process forks far faster than this test binary, whose address space the sanitizers make
// large). They form one process group with the helper.
class Sleepers {
 public:
  explicit Sleepers(int n) {
    const std::string cmd =
        "python3 -c '\n"
        "import ctypes, os, signal, sys\n"
        "os.setpgrp()\n"
        "libc = ctypes.CDLL(None)\n"
        "for i in range(int(sys.argv[1])):\n"
        "    pid = os.fork()\n"
        "    if pid == 0:\n"
        "        libc.prctl(15, sys.argv[2].encode())\n"
        "        while True: signal.pause()\n"
        "    print(pid)\n"
        "print(\"ready\", flush=True)\n"
        "while True: signal.pause()\n"
        "' " +
        std::to_string(n) + " " + kName;
    pipe_ = popen(cmd.c_str(), "r");
    if (pipe_ == nullptr) return;
    char line[64];
    while (std::fgets(line, sizeof line, pipe_) != nullptr) {
      if (std::string_view(line) == "ready\n") break;
      pids_.push_back(std::atoi(line));
    }
    if (!pids_.empty()) pgid_ = getpgid(pids_.front());
    // The helper prints a PID before its child has taken the name.
    unnamed_ = testing::NotNamedWithin(pids_, kName, std::chrono::seconds(30));
  }
  ~Sleepers() {
    if (pgid_ > 0) kill(-pgid_, SIGKILL);
    if (pipe_ != nullptr) pclose(pipe_);
    ReapAll();
  }
  const std::vector<pid_t>& pids() const { return pids_; }
  // The ones that did not carry the name within the deadline.
  const std::vector<pid_t>& unnamed() const { return unnamed_; }

 private:
  FILE* pipe_ = nullptr;
  pid_t pgid_ = 0;
  std::vector<pid_t> pids_;
  std::vector<pid_t> unnamed_;
};

// The most threads this process had while `fn` ran, the sampling thread not counted.
template <class F>
long PeakThreads(F&& fn) {
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), StatusNumber("Threads") - 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  fn();
  done.store(true);
  sampler.join();
  return peak.load();
}

TEST(Scale, TenThousandProcessesBoundedThreadsNoLeaks) {
  if (!Isolated()) GTEST_SKIP() << kNotIsolated;

  // The process-wide worker pool is made on first use and kept: start it before counting,
  // so that "before" and "after" compare like with like.
  const size_t pool = fanout_internal::DefaultPool().threads();
  Sleepers sleepers(kProcesses);
  ASSERT_EQ(static_cast<int>(sleepers.pids().size()), kProcesses) << "could not fork them all";
  ASSERT_EQ(sleepers.unnamed().size(), 0u)
      << sleepers.unnamed().size() << " did not take the name " << kName << " within 30 s";
  const size_t fds_before = OpenDescriptors();
  const long threads_before = StatusNumber("Threads");

  const std::string report = "/tmp/scale-report.json";
  const std::vector<std::string> options = {"-R",      "-r",  "-n", std::string("^") + kName + "$",
                                            "--conns", "-d",  "-f", "cjson",
                                            "-o",      report};
  std::vector<long> rss;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunOutput r;
    const long peak = PeakThreads([&] { r = RunProgram(options); });
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    // Bounded by the pool, not by the number of processes: the caller, the pool and at
    // most a couple of helpers.
    EXPECT_LE(peak, threads_before + static_cast<long>(pool) + 2) << "pool " << pool;
    EXPECT_EQ(OpenDescriptors(), fds_before);
    rss.push_back(StatusNumber("VmRSS"));

    const nlohmann::json doc = nlohmann::json::parse(ReadWholeFile(report), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "the report does not parse";
    std::multiset<pid_t> reported;
    size_t misnamed = 0;
    for (const auto& p : doc.at("processes")) {
      misnamed += p.at("name") != kName;
      reported.insert(p.at("pid").get<pid_t>());
    }
    EXPECT_EQ(misnamed, 0u);
    const std::multiset<pid_t> expected(sleepers.pids().begin(), sleepers.pids().end());
    EXPECT_EQ(reported.size(), expected.size());
    EXPECT_TRUE(reported == expected) << "a record was lost or reported twice";
    std::printf(
        "scale: round %d: %zu processes reported, peak threads %ld (before %ld, pool %zu), "
        "descriptors %zu (before %zu), VmRSS %ld kB\n",
        round, reported.size(), peak, threads_before, pool, OpenDescriptors(), fds_before,
        rss.back());
  }
  // The first run may grow caches and the allocator's arenas; later runs must not keep
  // growing with every scan of 10,000 records. AddressSanitizer keeps freed memory in
  // quarantine, so there the resident size grows by design and LeakSanitizer, at exit,
  // is the check.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(rss[2] - rss[1], 16 * 1024)
      << "resident size keeps growing: " << rss[1] << " kB, then " << rss[2] << " kB";
#endif
}

}  // namespace
}  // namespace vantrel::reliability
