#include "linux/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "linux/mount_info.h"
#include "linux/posix_acl.h"

namespace vantrel {
namespace {

constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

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
  Walk(const System& sys, const std::string& path) : sys_(sys), path_(path) {}

  // Applies `trust` to everything the walk reaches from here on.
  void Trusting(const PathTrust& trust) { trust_ = &trust; }

  Result<Fd> Open(int flags, mode_t mode) {
    if ((flags & O_TRUNC) != 0) return Failure(EINVAL);
    flags_ = flags;
    if (MaybeError err = WalkToLast()) return *err;
    if (trust_ != nullptr) return OpenTrusted(flags);
    const std::string name = last_ ? last_->name : ".";
    Result<int> opened =
        sys_.OpenAt(dir_.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (!opened.ok()) return Failure(opened.error());
    return Fd(*opened, sys_);
  }

  // The walk of Open without its final open: the folder reached is handed over.
  Result<SafePlace> Reach() {
    if (MaybeError err = WalkToLast()) return *err;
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
    place.folder = Fd(dir_.release(), sys_);
    return place;
  }

 private:
  // The open of a trusted walk, of a file that exists. The name may have been given to
  // another file since the walk looked at it, a FUSE mount put on it included, and an open of
  // a FUSE file is a request to its daemon (which may never answer). So the name is taken
  // once more as a step is, which crosses into a mount there without a request to it, that
  // mount's file system is judged, and only then is what the step reached opened, through its
  // own descriptor: never the name again. A link put there since opens as none (ELOOP), as
  // with O_NOFOLLOW. Everything else is judged of the file opened, not of what the walk saw.
  Result<Fd> OpenTrusted(int flags) {
    Fd pinned;
    if (last_) {
      if (!last_->st) return Failure(ENOENT);  // nothing is created
      Result<int> step = sys_.OpenAt(dir_.get(), last_->name, kStepFlags, 0);
      if (!step.ok()) return Failure(step.error());
      pinned = Fd(*step, sys_);
      if (MaybeError err = TrustFileSystem(pinned.get(), path_)) return *err;
    }
    // The path names a folder: the walk entered it and judged its file system.
    const int of = last_ ? pinned.get() : dir_.get();
    Result<int> opened = sys_.OpenAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(of),
                                     (flags & ~O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (!opened.ok()) return Failure(opened.error());
    Fd fd(*opened, sys_);
    Result<struct stat> st = sys_.Stat(fd.get());
    if (!st.ok()) return Failure(st.error());
    if (MaybeError err = TrustFile(*st, fd.get())) return *err;
    return fd;
  }

  // Walks every component and every link on the way, up to the last component.
  MaybeError WalkToLast() {
    if (path_.empty() || path_.front() != '/') return Failure(EINVAL);
    if (MaybeError err = StartAtRoot()) return err;
    for (const Step& step : Components(path_)) steps_.push_back(step);
    while (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      MaybeError err = std::holds_alternative<LinkCheck>(step)
                           ? Judge(std::get<LinkCheck>(step))
                           : StepTo(std::get<std::string>(step));
      if (err) return err;
    }
    return std::nullopt;
  }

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
    return Enter(Fd(*root, sys_), "/", /*type_known=*/false);
  }

  // Makes `folder` (reached as `where`) the folder the walk stands in. `type_known`: its
  // file system has been trusted already, as the step to it does.
  MaybeError Enter(Fd folder, std::string where, bool type_known) {
    dir_ = std::move(folder);
    where_ = std::move(where);
    if (trust_ == nullptr) return std::nullopt;
    if (!type_known) {
      if (MaybeError err = TrustFileSystem(dir_.get(), where_)) return err;
    }
    Result<struct stat> st = sys_.Stat(dir_.get());
    if (!st.ok()) return Failure(st.error());
    return TrustFolder(*st, dir_.get());
  }

  // ---- Trust ----

  bool Trusted(uid_t uid) const { return uid == 0 || uid == trust_->uid; }

  // An owner that is trusted only if it owns the file too: judged once the file is open.
  MaybeError TrustOwner(uid_t uid, std::string problem) {
    if (Trusted(uid)) return std::nullopt;
    if (!trust_->owner_trusted) return Distrust(problem);
    owners_.push_back({uid, std::move(problem)});
    return std::nullopt;
  }

  // Who, besides the owner, may write to something: by its mode ("mode 0666, group 0"), or
  // by its ACL ("grants write to UID 1001", or "cannot be read: ...").
  struct Writers {
    bool by_acl;
    std::string text;
  };

  // Who, besides the owner, may write to what `fd` stands for (status `st`); nothing when no
  // one may. The group counts unless it is the owner's own private group; an ACL's entries
  // are read for what the mode's group bits hide.
  std::optional<Writers> OthersWrite(const struct stat& st, int fd) const {
    const std::string mode = "mode " + Octal(st.st_mode) + ", group " + std::to_string(st.st_gid);
    if ((st.st_mode & S_IWOTH) != 0) return Writers{false, mode};
    Result<std::string> attribute = sys_.ReadAttribute(fd, kAccessAclAttribute);
    if (!attribute.ok()) {
      if (attribute.error().sys_errno() != ENODATA) {
        return Writers{true, "cannot be read: " + attribute.error().text()};
      }
      if ((st.st_mode & S_IWGRP) == 0 || PrivateGroup(st.st_uid, st.st_gid)) return std::nullopt;
      return Writers{false, mode};
    }
    Result<AclWriters> acl = ParseAccessAcl(*attribute);
    if (!acl.ok()) return Writers{true, "cannot be read: " + acl.error().text()};
    if (acl->others) return Writers{false, mode};
    if (acl->owning_group && !PrivateGroup(st.st_uid, st.st_gid)) {
      return Writers{true, "grants write to group " + std::to_string(st.st_gid)};
    }
    for (uint32_t uid : acl->users) {
      // A grant to the owner or to root gives nothing that they do not have.
      if (uid != st.st_uid && uid != 0) {
        return Writers{true, "grants write to UID " + std::to_string(uid)};
      }
    }
    for (uint32_t gid : acl->groups) {
      if (!PrivateGroup(st.st_uid, gid)) {
        return Writers{true, "grants write to group " + std::to_string(gid)};
      }
    }
    return std::nullopt;
  }

  bool PrivateGroup(uid_t uid, gid_t gid) const {
    return trust_->private_group && trust_->private_group(uid, gid);
  }

  Error Distrust(const std::string& problem) const {
    return Error(trust_->subject + " " + path_ + " " + problem + ": " + trust_->advice,
                 ErrorKind::kPermission);
  }

  static std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
  }

