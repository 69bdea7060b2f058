// The floor of a process scan: the least work any program must do to see what the scan
// sees. It lists the process folder and, per process, opens the process's folder, reads
// status, stat and cmdline whole and reads the exe link through the folder's descriptor.
// Nothing is parsed, kept or printed.
//
//   vantrel_bench_floor [THREADS] [--one-read] [--status-stat | --stat | --cmdline]
//
// THREADS is the number of reading threads (default 1); 0 means one per core that the
// program may run on (its CPU affinity, so that a run pinned with taskset counts only its
// own cores). The process folder is /proc, or HOST_PROC when that is set. Each file is read
// until a read returns nothing, as programs usually read; with --one-read a file is read
// once when that read leaves room in the buffer (the kernel makes these files whole on
// every read), which is the least a reader can do. With --status-stat only status and stat
// are read: the floor of a scan whose filters look at nothing else (the PID, the owner, the
// age, the name) and that selects a few. With --stat only stat is read, which holds the name,
// the start and the age: the floor of a search by name that needs no owner (-R -r), and of
// what identifies a selected process; with --cmdline only cmdline: the floor of a search of
// the command line.
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

std::vector<int> ListPids(int root) {
  std::vector<int> pids;
  alignas(8) char buf[32 * 1024];
  for (;;) {
    long n = ::syscall(SYS_getdents64, root, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* e = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += e->reclen;
      if (e->name[0] < '1' || e->name[0] > '9') continue;
      pids.push_back(std::atoi(e->name));
    }
  }
  return pids;
}

bool g_one_read = false;
// What is read of each process.
enum class Reads { kAll, kStatusStat, kStat, kCmdline };
Reads g_reads = Reads::kAll;

long CoresToRunOn() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
}

size_t ReadWhole(int dir, const char* name, char* buf, size_t size) {
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf, size)) > 0;) {
    total += static_cast<size_t>(n);
    if (g_one_read && static_cast<size_t>(n) < size) break;
  }
  ::close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long threads = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-read") == 0) {
      g_one_read = true;
    } else if (std::strcmp(argv[i], "--status-stat") == 0) {
      g_reads = Reads::kStatusStat;
    } else if (std::strcmp(argv[i], "--stat") == 0) {
      g_reads = Reads::kStat;
    } else if (std::strcmp(argv[i], "--cmdline") == 0) {
      g_reads = Reads::kCmdline;
    } else {
      std::fprintf(stderr, "vantrel_bench_floor: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (threads <= 0) threads = CoresToRunOn();
  const char* env = std::getenv("HOST_PROC");
  const std::string root_path = env && *env ? env : "/proc";

  const int root = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(root_path.c_str());
    return 1;
  }
  const std::vector<int> pids = ListPids(root);

  std::atomic<size_t> next{0};
  std::atomic<size_t> bytes{0};
  auto work = [&] {
    static thread_local char buf[64 * 1024];
    size_t local = 0;
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pids.size();) {
      char name[16];
      std::snprintf(name, sizeof name, "%d", pids[i]);
      const int dir = ::openat(root, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) continue;
      const bool all = g_reads == Reads::kAll;
      if (all || g_reads == Reads::kStatusStat) local += ReadWhole(dir, "status", buf, sizeof buf);
      if (g_reads != Reads::kCmdline) local += ReadWhole(dir, "stat", buf, sizeof buf);
      if (all || g_reads == Reads::kCmdline) local += ReadWhole(dir, "cmdline", buf, sizeof buf);
      if (all) {
        const ssize_t n = ::readlinkat(dir, "exe", buf, sizeof buf);
        if (n > 0) local += static_cast<size_t>(n);
      }
      ::close(dir);
    }
    bytes.fetch_add(local, std::memory_order_relaxed);
  };
  std::vector<std::thread> pool;
  for (long t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  ::close(root);
  // The byte count keeps the reads from being optimised away; it is not the point.
  return bytes.load() == 0 && !pids.empty() ? 1 : 0;
}
