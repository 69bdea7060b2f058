/*
 * Answers user and group lookups by scanning parsed copies of the passwd and group files. A lookup
 * asks a CachedFile for its current snapshot, which is parsed anew only when stat shows a
 * different file, and takes the first matching entry in file order. Snapshots are shared and
 * constant, so one thread can go on reading an old one while another replaces it. The caller's own
 * account is the exception: it is settled on first use and kept from then on.
 */
#include "linux/accounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace vantrel {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Keeps empty fields, so positions stay fixed: "a::b" gives "a", "" and "b". The views point into
// `line` and are valid only as long as its text.
std::vector<std::string_view> SplitColons(std::string_view line) {
  std::vector<std::string_view> f;
  size_t start = 0;
  for (;;) {
    size_t p = line.find(':', start);
    if (p == std::string_view::npos) {
      f.push_back(line.substr(start));
      return f;
    }
    f.push_back(line.substr(start, p - start));
    start = p + 1;
  }
}

// The member list of a group entry: names separated by commas, blanks around them ignored.
std::vector<std::string_view> SplitMembers(std::string_view list) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) out.push_back(name);
    // Steps past the comma, or past the end after the last name, which ends the loop. "a, b,,"
    // gives "a" and "b".
    start = comma + 1;
  }
  return out;
}

// Expects digits only, which callers check with IsDigits. Too large a value becomes UINT32_MAX:
// 4294967296 gives 4294967295. Leaving the loop at once also keeps `v` from overflowing on a long
// run of digits.
uint32_t ToU32(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(v);
}

// One usable entry of passwd or group, with its ID field kept as text: lookups compare the
// text, so "0100" is not UID 100.
struct Entry {
  std::string name;
  std::string id_text;
  uint32_t id = 0;
  uint32_t gid = 0;                  // passwd only
  std::string home;                  // passwd only
  std::vector<std::string> members;  // group only
};

