/*
 * Finds the file system type under a descriptor by joining two procfs texts: the descriptor's
 * fdinfo gives a mount ID, and the process's mountinfo maps that ID to a type. MountFileSystemType
 * drives this and asks one process-wide MountTable, which fills its map through ForEachMountLine
 * and ParseMountLine and keeps it between calls. The parsers work on string views and answer
 * nullopt for text they cannot use, while failures to read or to find a mount travel as errors.
 */
#include "linux/mount_info.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <unordered_map>

#include "linux/fd.h"
#include "linux/proc_files.h"

namespace vantrel {
namespace {

// The whole text must be decimal digits that fit 64 bits: "29" gives 29, while "29x" stops short
// of the end, "-1" has a sign that from_chars refuses for an unsigned type, and too large a number
// sets ec.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The next blank-separated field of `rest`, taken off its front.
std::string_view Field(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = rest.find(' ');
  std::string_view f = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return f;
}

Error Unknown(std::string_view path, std::string_view why) {
  return Error::FromErrno(ENOENT, std::string(path) + ": " + std::string(why));
}

constexpr const char* kOwnMountinfo = "/proc/self/mountinfo";

// The program's mount table, by mount ID. The file stays open: its poll reports a change of
// the namespace's mounts since it was last read (POLLPRI), which is when it is read again. A
// child of a fork opens its own, since the poll's record of what was seen belongs to the
// open file, which the parent shares.
class MountTable {
 public:
  Result<std::string> TypeOf(uint64_t mnt_id) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_ != ::getpid()) file_.reset();
    if (!file_.valid() || Changed()) {
      if (MaybeError err = Load()) return *err;
    }
    auto found = types_.find(mnt_id);
    if (found == types_.end()) {
      // Nothing newer can be in the table unless it changed; reading it once more costs
      // little and leaves no doubt.
      if (MaybeError err = Load()) return *err;
      // Load cleared and refilled the map, so the earlier iterator is no longer valid and the
      // search starts over.
      found = types_.find(mnt_id);
      if (found == types_.end()) {
        return Unknown(kOwnMountinfo, "mount " + std::to_string(mnt_id) + " is not in it");
      }
    }
    return found->second;
  }

 private:
  // The zero timeout makes this a check that never waits. A poll that itself fails counts as a
  // change, so doubt leads to another read rather than to a stale answer.
  bool Changed() const {
    struct pollfd p {};
    p.fd = file_.get();
    p.events = POLLPRI;
    const int n = ::poll(&p, 1, 0);
    return n != 0 && (n < 0 || (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0);
  }

  // Runs with mu_ held by TypeOf. An open file is rewound and reused; if the rewind fails it is
  // dropped and opened afresh.
  MaybeError Load() {
    types_.clear();
    if (file_.valid() && ::lseek(file_.get(), 0, SEEK_SET) != 0) file_.reset();
    if (!file_.valid()) {
      // Opened before it is read: a change made while it is read shows at the next poll.
      file_ = Fd(::open(kOwnMountinfo, O_RDONLY | O_CLOEXEC));
      if (!file_.valid()) return Error::FromErrno(errno, std::string("open ") + kOwnMountinfo);
      pid_ = ::getpid();
    }
    Result<bool> read = ForEachMountLine(file_.get(), kOwnMountinfo, [this](std::string_view l) {
      // The type is copied because the view points into ForEachMountLine's buffer, which changes
      // after the call. Lines that do not parse are skipped.
      if (std::optional<MountLine> m = ParseMountLine(l)) types_[m->id] = std::string(m->type);
      return false;
    });
    // A half-read table would make present mounts look missing, so the map is emptied and the file
    // closed; the next call then opens it again.
    if (!read.ok()) {
      types_.clear();
      file_.reset();
      return read.error();
    }
    return std::nullopt;
  }

  std::mutex mu_;
  Fd file_;
  pid_t pid_ = 0;  // that opened it
  std::unordered_map<uint64_t, std::string> types_;
};

}  // namespace

// The first "mnt_id:" line decides: "pos:\t0\nmnt_id:\t29\n" gives 29, and a malformed number
// there gives nullopt without looking further.
std::optional<uint64_t> FdinfoMountId(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.starts_with("mnt_id:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return Number(line);
  }
  return std::nullopt;
}

std::optional<MountLine> ParseMountLine(std::string_view line) {
  std::string_view rest = line;
  const std::optional<uint64_t> id = Number(Field(rest));
  if (!id) return std::nullopt;
  // Steps over the parent's ID.
  Field(rest);
  MountLine m;
  m.id = *id;
  m.device = Field(rest);
  // The number of optional fields varies, so the type is found from the separator and not by
  // counting.
  const size_t dash = rest.find(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(dash + 3);
  m.type = Field(rest);
  if (m.type.empty()) return std::nullopt;
  return m;
}

std::optional<uint64_t> MountDeviceNumber(std::string_view device) {
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> major = Number(device.substr(0, colon));
  const std::optional<uint64_t> minor = Number(device.substr(colon + 1));
  // Major has 12 bits and minor 20, and checking before the casts keeps a larger number from being
  // cut to a valid one. "8:1" becomes 0x801.
  if (!major || !minor || *major > 0xfff || *minor > 0xfffff) return std::nullopt;
  return static_cast<uint64_t>(
      makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor)));
}

Result<bool> ForEachMountLine(int fd, std::string_view path,
                              const std::function<bool(std::string_view line)>& fn) {
  std::string pending;
  char chunk[16384];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno, "read " + std::string(path));
    if (n == 0) return false;
    total += static_cast<size_t>(n);
    if (total > kMountinfoLimit) return Unknown(path, "too long to read");
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // On an early stop the descriptor already stands past the whole chunk, not just past this
      // line.
      if (fn(std::string_view(pending.data() + start, nl - start))) return true;
    }
    // Keeps the unfinished tail for the next read: chunks "ab\ncd" and "e\n" give the lines "ab"
    // and "cde".
    pending.erase(0, start);
    if (pending.size() > kLongestMountLine) return Unknown(path, "a line is too long");
  }
}

bool IsFuseType(std::string_view type) {
  for (std::string_view fuse : {"fuse", "fuseblk"}) {
    // The dot separates "fuse.sshfs" (rest ".sshfs") from "fusectl" (rest "ctl").
    if (type == fuse || (type.starts_with(fuse) && type.substr(fuse.size()).starts_with('.'))) {
      return true;
    }
  }
  return false;
}

Result<std::string> MountFileSystemType(int fd) {
  constexpr const char* kFdinfo = "/proc/self/fdinfo";
  Result<Fd> folder = procfs::OpenDirAt(AT_FDCWD, kFdinfo, kFdinfo);
  if (!folder.ok()) return folder.error();
  const std::string name = std::to_string(fd);
  procfs::ReadBuffer buf;
  Result<std::string_view> text =
      procfs::ReadFileNoFollowAt(folder->get(), name.c_str(), kFdinfo, buf);
  if (!text.ok()) return text.error();
  const std::optional<uint64_t> mnt_id = FdinfoMountId(*text);
  if (!mnt_id) return Unknown(std::string(kFdinfo) + "/" + name, "no mount ID");
  static MountTable* const table = new MountTable;  // never destroyed: used until the end
  return table->TypeOf(*mnt_id);
}

}  // namespace vantrel
