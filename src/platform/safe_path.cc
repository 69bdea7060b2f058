#include "platform/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel {
namespace {

constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A descriptor that closes itself.
class OwnedFd {
 public:
  OwnedFd(const System& sys, int fd) : sys_(&sys), fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : sys_(other.sys_), fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      sys_ = other.sys_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { Reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void Reset() {
    if (fd_ >= 0) (void)sys_->Close(fd_);
    fd_ = -1;
  }
  const System* sys_;
  int fd_;
};

// A link that was followed, to be judged once what it leads to has been reached.
struct LinkCheck {
  std::string link;    // the path by which the link was reached
  std::string target;  // its text
  uid_t link_uid;
  uid_t folder_uid;  // of the folder that holds it
};

// What is left to do: a component to step to, or a link to judge.
using Step = std::variant<std::string, LinkCheck>;

std::string Join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string ParentOf(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The components of `path`, in order; a trailing slash keeps its meaning ("a folder") as a
// final ".".
std::vector<Step> Components(std::string_view path) {
  std::vector<Step> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.emplace_back(std::string(path.substr(start, slash - start)));
    start = slash + 1;
  }
  if (path.size() > 1 && path.back() == '/') out.emplace_back(std::string("."));
  return out;
}

class Walk {
 public:
  Walk(const System& sys, const std::string& path) : sys_(sys), path_(path), dir_(sys, -1) {}

