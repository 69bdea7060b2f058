// Who besides a file's owner a POSIX access ACL lets write to it, from the extended
// attribute "system.posix_acl_access" as the kernel hands it out.
//
// With an ACL the mode's group bits are the ACL's mask, not the owning group's rights, so a
// grant of write to a named user or group hides behind them: only the entries themselves
// say who may write. The attribute is a version word (2) and entries of a tag, a
// permission and an ID, little-endian, as the kernel's xattr format has it. An entry's
// write counts only where the mask lets it through (the owner and the other class are not
// masked; a named entry and the owning group are).
//
// Pure functions; any number may run at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantrel {

inline constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

// Who the ACL lets write, besides the owner (whose own rights are the mode's).
struct AclWriters {
  std::vector<uint32_t> users;   // named users
  std::vector<uint32_t> groups;  // named groups
  bool owning_group = false;     // the owning group's own entry
  bool others = false;           // the other class
};

// The writers `attribute` grants; an error when it is not an ACL of the kernel's format
// (a bad version, a size that is no whole number of entries, an unknown tag).
Result<AclWriters> ParseAccessAcl(std::string_view attribute);

}  // namespace vantrel
