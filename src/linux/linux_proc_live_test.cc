// The Linux source against the live system, reading only: its records must agree with what
// ps and ss report, and an ordinary user must get records without failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "linux/linux_proc_source.h"
#include "linux/proc_parse.h"
#include "support/child_wait.h"
#include "support/test_files.h"
#include "survey/proc_info.h"

namespace vantrel {
namespace {

// The output of a shell command, or nothing when it fails.
std::optional<std::string> RunShell(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (::pclose(f) != 0) return std::nullopt;
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// Every record of the host, by PID.
std::map<int32_t, std::shared_ptr<ProcInfo>> Survey(bool conns, LinuxProcSource* source = nullptr) {
  std::unique_ptr<LinuxProcSource> own;
  if (!source) {
    own = std::make_unique<LinuxProcSource>();
    source = own.get();
  }
  auto list = source->List();
  EXPECT_TRUE(list.ok());
  std::map<int32_t, std::shared_ptr<ProcInfo>> out;
  if (!list.ok()) return out;
  for (const auto& h : *list) {
    ProcInfoResult r = newProcInfo(*source, h, conns);
    EXPECT_FALSE(r.err) << "PID " << h.pid << ": " << r.err->text();
    if (r.pi) out[h.pid] = r.pi;
  }
  return out;
}

// ps's view of one process.
struct PsRow {
  std::array<uint32_t, 4> uids, gids;
  std::vector<uint32_t> groups;
  int64_t start = 0;
  std::string args;

  bool operator==(const PsRow&) const = default;
};

// One line of the ps output below; nothing for a line that is no row of a process ps could
// read whole (one that ended while ps read it shows blanks or dashes where numbers stand).
std::optional<std::pair<int32_t, PsRow>> PsLine(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() < 16) return std::nullopt;
  const std::optional<int32_t> pid = procfs::ParsePidName(f[0]);
  if (!pid) return std::nullopt;
  PsRow r;
  for (int i = 0; i < 4; ++i) {
    const std::optional<uint32_t> uid = procfs::ParseU32(f[1 + i]);
    const std::optional<uint32_t> gid = procfs::ParseU32(f[5 + i]);
    if (!uid || !gid) return std::nullopt;
    r.uids[i] = *uid;
    r.gids[i] = *gid;
  }
  if (f[9] != "-") {
    std::istringstream g(f[9]);
    for (std::string id; std::getline(g, id, ',');) {
      const std::optional<uint32_t> gid = procfs::ParseU32(id);
      if (!gid) return std::nullopt;
      r.groups.push_back(*gid);
    }
  }
  // lstart: "Sun Dec 14 06:52:00 2025", in UTC here.
  std::tm tm{};
  const std::string lstart = f[10] + " " + f[11] + " " + f[12] + " " + f[13] + " " + f[14];
  if (!::strptime(lstart.c_str(), "%a %b %d %H:%M:%S %Y", &tm)) return std::nullopt;
  r.start = ::timegm(&tm);
  // args: everything after the 15th field, as ps printed it.
  size_t pos = 0;
  for (int i = 0; i < 15; ++i) {
    pos = line.find_first_not_of(' ', pos);
    pos = line.find(' ', pos);
  }
  r.args = line.substr(line.find_first_not_of(' ', pos));
  return std::make_pair(*pid, std::move(r));
}

std::map<int32_t, PsRow> ReadPs() {
  std::map<int32_t, PsRow> rows;
  auto out = RunShell(
      "TZ=UTC LC_ALL=C ps -e -ww -o pid=,ruid=,euid=,suid=,fsuid=,rgid=,egid=,"
      "sgid=,fsgid=,supgid=,lstart=,args=");
  if (!out) return rows;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (auto row = PsLine(line)) rows[row->first] = std::move(row->second);
  }
  return rows;
}

// Runs of blanks as one, none at the ends: ps keeps empty arguments as blanks, the
// record drops them.
std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(LiveSurvey, AgreesWithPs) {
  const auto before = ReadPs();
  if (before.empty()) GTEST_SKIP() << "ps is not available";
  auto source = std::make_unique<LinuxProcSource>();
  const auto records = Survey(false, source.get());
  // ps counts from "btime". In a container guest the boot time comes from the uptime,
  // which may fall into the neighbouring second.
  const auto stat = RunShell("cat " + source->root() + "/stat");
  ASSERT_TRUE(stat);
  const int64_t offset = source->BootTime() - procfs::ParseBootTime(*stat).value_or(0);
  ASSERT_LE(std::abs(offset), 1);
  const auto after = ReadPs();
  ASSERT_FALSE(after.empty()) << "ps failed after the survey";
  ASSERT_FALSE(records.empty());
  ASSERT_TRUE(records.count(::getpid()));

  int compared = 0;
  for (const auto& [pid, ps] : before) {
    auto it = records.find(pid);
    auto again = after.find(pid);
    // Only processes that ps saw the same around the survey, IDs and all: others came, went,
    // exec'd or changed their IDs in the meantime, and the survey may have seen either side.
    if (it == records.end() || again == after.end() || again->second != ps) continue;
    const ProcInfo& pi = *it->second;
    SCOPED_TRACE("PID " + std::to_string(pid) + ": " + ps.args);
    ASSERT_TRUE(pi.UIDs && pi.GIDs && pi.Start && pi.Cmd && pi.Name);
    EXPECT_EQ((std::array<uint32_t, 4>{pi.UIDs->Real.value, pi.UIDs->Effective.value,
                                       pi.UIDs->Set.value, pi.UIDs->FsSet.value}),
              ps.uids);
    EXPECT_EQ((std::array<uint32_t, 4>{pi.GIDs->Real.value, pi.GIDs->Effective.value,
                                       pi.GIDs->Set.value, pi.GIDs->FsSet.value}),
              ps.gids);
    EXPECT_EQ(pi.AssociatedGIDs, ps.groups);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*pi.Start), ps.start + offset);
    // ps shows a process without arguments as its name in brackets, and replaces bytes
    // it cannot print.
    if (!pi.Cmd->empty() && Printable(*pi.Cmd)) {
      // ps cuts its line at 128 KiB; the record keeps the command line whole, so one that
      // reaches ps's limit (the fields before it take well under 1 KiB) agrees as far as ps
      // shows it.
      constexpr size_t kPsCutArgs = 127 * 1024;
      if (ps.args.size() >= kPsCutArgs) {
        EXPECT_TRUE(Squeezed(*pi.Cmd).starts_with(Squeezed(ps.args)));
      } else {
        EXPECT_EQ(Squeezed(*pi.Cmd), Squeezed(ps.args));
      }
    } else if (pi.Cmd->empty() && !pi.Name->starts_with("kworker/")) {
      // (A kernel worker's name shows the work it runs at the moment: it changes at will.)
      std::string args = ps.args;
      const std::string zombie = " <defunct>";
      if (args.ends_with(zombie)) args.resize(args.size() - zombie.size());
      EXPECT_EQ("[" + *pi.Name + "]", args);
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Reads stay with the process that was opened: once it has ended, every read fails as
// "does not exist" (the kernel answers ESRCH through the open folder), so the scan drops
// it silently, even if its PID is reused meanwhile.
// The kernel hands out a command line as far as the reader's buffer goes: one far longer
// than a first read's buffer must come whole.
// A thread's ID opens a folder of /proc as a process's does, yet the listing never shows it,
// and a signal through that folder reaches the whole thread group. A PID file or a reviewed
// report that names a thread must select nothing: named PIDs are those of the listing.
TEST(LiveSurvey, ANamedThreadIsNoProcess) {
  std::mutex mu;
  std::condition_variable cv;
  pid_t tid = 0;
  bool release = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(mu);
    tid = ::gettid();
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return tid != 0; });
  }
  struct stat st;
  const bool found_by_lookup = ::stat(("/proc/" + std::to_string(tid)).c_str(), &st) == 0;
  LinuxProcSource source;
  auto named = source.ListPids(std::vector<int32_t>{tid, ::getpid()});
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
  }
  worker.join();
  ASSERT_TRUE(found_by_lookup) << "the thread's folder is where the case needs it";
  ASSERT_TRUE(named.ok()) << named.error().text();
  std::vector<int32_t> pids;
  for (const ListedProc& p : *named) pids.push_back(p.pid);
  EXPECT_EQ(pids, std::vector<int32_t>{::getpid()});
}