  // Asked before anything else of what `fd` stands for (`where`): on FUSE every request, a
  // status, an attribute, an open or a look-up within, is the mounting user's daemon to
  // answer, with any owner, or never. The file system is told from the mount table, which
  // asks the file system nothing.
  MaybeError TrustFileSystem(int fd, const std::string& where) const {
    Result<std::string> type = sys_.MountType(fd);
    if (!type.ok()) {
      return Distrust("lies where the file system of " + where +
                      " cannot be told: " + type.error().text());
    }
    if (!IsFuseType(*type)) return std::nullopt;
    if (where == path_) {
      return Distrust(
          "lies on a FUSE file system, which an ordinary user can mount and make "
          "report any owner");
    }
    return Distrust("lies on a FUSE file system at " + where +
                    ", which an ordinary user can mount and make report any owner");
  }

  MaybeError TrustFolder(const struct stat& st, int fd) {
    if (MaybeError err =
            TrustOwner(st.st_uid, "lies in the folder " + where_ + ", which belongs to UID " +
                                      std::to_string(st.st_uid))) {
      return err;
    }
    // In a sticky folder only the owner of an entry (trusted, as checked where the entry is
    // reached) and the folder's owner may rename or remove it.
    if ((st.st_mode & S_ISVTX) != 0) return std::nullopt;
    if (std::optional<Writers> w = OthersWrite(st, fd)) {
      return Distrust(
          "lies in the folder " + where_ +
          (w->by_acl ? ", whose ACL " + w->text : ", which others can write to (" + w->text + ")"));
    }
    return std::nullopt;
  }

  MaybeError TrustLink(const std::string& link, uid_t owner) {
    return TrustOwner(owner, "is reached through the link " + link + ", which belongs to UID " +
                                 std::to_string(owner));
  }

