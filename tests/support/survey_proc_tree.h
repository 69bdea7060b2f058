// A fixture tree in the layout of the process file system, for tests of the process source:
// a temporary folder with ROOT/stat and one folder per process (status, stat, cmdline,
// comm, exe, fd, net). Files can be changed, broken or removed afterwards to model
// malformed, unreadable or vanished processes. The folder is removed on destruction.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/test_files.h"

namespace vantrel::testing {

struct FixtureProc {
  int32_t pid = 100;
  std::string name = "proc";  // the status "Name" (and comm)
  std::array<uint32_t, 4> uids = {1000, 1000, 1000, 1000};
  std::array<uint32_t, 4> gids = {1000, 1000, 1000, 1000};
  std::vector<uint32_t> groups;
  std::string cmdline = std::string("proc\0", 5);  // raw, NUL-separated
  uint64_t start_ticks = 12345;
  std::optional<std::string> exe = "/usr/bin/proc";  // absent: no link (kernel thread)
  // The stat fields the selectors read.
  char state = 'S';
  int32_t ppid = 1;
  int32_t pgrp = 1;
  int32_t session = 1;
  int32_t tty_nr = 0;
  std::optional<std::string> cgroup;  // the cgroup file; none when absent
  // Namespace links by kind name ("net" -> "net:[4026531840]"); the ns folder only when set.
  std::map<std::string, std::string> ns;
  // Descriptor 0 as the kernel shows it: its link's text ("/dev/pts/1") and its fdinfo file;
  // and the process's mountinfo file. Each written only when set.
  std::optional<std::string> fd0;
  std::optional<std::string> fdinfo0;
  std::optional<std::string> mountinfo;
  // When set, descriptor 0 leads to a character device of this number made in the tree (at a
  // path that ends in fd0's text), and "@MNT@" in the mountinfo stands for the mount ID of the
  // tree's file system: the descriptor is asked for its mount and device itself. Needs root.
  std::optional<dev_t> fd0_device;
};

class ProcTree {
 public:
  ProcTree() {
    WriteFile("stat", "cpu  1 2 3 4\nbtime " + std::to_string(kBootTime) + "\nprocesses 9\n");
    WriteFile("uptime", "1000.50 1800.00\n");
  }

  static constexpr int64_t kBootTime = 1700000000;

  const std::string& root() const { return dir_.path(); }
  std::string Path(std::string_view rel) const { return dir_.Sub(rel); }

  void WriteFile(std::string_view rel, std::string_view content) const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  void Symlink(std::string_view rel, std::string_view target) const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::error_code ec;
    std::filesystem::remove(p, ec);
    std::filesystem::create_symlink(std::string(target), p);
  }

  void Remove(std::string_view rel) const {
    std::error_code ec;
    std::filesystem::remove_all(Path(rel), ec);
  }

  static std::string StatusText(const FixtureProc& p) {
    auto quad = [](const std::array<uint32_t, 4>& v) {
      return std::to_string(v[0]) + "\t" + std::to_string(v[1]) + "\t" + std::to_string(v[2]) +
             "\t" + std::to_string(v[3]);
    };
    std::string groups;
    for (uint32_t g : p.groups) groups += std::to_string(g) + " ";
    return "Name:\t" + p.name + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
           std::to_string(p.pid) + "\nPid:\t" + std::to_string(p.pid) + "\nPPid:\t1\n" + "Uid:\t" +
           quad(p.uids) + "\nGid:\t" + quad(p.gids) + "\nFDSize:\t64\nGroups:\t" + groups +
           "\nVmRSS:\t  1024 kB\n";
  }

  static std::string StatText(int32_t pid, std::string_view comm, uint64_t start_ticks) {
    FixtureProc p;
    p.pid = pid;
    p.name = std::string(comm);
    p.start_ticks = start_ticks;
    return StatText(p);
  }

  static std::string StatText(const FixtureProc& p) {
    std::string s = std::to_string(p.pid) + " (" + p.name + ") " + p.state + " " +
                    std::to_string(p.ppid) + " " + std::to_string(p.pgrp) + " " +
                    std::to_string(p.session) + " " + std::to_string(p.tty_nr) + " -1 4194560";
    for (int field = 10; field <= 21; ++field) s += " 0";
    s += " " + std::to_string(p.start_ticks);
    s += " 1000000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    return s;
  }

  // A complete process folder.
  void AddProcess(const FixtureProc& p) const {
    const std::string dir = std::to_string(p.pid) + "/";
    WriteFile(dir + "status", StatusText(p));
    WriteFile(dir + "stat", StatText(p));
    WriteFile(dir + "cmdline", p.cmdline);
    WriteFile(dir + "comm", p.name.substr(0, 15) + "\n");
    if (p.exe) Symlink(dir + "exe", *p.exe);
    std::filesystem::create_directories(Path(dir + "fd"));
    if (p.cgroup) WriteFile(dir + "cgroup", *p.cgroup);
    for (const auto& [kind, target] : p.ns) Symlink(dir + "ns/" + kind, target);
    if (p.fd0 && p.fd0_device) {
      const std::string node = "devices/" + std::to_string(p.pid) + *p.fd0;
      std::filesystem::create_directories(std::filesystem::path(Path(node)).parent_path());
      if (::mknod(Path(node).c_str(), S_IFCHR | 0600, *p.fd0_device) != 0) {
        ADD_FAILURE() << "mknod " << Path(node) << ": " << std::strerror(errno);
      }
      Symlink(dir + "fd/0", Path(node));
    } else if (p.fd0) {
      Symlink(dir + "fd/0", *p.fd0);
    }
    if (p.fdinfo0) WriteFile(dir + "fdinfo/0", *p.fdinfo0);
    if (p.mountinfo) {
      std::string text = *p.mountinfo;
      for (size_t at; (at = text.find("@MNT@")) != std::string::npos;) {
        text.replace(at, 5, std::to_string(MountId()));
      }
      WriteFile(dir + "mountinfo", text);
    }
  }

 private:
  // The mount ID of the tree's file system, as the kernel shows it for a descriptor.
  uint64_t MountId() const {
    const int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t id = 0;
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("mnt_id:", 0) == 0) id = std::stoull(line.substr(7));
    }
    ::close(fd);
    return id;
  }

  TestDir dir_;
};

// Lines of a socket table: its header, then rows.
inline std::string InetTable(const std::vector<std::string>& rows) {
  std::string t =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  int sl = 0;
  for (const std::string& r : rows) t += "   " + std::to_string(sl++) + ": " + r + "\n";
  return t;
}

// One inet row: addresses as the kernel writes them, the state code and the inode.
inline std::string InetRow(std::string_view local, std::string_view remote, std::string_view state,
                           uint64_t inode) {
  return std::string(local) + " " + std::string(remote) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0";
}

inline std::string UnixTable(const std::vector<std::string>& rows) {
  std::string t = "Num       RefCount Protocol Flags    Type St Inode Path\n";
  for (const std::string& r : rows) t += "0000000000000000: 00000002 00000000 00010000 " + r + "\n";
  return t;
}

}  // namespace vantrel::testing
