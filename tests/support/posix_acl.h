// Test-only: gives a file a POSIX access ACL through its extended attribute, as setfacl does,
// so that a test of who may write to a file needs no tool beyond the kernel.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace vantrel::testing {

// An ACL entry beyond the mode's: a named user or group with read and write.
struct AclGrant {
  bool user;  // a user (u:ID:rw), else a group (g:ID:rw)
  uint32_t id;
};

// Sets the ACL of `path` to its mode's entries plus `grant`, with a mask of read and write
// (setfacl -m u:ID:rw PATH). False, with errno set, where the file system refuses ACLs.
inline bool GrantWrite(const std::string& path, AclGrant grant) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::string acl;
  auto put = [&acl](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto entry = [&put](uint16_t tag, uint16_t perm, uint32_t id) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  };
  constexpr uint32_t kNone = 0xffffffff;
  put(2, 4);
  entry(0x01, (st.st_mode >> 6) & 7, kNone);  // the owner
  if (grant.user) entry(0x02, 6, grant.id);
  entry(0x04, (st.st_mode >> 3) & 7, kNone);  // the owning group
  if (!grant.user) entry(0x08, 6, grant.id);
  entry(0x10, 6, kNone);  // the mask
  entry(0x20, st.st_mode & 7, kNone);
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

}  // namespace vantrel::testing