  MaybeError TrustFile(const struct stat& st, int fd) const {
    if (!Trusted(st.st_uid) && !trust_->owner_trusted) {
      return Distrust("belongs to UID " + std::to_string(st.st_uid));
    }
    for (const Owner& o : owners_) {
      if (o.uid != st.st_uid) return Distrust(o.problem);
    }
    if (std::optional<Writers> w = OthersWrite(st, fd)) {
      return Distrust(w->by_acl ? "has an ACL that " + w->text
                                : "can be written by others (" + w->text + ")");
    }
    // Where the kernel does not keep users from linking files they do not own
    // (fs.protected_hardlinks=0), a user can give root's file, or another user's, a second
    // name under the one that root means, in a sticky folder such as /tmp, and it passes
    // every rule above. A file with a single name cannot be such a link.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
      return Error(trust_->subject + " " + path_ + " has " + std::to_string(st.st_nlink) +
                       " hard links, so it may be another file linked there: as root, name a "
                       "file that has no other link (remove the others, or write it anew)",
                   ErrorKind::kPermission);
    }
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
      return Enter(Fd(*parent, sys_), ParentOf(where_), /*type_known=*/false);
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
    Fd child(*opened, sys_);
    if (trust_ != nullptr) {
      if (MaybeError err = TrustFileSystem(child.get(), Join(where_, name))) return err;
    }
    Result<struct stat> st = sys_.Stat(child.get());
    if (!st.ok()) return Failure(st.error());
    if (S_ISLNK(st->st_mode)) {
      // O_NOFOLLOW keeps its meaning: the last component must not be a link at all.
      if (!more && (flags_ & O_NOFOLLOW) != 0) return Failure(ELOOP);
      return Follow(name, child, *st);
    }
    if (S_ISDIR(st->st_mode)) return Enter(std::move(child), Join(where_, name), trust_ != nullptr);
    if (more) return Failure(ENOTDIR);
    last_ = Last{name, *st};
    return std::nullopt;
  }

  // Queues the link's target, then the judgement of the link, before what followed it.
  MaybeError Follow(const std::string& name, const Fd& link, const struct stat& link_st) {
    if (++links_ > kMaxLinksFollowed) return Failure(ELOOP);
    Result<std::string> target = sys_.ReadLink(link.get());
    if (!target.ok()) return Failure(target.error());
    if (target->empty()) return Failure(ENOENT);
    Result<struct stat> folder = sys_.Stat(dir_.get());
    if (!folder.ok()) return Failure(folder.error());
    LinkCheck check{Join(where_, name), *target, link_st.st_uid, folder->st_uid};
    if (trust_ != nullptr) {
      if (MaybeError err = TrustLink(check.link, check.link_uid)) return err;
    }
    // Anyone may put a link into a sticky folder that everyone can write to, under a name
    // that root is about to open; only root's links and the folder owner's count there.
    constexpr mode_t kStickyOpen = S_ISVTX | S_IWOTH;
    if ((folder->st_mode & kStickyOpen) == kStickyOpen && check.link_uid != 0 &&
        check.link_uid != check.folder_uid) {
      return Refused(check, "the link belongs to UID " + std::to_string(check.link_uid) +
                                " in a sticky folder that everyone can write to, which belongs "
                                "to UID " +
                                std::to_string(check.folder_uid));
    }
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
    return Refused(check, std::string(holder) + " belongs to UID " + std::to_string(holder_uid) +
                              " but " + (exists ? "what it leads to" : "the folder it leads into") +
                              " belongs to UID " + std::to_string(owner));
  }

  Error Refused(const LinkCheck& check, const std::string& why) const {
    return Error("open " + path_ + ": refused to follow the link " + check.link + " -> " +
                     check.target + ": " + why,
                 ErrorKind::kPermission);
  }

  const System& sys_;
  const std::string& path_;
  std::deque<Step> steps_;
  Fd dir_;             // the folder reached so far
  std::string where_;  // its path, as reached
  std::optional<Last> last_;
  int links_ = 0;
  int flags_ = 0;  // the caller's
  const PathTrust* trust_ = nullptr;
  // Owners met on the way that are trusted only as the file's own owner, each with the
  // refusal for when the file turns out to be someone else's.
  struct Owner {
    uid_t uid;
    std::string problem;
  };
  std::vector<Owner> owners_;
};

}  // namespace

Result<int> OpenBySafePath(const System& sys, const std::string& path, int flags, mode_t mode) {
  Result<Fd> fd = Walk(sys, path).Open(flags, mode);
  if (!fd.ok()) return fd.error();
  return fd->release();
}

Result<Fd> OpenBySafePathTrusting(const System& sys, const std::string& path, int flags,
                                  const PathTrust& trust) {
  Walk walk(sys, path);
  walk.Trusting(trust);
  return walk.Open(flags & ~O_CREAT, 0);
}

Result<SafePlace> ReachBySafePath(const System& sys, const std::string& path) {
  return Walk(sys, path).Reach();
}

}  // namespace vantrel
