// Starts the idle processes of a benchmark, holds them while the benchmark runs and then
// ends exactly them, by PID.
//
//   vantrel_bench_spawn --idle PROGRAM --names DIR --count N [--listener]
//                       [--holders P --sockets S]
//
// --count N     N idle processes with varied command lines; the names are links in DIR to
//               PROGRAM (idle-web, idle-db, ...); up to five of them are named "benchneedle"
//               (for filters that select a few).
// --listener    every idle process holds one shared listening TCP socket on the loopback
//               address, as the workers of a pre-forking server do.
// --holders P --sockets S
//               P more processes hold S loopback TCP sockets: P/2 of them each listen and
//               hold the accepted ends of S/P connections, the other P/2 hold the client
//               ends.
//
// When all are started it prints "ready" and the number of processes on standard output and
// waits until standard input reaches its end (or SIGTERM/SIGINT arrives). It then sends
// SIGKILL to each of its own children by PID and reaps every one of them. The children also
// die with it should it be killed, so none are left behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kNeedles = 5;
const char* const kRoles[] = {"web", "db", "cache", "batch", "queue", "mail", "search"};

std::vector<pid_t> g_children;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "vantrel_bench_spawn: %s: %s\n", what, std::strerror(errno));
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  std::exit(1);
}

// A deterministic, varied command line for idle process `i`.
std::vector<std::string> CommandLine(const std::string& dir, int i, int needles) {
  std::vector<std::string> argv;
  if (i < needles) {
    argv.push_back(dir + "/benchneedle");
    argv.push_back("--needle=" + std::to_string(i));
    return argv;
  }
  unsigned h = static_cast<unsigned>(i) * 2654435761u;
  const char* role = kRoles[h % (sizeof kRoles / sizeof *kRoles)];
  argv.push_back(dir + "/idle-" + role);
  argv.push_back("--worker=" + std::to_string(i));
  argv.push_back("--config=/etc/bench/" + std::string(role) + "/shard-" + std::to_string(i % 97) +
                 ".conf");
  const unsigned extra = (h >> 8) % 9;
  for (unsigned k = 0; k < extra; ++k) {
    argv.push_back("--opt" + std::to_string(k) + "=value-" + std::to_string((h >> k) & 0xFFFF));
  }
  if ((h >> 20) % 3 == 0) argv.push_back("--verbose");
  return argv;
}

// Starts a child that keeps `keep` open across the exec of `program` with `args`. The child
// shares the parent's memory until its exec (vfork), so starting thousands stays cheap; it
// makes only system calls before the exec.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<int>& keep) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::vfork();
  if (pid < 0) Die("vfork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    for (int fd : keep) ::fcntl(fd, F_SETFD, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  g_children.push_back(pid);
  return pid;
}

int Listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(fd, 4096) != 0) Die("listen");
  return fd;
}

// One pair of holders: a server with `conns` accepted connections and a client with their
// other ends.
void StartPair(const std::string& dir, int index, int conns) {
  const int lfd = Listener();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Die("getsockname");
  std::vector<int> server{lfd}, client;
  for (int c = 0; c < conns; ++c) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Die("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
    client.push_back(fd);
    int afd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (afd < 0) Die("accept");
    server.push_back(afd);
  }
  const std::string n = std::to_string(index);
  Start(dir + "/holder-server", {dir + "/holder-server", "--pair=" + n, "--role=server"}, server);
  Start(dir + "/holder-client", {dir + "/holder-client", "--pair=" + n, "--role=client"}, client);
  for (int fd : server) ::close(fd);
  for (int fd : client) ::close(fd);
}

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string idle, dir;
  int count = 0, holders = 0, sockets = 0;
  bool listener = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vantrel_bench_spawn: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--idle") {
      idle = value();
    } else if (a == "--names") {
      dir = value();
    } else if (a == "--count") {
      count = std::atoi(value().c_str());
    } else if (a == "--listener") {
      listener = true;
    } else if (a == "--holders") {
      holders = std::atoi(value().c_str());
    } else if (a == "--sockets") {
      sockets = std::atoi(value().c_str());
    } else {
      std::fprintf(stderr, "vantrel_bench_spawn: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (idle.empty() || dir.empty() || count < 0 || holders < 0 || holders % 2 != 0 ||
      (holders > 0 && sockets < holders)) {
    std::fprintf(stderr, "vantrel_bench_spawn: bad arguments (see the source)\n");
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = OnStop;  // no SA_RESTART: the wait below must see the signal
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Holding every socket of a pair at once needs more descriptors than the usual default.
  rlimit nofile{};
  ::getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &nofile);

  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> names = {"benchneedle", "holder-server", "holder-client"};
  for (const char* role : kRoles) names.push_back(std::string("idle-") + role);
  for (const std::string& name : names) {
    const std::string link = dir + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(idle.c_str(), link.c_str()) != 0) Die("symlink");
  }

  g_children.reserve(static_cast<size_t>(count + holders));
  for (int p = 0; p < holders / 2; ++p) StartPair(dir, p, sockets / holders);

  std::vector<int> shared;
  if (listener) shared.push_back(Listener());
  const int needles = count < kNeedles ? count : kNeedles;
  for (int i = 0; i < count && !g_stop; ++i) {
    std::vector<std::string> args = CommandLine(dir, i, needles);
    Start(args[0], args, shared);
  }
  for (int fd : shared) ::close(fd);

  std::printf("ready %zu\n", g_children.size());
  std::fflush(stdout);

  char buf[256];
  while (!g_stop) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }

  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  size_t reaped = 0;
  for (pid_t pid : g_children) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ++reaped;
  }
  std::fprintf(stderr, "vantrel_bench_spawn: ended %zu processes\n", reaped);
  return 0;
}