TEST(LiveSurvey, ReadsALongCommandLineWhole) {
  std::vector<std::string> args = {"/bin/sh", "-c", "read line", "sh"};
  std::string joined = "/bin/sh -c read line sh";
  for (int i = 0; i < 6000; ++i) {
    args.push_back("argument-" + std::to_string(i));
    joined += ' ' + args.back();
  }
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DieWithParent(parent);
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::execv("/bin/sh", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  auto source = std::make_unique<LinuxProcSource>();
  const ListedProc h{child, std::make_shared<ProcHandle>()};
  // Until the child's exec the command line is this program's.
  std::optional<std::string> cmd;
  for (int i = 0; i < 500 && (!cmd || *cmd != joined); ++i) {
    ProcInfoResult r = newProcInfo(*source, h, false);
    if (r.pi) cmd = r.pi->Cmd;
    ::usleep(10000);
  }
  ::close(in[1]);  // the end of input ends the child
  EXPECT_TRUE(testing::WaitOrKill(child).has_value());
  ASSERT_GT(joined.size(), size_t{64 * 1024});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->size(), joined.size());
  EXPECT_TRUE(*cmd == joined);
}

TEST(LiveSurvey, ReadsOfAnEndedProcessFailAsNotExisting) {
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DieWithParent(parent);
    ::pause();
    ::_exit(0);
  }
  auto source = std::make_unique<LinuxProcSource>();
  const ListedProc h{child, std::make_shared<ProcHandle>()};
  auto reader = source->Open(h.pid, *h.handle);
  testing::KillAndReap(child);
  ASSERT_TRUE(reader.ok()) << reader.error().text();
  auto uids = (*reader)->Uids();
  ASSERT_FALSE(uids.ok());
  EXPECT_TRUE(uids.error().IsNotExist()) << uids.error().text();
  auto ms = (*reader)->CreateTimeMs();
  ASSERT_FALSE(ms.ok());
  EXPECT_TRUE(ms.error().IsNotExist()) << ms.error().text();

  ProcInfoResult r = newProcInfo(*source, h, true);
  EXPECT_FALSE(r.pi);
  EXPECT_FALSE(r.err);
}

