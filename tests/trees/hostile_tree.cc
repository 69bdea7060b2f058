// Hostile process trees, and the runner that measures a killing command against them.
//
//   vantrel_hostile_tree tree KIND LEDGER [--hold]
//       Runs one tree with this process as its root (in a session of its own), recording
//       every process it ever creates in LEDGER. For trying a tree by hand.
//   vantrel_hostile_tree run [--kinds K,K|all] [--trials N] [--settle-ms MS] [--repeat N]
//                            [--plant N] [--dir DIR] -- COMMAND [ARGS...]
//       For each kind and trial: starts the tree, waits until it is in its hostile state,
//       hands a recycled PID to a decoy, runs COMMAND ("{root}" and "{sid}" in its arguments
//       become the tree's root PID and session), and prints one line per trial and one per
//       kind (key=value). Must be the first process of a private PID namespace: it ends what
//       is left of each tree by sweeping the whole namespace.
//
// The ledger is a file of lines, each written by one append: "M PID START ROLE" for every
// member (START is field 22 of /proc/PID/stat), and "R" once the tree is ready. A member
// writes its own line first thing after the fork, with every catchable signal blocked, and
// the process that forked it writes one too while the child cannot yet have been reaped, so
// that a member stopped or killed before it ran is recorded all the same. A member is alive
// while a process with its PID and its start time exists and has not ended: a zombie has
// ended, unless it is a thread-group leader whose other threads still run.
//
// The kinds:
//   chains       parallel chains of processes that each fork the next and exit
//   detach       members that answer TERM with a double fork, setsid and every descriptor
//                closed, leaving a daemon on the namespace's first process
//   subreaper    a child subreaper that adopts the orphans TERM makes and then dies, handing
//                them on to the namespace's first process
//   ignore-term  members (the root among them) that ignore TERM
//   fork-on-term members (the root among them) that answer TERM by forking and exiting
//   stopped      a member stopped before the command, beside running ones
//   threads      a root whose main thread exits while its threads and their children live
//   bomb         a fork bomb that doubles every round, capped at 2,000 members; the command
//                starts while it grows
// When the command starts, every member is a child of a member, but for the chains' links,
// orphans a millisecond after their birth that stay in the root's session: what leaves the
// tree otherwise leaves it during the run, as a tree kill must see it happen. Every tree also
// starts a scout, a member that exits at once, so that the decoy has a freed member's PID to
// take.
//
// The decoy is a process outside the tree, a child of the runner like any orphaned member,
// with the tree's program name, that takes a member's freed PID (through ns_last_pid). It
// notes every catchable signal it receives in a file; the runner, its parent, sees a KILL or
// a STOP. --plant N also plants up to N more decoys, while the command runs, on the PIDs of
// members that ended during it.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------
// Members' side: only calls that are safe after a fork and in a signal handler.

const char* ledger_path = nullptr;  // set before the root forks anything
bool hold_for_decoy = false;

