// Namespaces: the kinds a namespace selector compares, and the comparison of two
// processes' namespace identities.
//
// A process's identity in a kind is the text of its link in the process's "ns" folder
// ("net:[4026531840]"); two processes share a namespace when the texts are equal.
//
// Plain values and pure functions; any number may run at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

enum class NamespaceKind { kPid, kMnt, kNet, kIpc, kUts, kUser, kCgroup };
constexpr size_t kNamespaceKindCount = 7;

// "pid", "mnt", "net", "ipc", "uts", "user", "cgroup": the name on the command line, which
// is also the link's name in the "ns" folder.
std::string_view NamespaceKindName(NamespaceKind kind);

class NamespaceKinds {
 public:
  // Every kind, the selector's default.
  static NamespaceKinds All();
  bool Contains(NamespaceKind kind) const { return (bits_ >> static_cast<int>(kind) & 1U) != 0; }

 private:
  friend Result<NamespaceKinds> ParseNamespaceKinds(std::string_view text);
  uint32_t bits_ = 0;
};

// A comma-separated list of kind names, repeats allowed ("net,pid", "net,net"). Empty text,
// an empty item or an unknown name fails, with a text that names the known ones.
Result<NamespaceKinds> ParseNamespaceKinds(std::string_view text);

// A process's link text per kind, indexed by NamespaceKind; nothing where the link could
// not be read.
using NamespaceIds = std::array<std::optional<std::string>, kNamespaceKindCount>;

enum class NamespaceMatch {
  kShared,     // every listed kind is readable on both sides and the same
  kDifferent,  // at least one listed kind is readable on both sides and differs
  kUnknown,    // none differs, but at least one listed kind is unreadable on a side
};

// Whether `a` and `b` share every kind in `kinds`. A difference that can be seen wins over
// a link that cannot be read: the process is known to be elsewhere. An empty link text
// counts as unreadable (no link the kernel writes is empty).
NamespaceMatch CompareNamespaces(const NamespaceIds& a, const NamespaceIds& b,
                                 NamespaceKinds kinds);

}  // namespace vantrel