  Result<int> Open(int flags, mode_t mode) {
    if (path_.empty() || path_.front() != '/' || (flags & O_TRUNC) != 0) return Failure(EINVAL);
    flags_ = flags;
    if (MaybeError err = StartAtRoot()) return *err;
    for (const Step& step : Components(path_)) steps_.push_back(step);
    while (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      MaybeError err = std::holds_alternative<LinkCheck>(step)
                           ? Judge(std::get<LinkCheck>(step))
                           : StepTo(std::get<std::string>(step));
      if (err) return *err;
    }
    const std::string name = last_ ? last_->name : ".";
    Result<int> fd =
        sys_.OpenAt(dir_.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (!fd.ok()) return Failure(fd.error());
    return *fd;
  }

  // The walk of Open without its final open: the folder reached is handed over.
  Result<SafePlace> Reach() {
    if (path_.empty() || path_.front() != '/') return Failure(EINVAL);
    if (MaybeError err = StartAtRoot()) return *err;
    for (const Step& step : Components(path_)) steps_.push_back(step);
    while (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      MaybeError err = std::holds_alternative<LinkCheck>(step)
                           ? Judge(std::get<LinkCheck>(step))
                           : StepTo(std::get<std::string>(step));
      if (err) return *err;
    }
    SafePlace place;
    if (last_) {
      place.name = last_->name;
      place.st = last_->st;
    } else {
      Result<struct stat> st = sys_.Stat(dir_.get());
      if (!st.ok()) return Failure(st.error());
      place.name = ".";
      place.st = *st;
    }
    place.folder = Fd(dir_.release());
    return place;
  }

 private:
  // The last component once it has been reached: a file that is not a folder, or a name
  // that does not exist yet.
  struct Last {
    std::string name;
    std::optional<struct stat> st;  // absent: it does not exist
  };

  Error Failure(int err) const { return Error::FromErrno(err, "open " + path_); }
  Error Failure(const Error& err) const { return err.WithContext("open " + path_); }

  MaybeError StartAtRoot() {
    Result<int> root = sys_.OpenAt(AT_FDCWD, "/", kFolderFlags, 0);
    if (!root.ok()) return Failure(root.error());
    dir_ = OwnedFd(sys_, *root);
    where_ = "/";
    return std::nullopt;
  }

  bool ComponentsRemain() const {
    for (const Step& s : steps_) {
      if (std::holds_alternative<std::string>(s)) return true;
    }
    return false;
  }

  MaybeError StepTo(const std::string& name) {
    if (last_) return Failure(ENOTDIR);  // cannot happen: the last is only ever last
    if (name == ".") return std::nullopt;
    if (name == "..") {
      Result<int> parent = sys_.OpenAt(dir_.get(), "..", kFolderFlags, 0);
      if (!parent.ok()) return Failure(parent.error());
      dir_ = OwnedFd(sys_, *parent);
      where_ = ParentOf(where_);
      return std::nullopt;
    }
    const bool more = ComponentsRemain();
    Result<int> opened = sys_.OpenAt(dir_.get(), name, kStepFlags, 0);
    if (!opened.ok()) {
      if (opened.error().sys_errno() == ENOENT && !more) {
        last_ = Last{name, std::nullopt};
        return std::nullopt;
      }
      return Failure(opened.error());
    }
    OwnedFd child(sys_, *opened);
    Result<struct stat> st = sys_.Stat(child.get());
    if (!st.ok()) return Failure(st.error());
    if (S_ISLNK(st->st_mode)) {
      // O_NOFOLLOW keeps its meaning: the last component must not be a link at all.
      if (!more && (flags_ & O_NOFOLLOW) != 0) return Failure(ELOOP);
      return Follow(name, child, *st);
    }
    if (S_ISDIR(st->st_mode)) {
      dir_ = std::move(child);
      where_ = Join(where_, name);
      return std::nullopt;
    }
    if (more) return Failure(ENOTDIR);
    last_ = Last{name, *st};
    return std::nullopt;
  }

  // Queues the link's target, then the judgement of the link, before what followed it.
  MaybeError Follow(const std::string& name, const OwnedFd& link, const struct stat& link_st) {
    if (++links_ > kMaxLinksFollowed) return Failure(ELOOP);
    Result<std::string> target = sys_.ReadLink(link.get());
    if (!target.ok()) return Failure(target.error());
    if (target->empty()) return Failure(ENOENT);
    Result<struct stat> folder = sys_.Stat(dir_.get());
    if (!folder.ok()) return Failure(folder.error());
    LinkCheck check{Join(where_, name), *target, link_st.st_uid, folder->st_uid};
    if (target->front() == '/') {
      if (MaybeError err = StartAtRoot()) return err;
    }
    std::vector<Step> next = Components(*target);
    next.emplace_back(std::move(check));
    steps_.insert(steps_.begin(), std::make_move_iterator(next.begin()),
                  std::make_move_iterator(next.end()));
    return std::nullopt;
  }

  // The link's target has been walked: what it leads to is the last component when that
  // exists, and otherwise the folder reached (where the file would be created).
  MaybeError Judge(const LinkCheck& check) {
    const bool exists = !last_ || last_->st.has_value();
    struct stat led_to;
    if (last_ && last_->st) {
      led_to = *last_->st;
    } else {
      Result<struct stat> folder = sys_.Stat(dir_.get());
      if (!folder.ok()) return Failure(folder.error());
      led_to = *folder;
    }
    const uid_t owner = led_to.st_uid;
    const char* holder = nullptr;
    uid_t holder_uid = 0;
    if (check.link_uid != 0 && check.link_uid != owner) {
      holder = "the link";
      holder_uid = check.link_uid;
    } else if (check.folder_uid != 0 && check.folder_uid != owner) {
      holder = "the folder holding the link";
      holder_uid = check.folder_uid;
    }
    if (holder == nullptr) return std::nullopt;
    return Error("open " + path_ + ": refused to follow the link " + check.link + " -> " +
                     check.target + ": " + holder + " belongs to UID " +
                     std::to_string(holder_uid) + " but " +
                     (exists ? "what it leads to" : "the folder it leads into") +
                     " belongs to UID " + std::to_string(owner),
                 ErrorKind::kPermission);
  }

  const System& sys_;
  const std::string& path_;
  std::deque<Step> steps_;
  OwnedFd dir_;        // the folder reached so far
  std::string where_;  // its path, as reached
  std::optional<Last> last_;
  int links_ = 0;
  int flags_ = 0;  // the caller's
};

}  // namespace

Result<int> OpenBySafePath(const System& sys, const std::string& path, int flags, mode_t mode) {
  return Walk(sys, path).Open(flags, mode);
}

Result<SafePlace> ReachBySafePath(const System& sys, const std::string& path) {
  return Walk(sys, path).Reach();
}

}  // namespace vantrel