// A folder whose path is longer than PATH_MAX, made and removed one level at a time
// (no path that long can be handed to the system).
class DeepFolder {
 public:
  DeepFolder() {
    int fd = ::open(top_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t len = top_.path().size(); fd >= 0 && len <= PATH_MAX; len += part_.size() + 1) {
      levels_.push_back(fd);
      if (::mkdirat(fd, part_.c_str(), 0755) != 0) return;
      fd = ::openat(fd, part_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    deepest_ = fd;
  }
  ~DeepFolder() {
    if (deepest_ >= 0) {
      ::unlinkat(deepest_, "sleeper", 0);
      ::close(deepest_);
    }
    for (size_t i = levels_.size(); i-- > 0;) {
      ::unlinkat(levels_[i], part_.c_str(), AT_REMOVEDIR);
      ::close(levels_[i]);
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  int fd() const { return deepest_; }

 private:
  const std::string part_ = std::string(200, 'd');
  testing::TestDir top_;  // emptied level by level first: remove_all cannot reach that deep
  std::vector<int> levels_;
  int deepest_ = -1;
};

// A process run from a folder whose path is longer than PATH_MAX: its executable link cannot
// be read (ENAMETOOLONG), which its owner chose, so the record is built all the same, without
// Bin, and the run goes on.
TEST(LiveSurvey, ExecutableBeyondPathMaxIsAbsent) {
  auto sleep_path = RunShell("command -v sleep");
  if (!sleep_path) GTEST_SKIP() << "no sleep to copy";
  sleep_path->erase(sleep_path->find_last_not_of('\n') + 1);
  DeepFolder deep;
  ASSERT_GE(deep.fd(), 0);
  {
    const int in = ::open(sleep_path->c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::openat(deep.fd(), "sleeper", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
      ASSERT_EQ(::write(out, buf, static_cast<size_t>(n)), n);
    }
    ::close(in);
    ::close(out);
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DieWithParent(parent);
    if (::fchdir(deep.fd()) == 0) ::execl("./sleeper", "sleeper", "60", nullptr);
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() { testing::KillAndReap(pid); }
  } reap{child};

  // Until the child's exec its executable is this program's; the exec switches the link
  // before it lays out the new command line, which reads empty in between.
  const std::string proc = "/proc/" + std::to_string(child);
  const std::string exe = proc + "/exe";
  char link[64];
  bool too_long = false;
  bool has_cmdline = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(too_long && has_cmdline) && std::chrono::steady_clock::now() < until) {
    too_long = ::readlink(exe.c_str(), link, sizeof link) < 0 && errno == ENAMETOOLONG;
    has_cmdline = too_long && !testing::ReadWholeFile(proc + "/cmdline").empty();
    if (!(too_long && has_cmdline)) ::usleep(10000);
  }
  ASSERT_TRUE(too_long && has_cmdline) << "the child did not run from the deep folder within 20 s";

  LinuxProcSourceOptions o;  // the live /proc, whatever HOST_PROC says
  LinuxProcSource source(o);
  const ListedProc h{child, std::make_shared<ProcHandle>()};
  ProcInfoResult r = newProcInfo(source, h, true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.pi->Bin);
  EXPECT_EQ(r.pi->Name, "sleeper");
  EXPECT_EQ(r.pi->Cmd, "sleeper 60");
  EXPECT_TRUE(r.pi->UIDs && r.pi->Start);
}

// A socket bound to `addr`; `listen` makes it listen.
int BoundSocket(int family, const char* addr, bool listen, uint16_t* port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &sin->sin_addr);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, addr, &sin6->sin6_addr);
    len = sizeof *sin6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (listen && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return fd;
}

int ConnectTo(int family, const char* addr, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &sin->sin_addr);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, addr, &sin6->sin6_addr);
    len = sizeof *sin6;
  }
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ss's texts as the record writes them: no brackets, IPv4-mapped as IPv4, full state names.
std::string SsAddress(std::string a) {
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  if (a.rfind("::ffff:", 0) == 0 && a.find('.') != std::string::npos) a = a.substr(7);
  if (a == "*") a = "::";  // a dual-stack wildcard
  return a;
}

std::string SsState(const std::string& s) {
  static const std::map<std::string, std::string> names = {
      {"ESTAB", "ESTABLISHED"},    {"SYN-SENT", "SYN_SENT"},     {"SYN-RECV", "SYN_RECV"},
      {"FIN-WAIT-1", "FIN_WAIT1"}, {"FIN-WAIT-2", "FIN_WAIT2"},  {"TIME-WAIT", "TIME_WAIT"},
      {"UNCONN", "CLOSE"},         {"CLOSE-WAIT", "CLOSE_WAIT"}, {"LAST-ACK", "LAST_ACK"},
      {"LISTEN", "LISTEN"},        {"CLOSING", "CLOSING"},
  };
  auto it = names.find(s);
  return it == names.end() ? s : it->second;
}

TEST(LiveSurvey, ConnectionsAgreeWithSs) {
  std::vector<int> fds;
  uint16_t port4 = 0, port6 = 0, port_any6 = 0;
  int l4 = BoundSocket(AF_INET, "127.0.0.1", true, &port4);
  ASSERT_GE(l4, 0);
  fds.push_back(l4);
  fds.push_back(ConnectTo(AF_INET, "127.0.0.1", port4));
  fds.push_back(::accept4(l4, nullptr, nullptr, SOCK_CLOEXEC));
  int l6 = BoundSocket(AF_INET6, "::1", true, &port6);
  if (l6 >= 0) {
    fds.push_back(l6);
    fds.push_back(ConnectTo(AF_INET6, "::1", port6));
    fds.push_back(::accept4(l6, nullptr, nullptr, SOCK_CLOEXEC));
    // A dual-stack listener reached over IPv4: its accepted end is IPv4-mapped.
    int any6 = BoundSocket(AF_INET6, "::", true, &port_any6);
    if (any6 >= 0) {
      fds.push_back(any6);
      fds.push_back(ConnectTo(AF_INET, "127.0.0.1", port_any6));
      fds.push_back(::accept4(any6, nullptr, nullptr, SOCK_CLOEXEC));
    }
  }
  for (int fd : fds) ASSERT_GE(fd, 0);

  auto ss = RunShell("ss -tanpH 2>/dev/null");
  if (!ss) GTEST_SKIP() << "ss is not available";
  using Key = std::tuple<std::string, std::string, int, std::string, int>;
  auto split_port = [](const std::string& ep) {
    size_t colon = ep.rfind(':');
    const std::string port = ep.substr(colon + 1);
    return std::make_pair(SsAddress(ep.substr(0, colon)), port == "*" ? 0 : std::stoi(port));
  };
  std::set<Key> want;
  const std::string tag = "pid=" + std::to_string(::getpid()) + ",";
  std::istringstream lines(*ss);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(tag) == std::string::npos) continue;
    std::vector<std::string> f = Fields(line);
    ASSERT_GE(f.size(), 5u) << line;
    auto [la, lp] = split_port(f[3]);
    auto [ra, rp] = split_port(f[4]);
    want.emplace(SsState(f[0]), la, lp, ra, rp);
  }
  ASSERT_GE(want.size(), 3u) << *ss;

  const auto records = Survey(true);
  auto it = records.find(::getpid());
  ASSERT_NE(it, records.end());
  ASSERT_TRUE(it->second->Connections);
  std::set<Key> got;
  for (const auto& c : *it->second->Connections) {
    EXPECT_EQ(c->ConnectionType, "STREAM");
    got.emplace(*c->Status, c->Local.value_or(""), c->LocalPort.value_or(0), c->Remote.value_or(""),
                c->RemotePort.value_or(0));
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got.count({"LISTEN", "127.0.0.1", port4, "0.0.0.0", 0}));
  if (port6) {
    EXPECT_TRUE(got.count({"LISTEN", "::1", port6, "::", 0}));
  }
  if (port_any6) {
    EXPECT_TRUE(got.count({"LISTEN", "::", port_any6, "::", 0}));
  }
  for (int fd : fds) ::close(fd);
}

