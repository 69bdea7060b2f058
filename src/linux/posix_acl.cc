/*
 * Decodes the attribute in one pass over its fixed-size entries. Size and version are checked
 * before an entry is read, so the reads in the loop stay inside the bytes. Write grants are only
 * collected during the pass and are weighed against the mask after it, since the mask entry may
 * come later than the entries it limits.
 */
#include "linux/posix_acl.h"

#include <optional>
#include <string>

namespace vantrel {
namespace {

constexpr uint32_t kVersion = 2;
constexpr size_t kHeader = 4;
constexpr size_t kEntry = 8;  // tag (2), permission (2), ID (4)
constexpr uint16_t kWrite = 2;

enum Tag : uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};

// Puts the value together byte by byte, so the host's byte order and alignment do not matter: 02
// 00 00 00 gives 2. The caller keeps at + width within the bytes and width at most 4.
uint32_t Little(std::string_view bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

}  // namespace

Result<AclWriters> ParseAccessAcl(std::string_view attribute) {
  // The length test comes first because the unsigned subtraction would wrap below four bytes. A
  // bare header passes and grants nobody anything.
  if (attribute.size() < kHeader || (attribute.size() - kHeader) % kEntry != 0) {
    return Error("ACL of " + std::to_string(attribute.size()) + " bytes: not whole entries");
  }
  if (Little(attribute, 0, 4) != kVersion) return Error("ACL of an unknown version");
  struct Named {
    uint32_t id;
    bool user;
  };
  std::vector<Named> named;
  bool owning_group = false;
  std::optional<bool> mask;  // whether the mask lets write through; absent: no mask
  AclWriters out;
  for (size_t at = kHeader; at < attribute.size(); at += kEntry) {
    const auto tag = static_cast<uint16_t>(Little(attribute, at, 2));
    const bool write = (Little(attribute, at + 2, 2) & kWrite) != 0;
    const uint32_t id = Little(attribute, at + 4, 4);
    switch (tag) {
      case kUserObj:
        break;
      case kUser:
      case kGroup:
        if (write) named.push_back({id, tag == kUser});
        break;
      case kGroupObj:
        owning_group = write;
        break;
      case kMask:
        mask = write;
        break;
      case kOther:
        out.others = write;
        break;
      default:
        return Error("ACL with an unknown entry tag " + std::to_string(tag));
    }
  }
  // Without a mask (a minimal ACL, or a malformed one) nothing is masked: reading it so
  // errs towards more writers, never fewer.
  const bool through = mask.value_or(true);
  out.owning_group = owning_group && through;
  if (through) {
    for (const Named& n : named) (n.user ? out.users : out.groups).push_back(n.id);
  }
  return out;
}

}  // namespace vantrel
