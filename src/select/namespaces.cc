/*
 * Turns a comma-separated list of names into a bit set of kinds, and compares the link texts of
 * two processes over such a set. One index ties it together: bit i, kKindNames[i], the enumerator
 * with value i and element i of a NamespaceIds all mean the same kind.
 */
#include "select/namespaces.h"

#include "common/quote.h"

namespace vantrel {
namespace {

// Reordering these names without the enumerators would make a listed name select another kind's
// link.
constexpr std::array<std::string_view, kNamespaceKindCount> kKindNames = {
    "pid", "mnt", "net", "ipc", "uts", "user", "cgroup"};

Error KindsError(std::string_view text, std::string_view why) {
  std::string t = "namespace list: parsing " + QuoteText(text) + ": ";
  t += why;
  t += "; expected a comma-separated list of pid, mnt, net, ipc, uts, user, cgroup";
  return Error(std::move(t));
}

}  // namespace

std::string_view NamespaceKindName(NamespaceKind kind) {
  return kKindNames[static_cast<size_t>(kind)];
}

NamespaceKinds NamespaceKinds::All() {
  NamespaceKinds all;
  // Seven kinds give (1 << 7) - 1 = 127, which sets bits 0 to 6.
  all.bits_ = (1U << kNamespaceKindCount) - 1;
  return all;
}

Result<NamespaceKinds> ParseNamespaceKinds(std::string_view text) {
  NamespaceKinds kinds;
  std::string_view rest = text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // A trailing comma ends up here too: "net," leaves an empty rest, which goes round the loop
    // once more.
    if (item.empty()) return KindsError(text, "empty namespace name");
    size_t i = 0;
    while (i < kKindNames.size() && kKindNames[i] != item) ++i;
    if (i == kKindNames.size()) return KindsError(text, "unknown namespace " + QuoteText(item));
    // Repeats change nothing: "net,pid,net" gives 4 | 1 | 4 = 5.
    kinds.bits_ |= 1U << i;
    if (comma == std::string_view::npos) return kinds;
    rest.remove_prefix(comma + 1);
  }
}

NamespaceMatch CompareNamespaces(const NamespaceIds& a, const NamespaceIds& b,
                                 NamespaceKinds kinds) {
  bool unknown = false;
  for (size_t i = 0; i < kNamespaceKindCount; ++i) {
    if (!kinds.Contains(static_cast<NamespaceKind>(i))) continue;
    const std::optional<std::string>& x = a[i];
    const std::optional<std::string>& y = b[i];
    if (!x || !y || x->empty() || y->empty()) {
      // The loop goes on, since a later kind may still differ.
      unknown = true;
    } else if (*x != *y) {
      return NamespaceMatch::kDifferent;
    }
  }
  // An empty set skips every kind and so counts as shared.
  return unknown ? NamespaceMatch::kUnknown : NamespaceMatch::kShared;
}

}  // namespace vantrel