// Drops an unusable line and goes on, so one malformed entry does not hide those after it. The
// entries own their strings, so `data` may go away afterwards.
std::vector<Entry> ParseEntries(std::string_view data, bool passwd) {
  std::vector<Entry> out;
  const size_t min_fields = passwd ? 7 : 4;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view line =
        data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    auto f = SplitColons(line);
    if (f.size() < min_fields) continue;
    // Names starting with "+" or "-" are NIS compat markers, not accounts of this file.
    if (f[0].empty() || f[0][0] == '+' || f[0][0] == '-') continue;
    if (!IsDigits(f[2])) continue;
    if (passwd && !IsDigits(f[3])) continue;
    Entry e;
    e.name = std::string(f[0]);
    e.id_text = std::string(f[2]);
    e.id = ToU32(f[2]);
    if (passwd) {
      e.gid = ToU32(f[3]);
      e.home = std::string(f[5]);
    } else {
      for (std::string_view member : SplitMembers(f[3])) e.members.emplace_back(member);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// A parsed file, kept while a status query shows it unchanged, so that every lookup still
// sees the file as it is without parsing it again.
class CachedFile {
 public:
  CachedFile(std::string path, bool passwd) : path_(std::move(path)), passwd_(passwd) {}

  // Null means the file could not be read, even if an earlier parse is still held; an empty file
  // gives an empty list instead.
  std::shared_ptr<const std::vector<Entry>> Get() const {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    if (entries_ && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino &&
        st.st_size == st_.st_size && st.st_mtim.tv_sec == st_.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == st_.st_mtim.tv_nsec) {
      return entries_;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return nullptr;
    entries_ = std::make_shared<const std::vector<Entry>>(ParseEntries(ss.str(), passwd_));
    // This status was taken before the read. If the file changes in between, the stored status is
    // the older one, so the next call sees a difference and parses again.
    st_ = st;
    return entries_;
  }

 private:
  const std::string path_;
  const bool passwd_;
  mutable std::mutex mu_;
  mutable struct stat st_ {};
  mutable std::shared_ptr<const std::vector<Entry>> entries_;
};

Account ToAccount(const Entry& e) { return Account{e.name, e.id, e.gid, e.home}; }

}  // namespace

struct AccountDb::Impl {
  explicit Impl(AccountDbOptions o)
      : opts(std::move(o)), passwd(opts.passwd_path, true), group(opts.group_path, false) {}

  std::optional<Account> FromPasswd(uint32_t uid) const {
    auto entries = passwd.Get();
    if (!entries) return std::nullopt;
    const std::string key = std::to_string(uid);
    for (const Entry& e : *entries) {
      if (e.id_text == key) return ToAccount(e);
    }
    return std::nullopt;
  }

  // Must stay declared before the two files: members are initialised in declaration order, and
  // both take their paths from it.
  AccountDbOptions opts;
  CachedFile passwd;
  CachedFile group;
  mutable std::once_flag self_once;
  mutable std::optional<Account> self;
};

AccountDb::AccountDb(AccountDbOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
AccountDb::~AccountDb() = default;

// The outcome of the first call is final, even when it is nothing: later edits to passwd do not
// change it. call_once makes other threads wait until `self` is set, so reading it afterwards
// needs no lock.
std::optional<Account> AccountDb::Self() const {
  std::call_once(impl_->self_once, [this] {
    const auto& o = impl_->opts;
    impl_->self = impl_->FromPasswd(o.self_uid);
    if (!impl_->self && o.user && !o.user->empty() && o.home && !o.home->empty()) {
      impl_->self = Account{*o.user, o.self_uid, 0, *o.home};
    }
  });
  return impl_->self;
}

std::optional<Account> AccountDb::LookupUid(uint32_t uid) const {
  if (uid == impl_->opts.self_uid) return Self();
  return impl_->FromPasswd(uid);
}

// Reads the file even for the caller's own name, so an account known only from the options is not
// found here.
std::optional<Account> AccountDb::LookupName(std::string_view name) const {
  auto entries = impl_->passwd.Get();
  if (entries) {
    for (const Entry& e : *entries) {
      if (e.name == name) return ToAccount(e);
    }
  }
  return std::nullopt;
}

std::optional<Group> AccountDb::LookupGid(uint32_t gid) const {
  auto entries = impl_->group.Get();
  if (!entries) return std::nullopt;
  const std::string key = std::to_string(gid);
  for (const Entry& e : *entries) {
    if (e.id_text == key) return Group{e.name, e.id};
  }
  return std::nullopt;
}

std::optional<Group> AccountDb::LookupGroupName(std::string_view name) const {
  auto entries = impl_->group.Get();
  if (!entries) return std::nullopt;
  for (const Entry& e : *entries) {
    if (e.name == name) return Group{e.name, e.id};
  }
  return std::nullopt;
}

bool AccountDb::IsPrivateGroup(uint32_t uid, uint32_t gid) const {
  auto users = impl_->passwd.Get();
  auto groups = impl_->group.Get();
  if (!users || !groups) return false;
  const std::string uid_key = std::to_string(uid), gid_key = std::to_string(gid);
  // Points into the snapshot held by `users`, which stays alive for the whole call even if the
  // cache moves on.
  const Entry* owner = nullptr;
  for (const Entry& u : *users) {
    if (u.id_text == uid_key) {
      owner = &u;
      break;
    }
  }
  if (owner == nullptr) return false;
  // Every entry of the group must be the owner's own: a second entry with the same GID
  // gives its members the same rights.
  bool found = false;
  for (const Entry& g : *groups) {
    if (g.id_text != gid_key) continue;
    if (g.name != owner->name) return false;
    for (const std::string& member : g.members) {
      if (member != owner->name) return false;
    }
    found = true;
  }
  // A GID without any group entry is not private.
  if (!found) return false;
  // Nor may any other account have it as its primary group.
  for (const Entry& u : *users) {
    // Comparing UIDs rather than names lets a second passwd entry with the owner's UID share the
    // group.
    if (u.gid == gid && u.id_text != uid_key) return false;
  }
  return true;
}

const AccountDb& AccountDb::Default() {
  // Built once, even under concurrent first calls, and never deleted, so it remains usable while
  // static objects are destroyed at exit.
  static const AccountDb* db = [] {
    AccountDbOptions o;
    o.self_uid = getuid();
    return new AccountDb(std::move(o));
  }();
  return *db;
}

}  // namespace vantrel
