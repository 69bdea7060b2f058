// Test-only: an account database over the passwd and group files of a test folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "linux/accounts.h"
#include "support/test_files.h"

namespace vantrel::testing {

// The database over the files "passwd" and "group" in `dir` (either may be missing), for a
// caller whose real UID is `self_uid` and whose environment holds $USER `user` and $HOME
// `home`. The files are read on lookup, so they may be written after this call.
inline AccountDb MakeDb(const TestDir& dir, uint32_t self_uid,
                        std::optional<std::string> user = std::nullopt,
                        std::optional<std::string> home = std::nullopt) {
  AccountDbOptions o;
  o.passwd_path = dir.Sub("passwd");
  o.group_path = dir.Sub("group");
  o.self_uid = self_uid;
  o.user = std::move(user);
  o.home = std::move(home);
  return AccountDb(std::move(o));
}

}  // namespace vantrel::testing
