// Benchmark of the scan against the floor it cannot beat: a two-thread program that only
// reads the files the scan reads (status, cmdline, stat and the exe link of every process).
//
//   vantrel_scan_bench [PROCESSES] [ROUNDS] [UID]
//
// Starts PROCESSES idle children of its own (default 10000; as root they can be made to run
// under UID, so that the scan looks their account up), times ROUNDS full scans of /proc and
// as many rounds of the plain reads, prints the medians and their ratio, and ends its
// children by their PIDs. It then times as many scans with a selector each: --tree of its own
// PID (its children), and --unit of its own unit (read from its own cgroup file), so that
// every process's cgroup file is read.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "linux/linux_proc_source.h"
#include "scan/scan.h"
#include "select/cgroup.h"

namespace vantrel {
namespace {

class NullLogger final : public Logger {
 public:
  NullLogger() : Logger(false) {}

 protected:
  void Write(LogLevel, std::string_view) override {}
};

std::vector<pid_t> StartChildren(int n, int uid) {
  std::vector<pid_t> pids;
  pids.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      break;
    }
    if (pid == 0) {
      if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) _exit(1);
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  return pids;
}

void StopChildren(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

std::vector<int> ListPids() {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid > 0) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

size_t ReadAt(int dirfd, const char* name, char* buf, size_t size) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = read(fd, buf, size)) > 0;) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

// The floor: list /proc, then on two threads open each process's folder and read its four
// items into a reused buffer, without parsing anything.
size_t PlainReads() {
  const std::vector<int> pids = ListPids();
  std::atomic<size_t> next{0}, bytes{0};
  auto work = [&] {
    char buf[8192];
    size_t local = 0;
    for (size_t i; (i = next.fetch_add(1)) < pids.size();) {
      char path[32];
      std::snprintf(path, sizeof path, "/proc/%d", pids[i]);
      int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) continue;
      local += ReadAt(dir, "status", buf, sizeof buf);
      local += ReadAt(dir, "cmdline", buf, sizeof buf);
      local += ReadAt(dir, "stat", buf, sizeof buf);
      ssize_t n = readlinkat(dir, "exe", buf, sizeof buf);
      if (n > 0) local += static_cast<size_t>(n);
      close(dir);
    }
    bytes += local;
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  return bytes;
}

// The unit of this process, from its own cgroup file.
std::string OwnUnit(LinuxProcSource& source) {
  Result<std::string> own = source.OwnCgroupFile();
  if (!own) return "none.service";
  const std::optional<CgroupHierarchy> hierarchy = HostCgroupHierarchy(*own);
  if (!hierarchy) return "none.service";
  const std::optional<std::string_view> path = CgroupPath(*own, *hierarchy);
  const std::optional<std::string_view> unit = path ? CgroupUnit(*path) : std::nullopt;
  return unit ? std::string(*unit) : "none.service";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double TimeMs(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const int uid = argc > 3 ? std::atoi(argv[3]) : -1;

  // Children first, while this process has no threads yet.
  const std::vector<pid_t> children = StartChildren(n, uid);

  NullLogger log;
  LinuxSystem sys;
  LinuxProcSource source;
  // The defaults: children under another UID pass after an account lookup.
  const Args defaults;
  const ScanFilter filter = ScanFilterOf(defaults);
  size_t kept = 0;
  std::vector<double> scan_ms, plain_ms;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
    double s = TimeMs([&] {
      ScanResult res = getFilteredProcs(filter, log, source, sys, AccountDb::Default());
      kept = res.procs ? res.procs->size() : 0;
    });
    double p = TimeMs([] { PlainReads(); });
    if (r > 0) {
      scan_ms.push_back(s);
      plain_ms.push_back(p);
    }
  }

  // The selectors, each timed alone in rounds of its own.
  ScanFilter tree = filter;
  tree.selectors.tree = std::vector<int32_t>{static_cast<int32_t>(getpid())};
  ScanFilter unit = filter;
  unit.selectors.unit = std::vector<std::string>{OwnUnit(source)};
  struct Run {
    const char* name;
    const ScanFilter* filter;
    std::vector<double> ms;
    size_t kept = 0;
  };
  Run runs[] = {{"--tree", &tree, {}}, {"--unit", &unit, {}}};
  for (Run& run : runs) {
    for (int r = 0; r <= rounds; ++r) {
      double ms = TimeMs([&] {
        ScanResult res = getFilteredProcs(*run.filter, log, source, sys, AccountDb::Default());
        run.kept = res.procs ? res.procs->size() : 0;
      });
      if (r > 0) run.ms.push_back(ms);
    }
  }
  StopChildren(children);

  const double scan = Median(scan_ms), plain = Median(plain_ms);
  std::printf("processes kept by the scan: %zu (children started: %zu)\n", kept, children.size());
  std::printf("scan   median %.1f ms\nplain  median %.1f ms\nratio  %.2f\n", scan, plain,
              scan / plain);
  for (const Run& run : runs) {
    std::printf("scan %s median %.1f ms (%.2f of the scan without it), %zu kept\n", run.name,
                Median(run.ms), Median(run.ms) / scan, run.kept);
  }
  std::printf("unit: %s\n", unit.selectors.unit->front().c_str());
  return 0;
}
