// The system account database: users from /etc/passwd and groups from /etc/group, read
// directly (no other name service).
//
// Lookups never fail their caller: a missing entry or an unreadable file gives nothing.
// The caller's own account (the real UID's) is determined once per database: the passwd
// entry if there is one, otherwise a record named by $USER when $USER is not empty and
// $HOME is known; a lookup of exactly that UID returns it.
//
// Thread-safety: every method may be called from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct Account {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string home;
};

struct Group {
  std::string name;
  uint32_t gid = 0;
};

struct AccountDbOptions {
  std::string passwd_path = "/etc/passwd";
  std::string group_path = "/etc/group";
  uint32_t self_uid = 0;            // the caller's real UID
  std::optional<std::string> user;  // $USER
  std::optional<std::string> home;  // $HOME
};

class AccountDb {
 public:
  explicit AccountDb(AccountDbOptions opts);
  ~AccountDb();

  std::optional<Account> LookupUid(uint32_t uid) const;
  std::optional<Account> LookupName(std::string_view name) const;
  std::optional<Group> LookupGid(uint32_t gid) const;
  // The first group entry of exactly that name.
  std::optional<Group> LookupGroupName(std::string_view name) const;
  // The caller's own account, determined on first use.
  std::optional<Account> Self() const;

  // Whether `gid` is the private group of the account of `uid`: every group entry of that
  // GID carries the account's own name and lists no other member, and no other account has
  // it as its primary group. Then only that account holds the group's rights. False when
  // either file cannot be read or the UID has no passwd entry.
  bool IsPrivateGroup(uint32_t uid, uint32_t gid) const;

  // The process-wide database over the real files, for the caller's real UID, with no
  // account from the environment ($USER, $HOME): whoever has an environment to go by builds
  // a database of its own with AccountDbOptions. Created on first use.
  static const AccountDb& Default();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