// An abstract Unix socket's name is anyone's to choose, line feeds included. Names holding a
// made-up row of the Unix table, one whose type is not a number and one that claims the
// inode of the process's TCP listener, must neither fail the reading nor add a connection.
// Runs in a child with a network namespace of its own, so that no other reader of the
// host's tables meets these names.
TEST(LiveSurvey, SocketNamesCannotFailTheTableOrForgeAConnection) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DieWithParent(parent);
    ::close(report[0]);
    auto say = [&](const std::string& text) {
      ssize_t ignored = ::write(report[1], text.data(), text.size());
      (void)ignored;
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      say("skip: no network namespace of its own");
    }
    uint16_t port = 0;
    const int listener = BoundSocket(AF_INET, "0.0.0.0", true, &port);
    struct stat st;
    if (listener < 0 || ::fstat(listener, &st) != 0) say("no listener");
    const std::string row = "0000000000000000: 00000002 00000000 00010000 ";
    const std::string broken_name = "a\n" + row + "00x1 01 1 @broken";
    const std::string forged_name = "b\n" + row + "0001 01 " + std::to_string(st.st_ino) + " @f";
    auto named = [](const std::string& name) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un sun{};
      sun.sun_family = AF_UNIX;
      std::memcpy(sun.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
      const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sun), len) == 0 ? fd : -1;
    };
    const int broken = named(broken_name);
    const int forged = named(forged_name);
    if (broken < 0 || forged < 0) say("no named sockets");

    LinuxProcSource source{LinuxProcSourceOptions{}};
    ProcHandle h;
    auto reader = source.Open(::getpid(), h);
    if (!reader.ok()) say(reader.error().text());
    auto conns = (*reader)->Connections();
    if (!conns.ok()) say(conns.error().text());
    std::map<int, std::vector<std::string>> by_fd;  // "family path" per descriptor
    for (const ConnectionStat& c : *conns) {
      by_fd[static_cast<int>(c.fd)].push_back(std::to_string(c.family) + " " + c.laddr.ip);
    }
    const std::map<int, std::vector<std::string>> want = {
        {listener, {"2 0.0.0.0"}},
        {broken, {"1 @" + broken_name}},
        {forged, {"1 @b"}},
    };
    std::string got;
    for (const auto& [fd, entries] : by_fd) {
      for (const std::string& e : entries) got += std::to_string(fd) + ": " + e + "\n";
    }
    say(by_fd == want ? "ok" : "entries differ:\n" + got);
  }
  ::close(report[1]);
  // The child's report fits in the pipe: it ends without waiting for it to be read.
  const bool ended = testing::WaitOrKill(child).has_value();
  std::string text;
  char buf[4096];
  for (ssize_t n; ended && (n = ::read(report[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(report[0]);
  ASSERT_TRUE(ended);
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  EXPECT_EQ(text, "ok");
}

// Runs this binary again as an ordinary user, with only the tests below.
TEST(LiveSurvey, OrdinaryUserSeesOthersWithoutFailures) {
  if (std::getenv("VANTREL_SURVEY_AS_USER")) GTEST_SKIP() << "already the ordinary user";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (!RunShell("command -v setpriv >/dev/null")) GTEST_SKIP() << "setpriv is not available";

  // A copy the user may run, wherever the build folder lies.
  const testing::TestDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string exe = dir.Sub("survey_tests");
  std::filesystem::copy_file("/proc/self/exe", exe);
  ::chmod(exe.c_str(), 0755);
  const std::string cmd =
      "cd / && VANTREL_SURVEY_AS_USER=1 VANTREL_SURVEY_PARENT=" + std::to_string(::getpid()) +
      " setpriv --reuid=65534 --regid=65534 --clear-groups " + exe +
      " --gtest_filter='AsOrdinaryUser.*' 2>&1";
  auto out = RunShell(cmd);
  ASSERT_TRUE(out) << "the run as an ordinary user failed";
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
  EXPECT_EQ(out->find("SKIPPED"), std::string::npos) << *out;
}

TEST(AsOrdinaryUser, OthersHaveNoBinNoConnectionsAndNothingFails) {
  if (!std::getenv("VANTREL_SURVEY_AS_USER")) GTEST_SKIP() << "runs only as the ordinary user";
  ASSERT_NE(::geteuid(), 0u);
  const uint32_t me = ::getuid();
  const auto records = Survey(true);  // fails the test on any error
  ASSERT_TRUE(records.count(::getpid()));
  int others = 0;
  for (const auto& [pid, pi] : records) {
    SCOPED_TRACE(pid);
    ASSERT_TRUE(pi->UIDs);
    EXPECT_TRUE(pi->Cmd && pi->Name && pi->Start && pi->GIDs);
    const bool mine = pi->UIDs->Real.value == me && pi->UIDs->Effective.value == me;
    if (mine) continue;
    ++others;
    EXPECT_FALSE(pi->Bin);
    EXPECT_FALSE(pi->Connections);
  }
  EXPECT_GT(others, 0);
  EXPECT_TRUE(records.at(::getpid())->Bin);

  // The parent's own record, in a tree of one: its executable link may not be read.
  const char* parent = std::getenv("VANTREL_SURVEY_PARENT");
  ASSERT_TRUE(parent);
  const testing::TestDir root;
  std::filesystem::create_directory_symlink(std::string("/proc/") + parent, root.Sub("4242"));
  LinuxProcSourceOptions o;
  o.root = root.path();
  o.check_liveness = false;
  LinuxProcSource src(o);
  const ListedProc h{4242, std::make_shared<ProcHandle>()};
  ProcInfoResult r = newProcInfo(src, h, true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.pi->Bin);
  EXPECT_FALSE(r.pi->Connections);
  EXPECT_TRUE(r.pi->Cmd && r.pi->Name && r.pi->UIDs && r.pi->Start);
  EXPECT_EQ(r.pi->UIDs->Effective.value, 0u);
}

}  // namespace
}  // namespace vantrel