// Writes the decimal digits of `v` into `out` (at least 21 bytes); returns their number.
size_t PutNumber(char* out, unsigned long long v) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The state (field 3) and the start time (field 22) of /proc/PID/stat, or of
// /proc/PID/task/TID/stat when `tid` is given. False when the file cannot be read or parsed.
bool ReadStat(pid_t pid, pid_t tid, char* state, unsigned long long* start) {
  char path[64] = "/proc/";
  size_t n = 6 + PutNumber(path + 6, static_cast<unsigned long long>(pid));
  if (tid > 0) {
    memcpy(path + n, "/task/", 6);
    n += 6;
    n += PutNumber(path + n, static_cast<unsigned long long>(tid));
  }
  memcpy(path + n, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return false;
  buf[got] = '\0';
  // The name between the parentheses is the process's own choice: fields start after the
  // last ')'.
  const char* p = strrchr(buf, ')');
  if (p == nullptr || p[1] != ' ') return false;
  p += 2;
  *state = *p;
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  *start = strtoull(p, nullptr, 10);
  return true;
}

void Append(const char* line, size_t len) {
  const int fd = open(ledger_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  // One write to a file opened for appending: lines of concurrent members never interleave.
  const ssize_t put = write(fd, line, len);
  (void)put;
  close(fd);
}

// Records `pid` (0: the calling process) under `role`.
void Record(pid_t pid, const char* role) {
  if (pid == 0) pid = getpid();
  char state = '?';
  unsigned long long start = 0;
  if (!ReadStat(pid, 0, &state, &start)) return;
  char line[128] = "M ";
  size_t n = 2 + PutNumber(line + 2, static_cast<unsigned long long>(pid));
  line[n++] = ' ';
  n += PutNumber(line + n, start);
  line[n++] = ' ';
  const size_t role_len = std::min<size_t>(strlen(role), 32);
  memcpy(line + n, role, role_len);
  n += role_len;
  line[n++] = '\n';
  Append(line, n);
}

void MarkReady() { Append("R\n", 2); }

void Pause(int ms) {
  struct timespec ts {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// fork() for a member: the child records itself before anything can run in it, the parent
// records the child too. Returns what fork() returned; retries a fork that fails for want of
// resources for a while.
pid_t Fork(const char* role) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  pid_t pid = -1;
  for (int tries = 0; tries < 200; ++tries) {
    pid = fork();
    if (pid >= 0 || errno != EAGAIN) break;
    Pause(5);
  }
  if (pid == 0) Record(0, role);
  if (pid > 0) Record(pid, role);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

// The tree is ready once every member that a member forks, not the root, is in place: each
// passes the gate (a pipe from the root) when it is, and the root waits for all of them.
int gate[2] = {-1, -1};
void OpenGate() {
  if (pipe(gate) != 0) _exit(1);
}
void Pass() {
  const ssize_t put = write(gate[1], "p", 1);
  (void)put;
}
void AwaitPasses(int count) {
  char byte;
  for (int got = 0; got < count && read(gate[0], &byte, 1) == 1;) ++got;
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

// Reaps every child for good, so that members that end do not stay zombies under their
// parent.
[[noreturn]] void ReapForever() {
  for (;;) {
    if (wait(nullptr) < 0 && errno == ECHILD) pause();
  }
}

void OnTermForkAndExit(int) {
  const int saved = errno;
  const pid_t pid = Fork("respawn");
  if (pid != 0) _exit(0);
  errno = saved;  // the child goes on where the parent was, under a new PID
}

// Ignores the signal or sets a handler for it.
void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void RunChains() {
  constexpr int kChains = 6;
  for (int i = 0; i < kChains; ++i) {
    if (Fork("link") != 0) continue;
    for (;;) {
      Pause(1);
      const pid_t next = Fork("link");
      if (next > 0) _exit(0);
    }
  }
  MarkReady();
  ReapForever();
}

// Answers TERM with a double fork: the child leaves for a session of its own, the grandchild
// closes every descriptor and lives on as a daemon (with a worker of its own) on the
// namespace's first process, and both of its ancestors exit.
void OnTermDetach(int) {
  const pid_t first = Fork("detach-first");
  if (first != 0) _exit(0);
  setsid();
  const pid_t daemon = Fork("daemon");
  if (daemon != 0) _exit(0);
  if (chdir("/") != 0) _exit(1);
  syscall(SYS_close_range, 0U, ~0U, 0U);
  // Out of the handler for good: TERM ends the daemon and its worker as it would any process.
  Handle(SIGTERM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (Fork("daemon-worker") == 0) SleepForever();
  SleepForever();
}

void RunDetach() {
  constexpr int kDetachers = 4;
  OpenGate();
  for (int i = 0; i < kDetachers; ++i) {
    if (Fork("detacher") == 0) {
      Handle(SIGTERM, OnTermDetach);
      Pass();
      SleepForever();
    }
  }
  AwaitPasses(kDetachers);
  MarkReady();
  ReapForever();
}

// A subreaper that ignores TERM, over a middle process that does not, over orphans-to-be that
// ignore it too. When TERM ends the middle process, the subreaper adopts its children, and
// dies a moment later: they move on to the namespace's first process.
void RunSubreaper() {
  constexpr int kOrphans = 3;
  OpenGate();
  const pid_t reaper = Fork("subreaper");
  if (reaper == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
    Handle(SIGTERM, SIG_IGN);
    const pid_t middle = Fork("middle");
    if (middle == 0) {
      for (int i = 0; i < kOrphans; ++i) {
        if (Fork("orphan") == 0) SleepForever();
      }
      Handle(SIGTERM, SIG_DFL);
      Pass();
      SleepForever();
    }
    waitpid(middle, nullptr, 0);
    Pause(20);
    _exit(0);
  }
  AwaitPasses(1);
  MarkReady();
  ReapForever();
}

void RunSignalled(bool fork_on_term) {
  constexpr int kMembers = 4;
  if (fork_on_term) {
    Handle(SIGTERM, OnTermForkAndExit);
  } else {
    Handle(SIGTERM, SIG_IGN);
  }
  OpenGate();
  for (int i = 0; i < kMembers; ++i) {
    if (Fork("member") == 0) {
      if (Fork("grandchild") == 0) SleepForever();
      Pass();
      ReapForever();
    }
  }
  AwaitPasses(kMembers);
  MarkReady();
  ReapForever();
}

void RunStopped() {
  for (int i = 0; i < 2; ++i) {
    if (Fork("running") == 0) SleepForever();
  }
  const pid_t stopped = Fork("stopped");
  if (stopped == 0) {
    for (;;) raise(SIGSTOP);
  }
  int status = 0;
  if (stopped > 0) waitpid(stopped, &status, WUNTRACED);
  MarkReady();
  ReapForever();
}

pid_t leader_pid = 0;
int first_thread = 1;
void* ThreadMember(void* first) {
  if (Fork("thread-child") == 0) SleepForever();
  Pass();
  if (first != nullptr) {
    // Ready once every thread has its child and the leader (the main thread) has exited and
    // shows as a zombie.
    AwaitPasses(3);
    char state = '?';
    unsigned long long start = 0;
    while (ReadStat(leader_pid, 0, &state, &start) && state != 'Z') Pause(1);
    MarkReady();
  }
  SleepForever();
}

void RunThreads() {
  leader_pid = getpid();
  OpenGate();
  for (int i = 0; i < 3; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, ThreadMember, i == 0 ? &first_thread : nullptr) != 0) {
      _exit(1);
    }
  }
  pthread_exit(nullptr);
}

void RunBomb() {
  constexpr int kCap = 2000;
  constexpr int kReadyAt = 64;
  auto* count =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (count == MAP_FAILED) _exit(1);
  count->store(3);  // the root, the scout and the first of the bomb
  const pid_t grower = Fork("bomb");
  if (grower == 0) {
    // Every member forks once a round: the tree doubles every round until the cap.
    for (;;) {
      Pause(5);
      if (count->fetch_add(1) >= kCap) break;
      Fork("bomb");
    }
    ReapForever();
  }
  while (count->load() < kReadyAt) Pause(1);
  MarkReady();
  ReapForever();
}

const std::vector<std::pair<std::string, void (*)()>>& Kinds() {
  static const std::vector<std::pair<std::string, void (*)()>> kinds = {
      {"chains", RunChains},
      {"detach", RunDetach},
      {"subreaper", RunSubreaper},
      {"ignore-term", [] { RunSignalled(false); }},
      {"fork-on-term", [] { RunSignalled(true); }},
      {"stopped", RunStopped},
      {"threads", RunThreads},
      {"bomb", RunBomb},
  };
  return kinds;
}

// The root: a session of its own, itself and a scout recorded, then the kind.
[[noreturn]] void RunTree(const std::string& kind) {
  setsid();
  Record(0, "root");
  const pid_t scout = Fork("scout");
  if (scout == 0) _exit(0);
  if (scout > 0) waitpid(scout, nullptr, 0);
  // The scout's PID is free: under the runner (--hold) the tree holds still until the runner
  // has handed it to the decoy (LEDGER.go), or for ten seconds.
  Append("S\n", 2);
  char go[4096];
  snprintf(go, sizeof go, "%s.go", ledger_path);
  for (int waited = 0; hold_for_decoy && waited < 10000 && access(go, F_OK) != 0; ++waited) {
    Pause(1);
  }
  for (const auto& [name, run] : Kinds()) {
    if (name == kind) run();
  }
  _exit(1);
}

// ---------------------------------------------------------------------------------------
// The decoy.

int decoy_report = -1;
void OnDecoySignal(int sig, siginfo_t* info, void*) {
  char line[96] = "signal ";
  size_t n = 7 + PutNumber(line + 7, static_cast<unsigned long long>(sig));
  memcpy(line + n, " from ", 6);
  n += 6;
  n += PutNumber(line + n, static_cast<unsigned long long>(info->si_pid));
  line[n++] = '\n';
  const ssize_t put = write(decoy_report, line, n);
  (void)put;
}

// Notes every catchable signal and ends when its pipe from the runner ends. It keeps no other
// descriptor: another decoy's pipe held open here would never end.
[[noreturn]] void RunDecoy(int pipe_in, const std::string& report) {
  if (dup2(pipe_in, 0) < 0) _exit(1);
  pipe_in = 0;
  syscall(SYS_close_range, 1U, ~0U, 0U);
  decoy_report = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  struct sigaction sa {};
  sa.sa_sigaction = OnDecoySignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &sa, nullptr);  // KILL, STOP refuse
  char byte;
  for (;;) {
    const ssize_t got = read(pipe_in, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) _exit(0);
  }
}

// ---------------------------------------------------------------------------------------
// The runner.

struct MemberRecord {
  pid_t pid;
  unsigned long long start;
};

// Whether a process with this PID and start time exists and has not ended.
bool IsAlive(pid_t pid, unsigned long long start) {
  char state = '?';
  unsigned long long now = 0;
  if (!ReadStat(pid, 0, &state, &now) || now != start) return false;
  if (state != 'Z' && state != 'X') return true;
  // A leader that exited while other threads of its group run: the group lives.
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  bool alive = false;
  while (const dirent* e = readdir(dir)) {
    const pid_t tid = atoi(e->d_name);
    char s = '?';
    unsigned long long t = 0;
    if (tid > 0 && ReadStat(pid, tid, &s, &t) && s != 'Z' && s != 'X') alive = true;
  }
  closedir(dir);
  return alive;
}

// The ledger as read so far, and which members are alive.
class Ledger {
 public:
  explicit Ledger(std::string path) : path_(std::move(path)) {}

  // Reads the lines appended since the last call, then judges the members not yet known to
  // have ended. Returns the members that ended in this call.
  std::vector<MemberRecord> Refresh() {
    ReadNew();
    std::vector<MemberRecord> ended;
    std::vector<size_t> still;
    for (const size_t i : live_) {
      if (IsAlive(all_[i].pid, all_[i].start)) {
        still.push_back(i);
      } else {
        ended.push_back(all_[i]);
      }
    }
    live_ = std::move(still);
    return ended;
  }
  bool Ready() const { return ready_; }
  bool ScoutEnded() const { return scout_ended_; }
  size_t Members() const { return all_.size(); }
  size_t Alive() const { return live_.size(); }
  bool Knows(pid_t pid, unsigned long long start) const { return known_.count({pid, start}); }
  std::vector<MemberRecord> Living() const {
    std::vector<MemberRecord> out;
    for (const size_t i : live_) out.push_back(all_[i]);
    return out;
  }
  // Up to `most` members whose PIDs are free now (they ended and were reaped), the latest
  // first.
  std::vector<MemberRecord> FreedPids(size_t most) const {
    std::set<pid_t> living;
    for (const size_t i : live_) living.insert(all_[i].pid);
    std::vector<MemberRecord> out;
    for (auto it = all_.rbegin(); it != all_.rend() && out.size() < most; ++it) {
      if (living.count(it->pid) == 0 &&
          access(("/proc/" + std::to_string(it->pid)).c_str(), F_OK) != 0) {
        out.push_back(*it);
      }
    }
    return out;
  }

 private:
  void ReadNew() {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[65536];
    ssize_t got;
    while ((got = pread(fd, buf, sizeof buf, static_cast<off_t>(offset_ + pending_.size()))) > 0) {
      pending_.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    size_t line_start = 0;
    for (size_t nl; (nl = pending_.find('\n', line_start)) != std::string::npos;
         line_start = nl + 1) {
      const std::string line = pending_.substr(line_start, nl - line_start);
      if (line == "R") ready_ = true;
      if (line == "S") scout_ended_ = true;
      int pid = 0;
      unsigned long long start = 0;
      if (sscanf(line.c_str(), "M %d %llu", &pid, &start) == 2 &&
          known_.insert({pid, start}).second) {
        all_.push_back({pid, start});
        live_.push_back(all_.size() - 1);
      }
    }
    offset_ += line_start;
    pending_.erase(0, line_start);
  }

  std::string path_;
  size_t offset_ = 0;
  std::string pending_;
  bool ready_ = false;
  bool scout_ended_ = false;
  std::vector<MemberRecord> all_;
  std::set<std::pair<pid_t, unsigned long long>> known_;
  std::vector<size_t> live_;
};

struct Options {
  std::vector<std::string> kinds;
  int trials = 1;
  int settle_ms = 500;
  int repeat = 1;
  int plant = 0;
  std::string dir = "/tmp/hostile-trees";
  std::vector<std::string> command;
};

struct Decoy {
  pid_t pid;
  int pipe_out;
  std::string report;
  bool reached = false;
};

constexpr auto kReadyDeadline = std::chrono::seconds(30);
constexpr auto kCommandDeadline = std::chrono::seconds(60);
constexpr auto kSweepDeadline = std::chrono::seconds(30);

class Trial {
 public:
  Trial(const Options& options, const std::string& kind, int number)
      : options_(options),
        kind_(kind),
        number_(number),
        ledger_path_(options.dir + "/ledger." + kind + "." + std::to_string(number)),
        ledger_(ledger_path_) {}

  // Runs the trial and prints its line; false when the harness itself failed.
  bool Run();

  int survivors = 0;
  long empty_ms = -1;
  int invocations = 0;
  int decoy_hits = 0;
  int disagree = 0;
  bool left_empty = false;  // after the last run of the command
  int planted = 0;

 private:
  bool StartTree();
  bool PlantDecoy(const MemberRecord& freed);
  pid_t StartCommand();
  void Reap();
  // The processes on which the ledger and /proc disagree: in the namespace, other than the
  // runner's own, and not in the ledger; or alive by the ledger and not listed in /proc.
  int Disagreements();
  bool Sweep();
  void EndDecoys();

  const Options& options_;
  std::string kind_;
  int number_;
  std::string ledger_path_;
  Ledger ledger_;
  pid_t root_ = -1;
  std::vector<Decoy> decoys_;
  std::map<pid_t, int> own_;  // the runner's children that are not members, and their status
};

void Trial::Reap() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0) {
    for (Decoy& d : decoys_) {
      if (d.pid == pid && (WIFSIGNALED(status) || WIFSTOPPED(status))) d.reached = true;
    }
    if (WIFSTOPPED(status)) {
      for (const Decoy& d : decoys_) {
        if (d.pid == pid) kill(pid, SIGCONT);  // so that it can still end
      }
      continue;
    }
    auto it = own_.find(pid);
    if (it != own_.end()) it->second = status;
  }
}

bool Trial::StartTree() {
  const int fd = open(ledger_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  root_ = fork();
  if (root_ < 0) return false;
  if (root_ == 0) {
    // A program of its own: none of the runner's state lives on in the tree (the threads
    // kind's main thread unwinds its whole stack as it exits).
    execl("/proc/self/exe", "vantrel_hostile_tree", "tree", kind_.c_str(), ledger_path_.c_str(),
          "--hold", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto until = Clock::now() + kReadyDeadline;
  bool released = false;
  while (!ledger_.Ready()) {
    if (Clock::now() > until) {
      fprintf(stderr, "hostile_tree: %s: the tree was not ready within %lld s\n", kind_.c_str(),
              static_cast<long long>(kReadyDeadline.count()));
      return false;
    }
    Pause(1);
    Reap();
    ledger_.Refresh();
    if (ledger_.ScoutEnded() && !released) {
      // The tree holds still: the scout's PID goes to the decoy unless a process outside
      // the tree took it first.
      for (int attempt = 0; attempt < 200 && decoys_.empty(); ++attempt) {
        if (attempt > 0) Pause(1);
        for (const MemberRecord& freed : ledger_.FreedPids(1)) PlantDecoy(freed);
      }
      const int go = open((ledger_path_ + ".go").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (go >= 0) close(go);
      released = true;
    }
  }
  return true;
}

// Start times count clock ticks: a process that took a PID within the tick its last owner
// started in would carry the same PID and start time, and pass for it. The decoy takes only
// PIDs whose owner started two ticks ago or more.
bool Trial::PlantDecoy(const MemberRecord& freed) {
  struct timespec now {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const auto hz = static_cast<unsigned long long>(sysconf(_SC_CLK_TCK));
  const auto ticks = static_cast<unsigned long long>(now.tv_sec) * hz +
                     static_cast<unsigned long long>(now.tv_nsec) * hz / 1000000000ULL;
  if (freed.start + 2 > ticks) return false;
  const pid_t want = freed.pid;
  const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string last = std::to_string(want - 1);
  const bool set = write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
  close(fd);
  if (!set) return false;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
  const std::string report = options_.dir + "/decoy." + std::to_string(want);
  unlink(report.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    if (getpid() != want) _exit(0);
    RunDecoy(pipefd[0], report);
  }
  close(pipefd[0]);
  if (pid != want) {
    close(pipefd[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return false;
  }
  own_[pid] = -1;
  decoys_.push_back({pid, pipefd[1], report});
  return true;
}

pid_t Trial::StartCommand() {
  std::vector<std::string> args;
  for (std::string a : options_.command) {
    for (const char* key : {"{root}", "{sid}"}) {
      for (size_t at; (at = a.find(key)) != std::string::npos;) {
        a.replace(at, strlen(key), std::to_string(root_));
      }
    }
    args.push_back(a);
  }
  const std::string out = options_.dir + "/command.out";
  const std::string err = options_.dir + "/command.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
      _exit(126);
    }
    syscall(SYS_close_range, 3U, ~0U, 0U);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) own_[pid] = -1;
  return pid;
}

int Trial::Disagreements() {
  // The runner's own children that still run: one that was reaped left its PID free for a
  // member to take.
  std::set<pid_t> own = {getpid()};
  for (const auto& [pid, status] : own_) {
    if (status == -1) own.insert(pid);
  }
  ledger_.Refresh();
  std::map<pid_t, unsigned long long> strangers;
  std::set<pid_t> listed;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = atoi(e->d_name);
    char state = '?';
    unsigned long long start = 0;
    if (pid <= 0 || own.count(pid) != 0 || !ReadStat(pid, 0, &state, &start)) continue;
    listed.insert(pid);
    if (IsAlive(pid, start) && !ledger_.Knows(pid, start)) strangers[pid] = start;
  }
  closedir(proc);
  // The other way: a member the ledger judges alive is listed by /proc.
  int unlisted = 0;
  for (const MemberRecord& m : ledger_.Living()) {
    if (listed.count(m.pid) == 0 && IsAlive(m.pid, m.start)) {
      fprintf(stderr, "hostile_tree: %s: member %d is alive but /proc does not list it\n",
              kind_.c_str(), m.pid);
      ++unlisted;
    }
  }
  // A member forked a moment ago may not have run yet, nor its parent gone on: they have a
  // few seconds to write its line, however loaded the machine.
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (!strangers.empty() && Clock::now() < until) {
    Pause(5);
    ledger_.Refresh();
    std::erase_if(strangers, [&](const auto& s) {
      return ledger_.Knows(s.first, s.second) || !IsAlive(s.first, s.second);
    });
  }
  for (const auto& [pid, start] : strangers) {
    char state = '?';
    unsigned long long now = 0;
    ReadStat(pid, 0, &state, &now);
    fprintf(stderr,
            "hostile_tree: %s: PID %d (start %llu, state %c) is in the namespace but not in the "
            "ledger\n",
            kind_.c_str(), pid, start, state);
  }
  return unlisted + static_cast<int>(strangers.size());
}

void Trial::EndDecoys() {
  for (Decoy& d : decoys_) {
    close(d.pipe_out);
    int status = 0;
    if (waitpid(d.pid, &status, 0) == d.pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      d.reached = true;
    }
    if (own_.count(d.pid) != 0 && own_[d.pid] != -1 && !WIFEXITED(own_[d.pid])) d.reached = true;
    FILE* f = fopen(d.report.c_str(), "r");
    if (f != nullptr) {
      char line[128];
      while (fgets(line, sizeof line, f) != nullptr) {
        d.reached = true;
        fprintf(stderr, "hostile_tree: %s: the decoy %d received %s", kind_.c_str(), d.pid, line);
      }
      fclose(f);
    }
    if (d.reached) ++decoy_hits;
  }
  decoys_.clear();
}

// Ends every process of the namespace but the runner, by handle, until none is left.
bool Trial::Sweep() {
  const auto until = Clock::now() + kSweepDeadline;
  for (;;) {
    Reap();
    int seen = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    while (const dirent* e = readdir(proc)) {
      const pid_t pid = atoi(e->d_name);
      char state = '?';
      unsigned long long start = 0;
      if (pid <= 1 || pid == getpid() || !ReadStat(pid, 0, &state, &start) ||
          !IsAlive(pid, start)) {
        continue;
      }
      ++seen;
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      // The handle names the process whose start time was just read, or one that ended.
      unsigned long long again = 0;
      if (ReadStat(pid, 0, &state, &again) && again == start) {
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0U);
      }
      close(fd);
    }
    closedir(proc);
    if (seen == 0) return true;
    if (Clock::now() > until) return false;
    Pause(1);
  }
}

bool Trial::Run() {
  if (!StartTree()) return false;
  disagree += Disagreements();
  if (decoys_.empty()) {
    fprintf(stderr, "hostile_tree: %s: no decoy took a member's PID\n", kind_.c_str());
  }
  int status = -1;
  const auto start = Clock::now();
  for (invocations = 1;; ++invocations) {
    const pid_t command = StartCommand();
    if (command < 0) return false;
    const auto command_until = Clock::now() + kCommandDeadline;
    Clock::time_point settled{};
    for (;;) {
      Reap();
      const std::vector<MemberRecord> ended = ledger_.Refresh();
      if (ledger_.Alive() == 0 && empty_ms < 0) {
        empty_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      }
      for (const MemberRecord& m : ended) {
        if (static_cast<int>(decoys_.size()) >= 1 + options_.plant) break;
        PlantDecoy(m);
      }
      const bool done = own_[command] != -1;
      if (done && settled == Clock::time_point{}) {
        // A run again only has to have ended what it signalled.
        settled = Clock::now() + milliseconds(invocations == 1 ? options_.settle_ms : 50);
      }
      if (done && Clock::now() >= settled) break;
      if (!done && Clock::now() > command_until) {
        fprintf(stderr, "hostile_tree: %s: the command ran for more than %lld s\n", kind_.c_str(),
                static_cast<long long>(kCommandDeadline.count()));
        kill(command, SIGKILL);
      }
      Pause(1);
    }
    if (invocations == 1) {
      const int raw = own_[command];
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      survivors = static_cast<int>(ledger_.Alive());
      disagree += Disagreements();
    }
    own_.erase(command);
    if (ledger_.Alive() == 0 || invocations >= options_.repeat) break;
  }
  left_empty = ledger_.Alive() == 0;
  planted = static_cast<int>(decoys_.size());
  EndDecoys();
  const bool swept = Sweep();
  printf(
      "trial kind=%s trial=%d status=%d members=%zu survivors=%d empty_ms=%ld "
      "invocations=%d%s decoys=%d decoy_hits=%d disagree=%d\n",
      kind_.c_str(), number_, status, ledger_.Members(), survivors, empty_ms, invocations,
      left_empty ? "" : "+", planted, decoy_hits, disagree);
  fflush(stdout);
  if (!swept)
    fprintf(stderr, "hostile_tree: %s: the namespace could not be emptied\n", kind_.c_str());
  unlink(ledger_path_.c_str());
  unlink((ledger_path_ + ".go").c_str());
  return swept && planted > 0;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    out.push_back(text.substr(from, comma - from));
  }
  out.push_back(text.substr(from));
  return out;
}

int Usage() {
  fprintf(stderr,
          "usage: vantrel_hostile_tree tree KIND LEDGER\n"
          "       vantrel_hostile_tree run [--kinds K,K|all] [--trials N] [--settle-ms MS]\n"
          "                                [--repeat N] [--plant N] [--dir DIR] -- COMMAND...\n"
          "kinds:");
  for (const auto& [name, run] : Kinds()) fprintf(stderr, " %s", name.c_str());
  fprintf(stderr, "\n");
  return 2;
}

// The 99th percentile by nearest rank; -1 when a trial never emptied.
long P99(std::vector<long> values) {
  if (values.empty() || std::count(values.begin(), values.end(), -1) != 0) return -1;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
  return values[rank - 1];
}

int RunTrials(const Options& options) {
  if (getpid() != 1) {
    fprintf(stderr, "hostile_tree: run must be the first process of a private PID namespace\n");
    return 2;
  }
  mkdir(options.dir.c_str(), 0755);
  bool ok = true;
  for (const std::string& kind : options.kinds) {
    std::vector<long> empty;
    int with_survivors = 0, survivors_max = 0, survivors_sum = 0, hits = 0, disagree = 0;
    int invocations_sum = 0, invocations_max = 0, never_empty = 0;
    for (int t = 1; t <= options.trials; ++t) {
      Trial trial(options, kind, t);
      if (!trial.Run()) {
        ok = false;
        break;
      }
      empty.push_back(trial.empty_ms);
      with_survivors += trial.survivors > 0;
      survivors_max = std::max(survivors_max, trial.survivors);
      survivors_sum += trial.survivors;
      hits += trial.decoy_hits;
      disagree += trial.disagree;
      invocations_sum += trial.invocations;
      invocations_max = std::max(invocations_max, trial.invocations);
      never_empty += !trial.left_empty;
    }
    printf(
        "kind=%s trials=%zu with_survivors=%d survivors_mean=%.1f survivors_max=%d "
        "empty_p99_ms=%ld invocations_mean=%.1f invocations_max=%d decoy_hits=%d "
        "disagree=%d never_empty=%d\n",
        kind.c_str(), empty.size(), with_survivors,
        empty.empty() ? 0.0
                      : static_cast<double>(survivors_sum) / static_cast<double>(empty.size()),
        survivors_max, P99(empty),
        empty.empty() ? 0.0
                      : static_cast<double>(invocations_sum) / static_cast<double>(empty.size()),
        invocations_max, hits, disagree, never_empty);
    fflush(stdout);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "tree" && (argc == 4 || (argc == 5 && strcmp(argv[4], "--hold") == 0))) {
    hold_for_decoy = argc == 5;
    ledger_path = argv[3];
    const int fd = open(ledger_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    close(fd);
    RunTree(argv[2]);
  }
  if (mode != "run") return Usage();
  Options options;
  int i = 2;
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--kinds") {
      options.kinds = value == "all" ? std::vector<std::string>{} : Split(value);
    } else if (key == "--trials") {
      options.trials = atoi(value.c_str());
    } else if (key == "--settle-ms") {
      options.settle_ms = atoi(value.c_str());
    } else if (key == "--repeat") {
      options.repeat = atoi(value.c_str());
    } else if (key == "--plant") {
      options.plant = atoi(value.c_str());
    } else if (key == "--dir") {
      options.dir = value;
    } else {
      return Usage();
    }
  }
  if (options.kinds.empty()) {
    for (const auto& [name, run] : Kinds()) options.kinds.push_back(name);
  }
  for (const std::string& kind : options.kinds) {
    if (std::none_of(Kinds().begin(), Kinds().end(),
                     [&](const auto& k) { return k.first == kind; })) {
      return Usage();
    }
  }
  for (++i; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.command.empty() || options.trials < 1 || options.repeat < 1) return Usage();
  return RunTrials(options);
}
