/*
 * Rewrites a path in a fixed order: the "~" prefix is replaced by a home directory, a path that is
 * still relative is joined to the working directory, and the result is cleaned. The order matters,
 * since a home directory may itself be relative and then needs the join.
 */
#include "linux/canonical_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/path.h"

namespace vantrel {
namespace {

Result<std::string> WorkingDirectory() {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return Error::FromErrno(errno, "getcwd");
    // ERANGE means that the buffer is too small, so it doubles from 256 to 512 and so on; other
    // errors end the loop.
    buf.resize(buf.size() * 2);
  }
}

// The home directory that "~user" stands for; "" names the caller's own account.
Result<std::string> HomeOf(std::string_view user, const AccountDb& accounts) {
  std::optional<Account> account = user.empty() ? accounts.Self() : accounts.LookupName(user);
  if (!account) {
    if (user.empty()) return Error("user: no account for the current user");
    return Error("user: unknown user " + std::string(user));
  }
  // An empty home would silently turn "~/x" into "/x".
  if (account->home.empty()) {
    return Error("user: no home directory for " + account->name);
  }
  return account->home;
}

}  // namespace

Result<std::string> CanonicalizePath(std::string_view path, const AccountDb& accounts,
                                     std::string_view cwd) {
  if (path.empty()) return Error("empty path");
  std::string p(path);
  if (p[0] == '~') {
    // For "~alice/x" the slash is at 6 and the name takes 5 characters from position 1; without a
    // slash the name runs to the end.
    const size_t slash = p.find('/');
    const std::string_view user =
        std::string_view(p).substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    Result<std::string> home = HomeOf(user, accounts);
    if (!home) return std::move(home).error();
    p = *home + (slash == std::string::npos ? std::string() : p.substr(slash));
  }
  if (p[0] != '/') {
    std::string dir(cwd);
    if (dir.empty()) {
      Result<std::string> wd = WorkingDirectory();
      if (!wd) return std::move(wd).error();
      dir = std::move(*wd);
    }
    p = dir + "/" + p;
  }
  return CleanPath(p);
}

}  // namespace vantrel
