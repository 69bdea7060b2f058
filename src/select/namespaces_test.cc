/*
 * Checks the parsing of namespace lists and the comparison of link texts, without reading any real
 * process. Parsed sets are turned back into text through Contains and NamespaceKindName, so the
 * parsing tests also cover those two. The comparison test starts from one made-up set of links and
 * changes single entries, so that each case differs from the reference in a known kind.
 */
#include "select/namespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// In the order of the enumerators, which fixes the order in which KindsText writes the names.
constexpr NamespaceKind kAllKinds[] = {
    NamespaceKind::kPid, NamespaceKind::kMnt,  NamespaceKind::kNet,   NamespaceKind::kIpc,
    NamespaceKind::kUts, NamespaceKind::kUser, NamespaceKind::kCgroup};

// Writes a set as a comma-separated list in enumerator order, whatever order it was parsed in:
// "cgroup,pid" comes back as "pid,cgroup", and "net,net" as "net".
std::string KindsText(NamespaceKinds kinds) {
  std::string out;
  for (NamespaceKind k : kAllKinds) {
    if (!kinds.Contains(k)) continue;
    if (!out.empty()) out += ",";
    out += NamespaceKindName(k);
  }
  return out;
}

TEST(ParseNamespaceKinds, CommaListsOfKnownNames) {
  const struct {
    std::string text, kinds;
  } cases[] = {
      {"net", "net"},
      {"pid,mnt,net,ipc,uts,user,cgroup", "pid,mnt,net,ipc,uts,user,cgroup"},
      {"cgroup,pid", "pid,cgroup"},
      {"net,net", "net"},
      {"user", "user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<NamespaceKinds> r = ParseNamespaceKinds(c.text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(KindsText(*r), c.kinds);
  }
  EXPECT_EQ(KindsText(NamespaceKinds::All()), "pid,mnt,net,ipc,uts,user,cgroup");
}

TEST(ParseNamespaceKinds, FailuresNameTheKnownKinds) {
  // Matching is exact: case counts, and blanks are not trimmed, so "net, pid" fails on the item "
  // pid" with its leading blank. The message quotes the whole text first and then the item at
  // fault.
  const struct {
    std::string text, error;
  } cases[] = {
      {"", R"(namespace list: parsing "": empty namespace name)"},
      {"net,", R"(namespace list: parsing "net,": empty namespace name)"},
      {",net", R"(namespace list: parsing ",net": empty namespace name)"},
      {"net,,pid", R"(namespace list: parsing "net,,pid": empty namespace name)"},
      {"time", R"(namespace list: parsing "time": unknown namespace "time")"},
      {"NET", R"(namespace list: parsing "NET": unknown namespace "NET")"},
      {"net pid", R"(namespace list: parsing "net pid": unknown namespace "net pid")"},
      {"net, pid", R"(namespace list: parsing "net, pid": unknown namespace " pid")"},
      {"mount", R"(namespace list: parsing "mount": unknown namespace "mount")"},
      {"pid,ne\nt", R"(namespace list: parsing "pid,ne\nt": unknown namespace "ne\nt")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<NamespaceKinds> r = ParseNamespaceKinds(c.text);
    // The set is written out only when the parse wrongly succeeds, which is the one case where
    // there is a value to read.
    ASSERT_FALSE(r.ok()) << KindsText(*r);
    EXPECT_EQ(
        r.error().text(),
        c.error + "; expected a comma-separated list of pid, mnt, net, ipc, uts, user, cgroup");
  }
}

// Builds a full set of readable links with a distinct number per kind: Ids(0) has
// "pid:[4026531835]" and, at index 2, "net:[4026531837]". A base of 100 moves every number past
// those of Ids(0), so no kind matches between the two.
NamespaceIds Ids(int base) {
  NamespaceIds ids;
  for (size_t i = 0; i < kNamespaceKindCount; ++i) {
    ids[i] = std::string(NamespaceKindName(static_cast<NamespaceKind>(i))) + ":[" +
             std::to_string(4026531835 + base + i) + "]";
  }
  return ids;
}

TEST(CompareNamespaces, SharedDifferentOrCannotTell) {
  const NamespaceIds host = Ids(0);
  NamespaceIds other_net = host;
  other_net[static_cast<size_t>(NamespaceKind::kNet)] = "net:[4026532999]";
  NamespaceIds unreadable_pid = host;
  unreadable_pid[static_cast<size_t>(NamespaceKind::kPid)] = std::nullopt;
  NamespaceIds empty_pid = host;
  empty_pid[static_cast<size_t>(NamespaceKind::kPid)] = "";
  // The unreadable pid has index 0 and the differing net index 2, so the comparison meets the
  // unknown first and must still go on to find the difference.
  NamespaceIds both = other_net;
  both[static_cast<size_t>(NamespaceKind::kPid)] = std::nullopt;
  // The braces leave each optional without a value, as if no link could be read.
  const NamespaceIds nothing{};

  const NamespaceKinds all = NamespaceKinds::All();
  const NamespaceKinds net = *ParseNamespaceKinds("net");
  const NamespaceKinds pid = *ParseNamespaceKinds("pid");
  const NamespaceKinds mnt_uts = *ParseNamespaceKinds("mnt,uts");
  const struct {
    std::string name;
    // The cases refer to the sets above and do not copy them, so those sets must outlive the
    // table. The Ids(100) temporary in the last row lives as long as the table, because aggregate
    // initialization binds it to the reference.
    const NamespaceIds& a;
    const NamespaceIds& b;
    NamespaceKinds kinds;
    NamespaceMatch match;
  } cases[] = {
      {"same process", host, host, all, NamespaceMatch::kShared},
      {"another net namespace", host, other_net, all, NamespaceMatch::kDifferent},
      {"another net namespace, net listed", host, other_net, net, NamespaceMatch::kDifferent},
      {"another net namespace, net not listed", host, other_net, mnt_uts, NamespaceMatch::kShared},
      {"pid unreadable", host, unreadable_pid, all, NamespaceMatch::kUnknown},
      {"pid unreadable on the reference's side", unreadable_pid, host, all,
       NamespaceMatch::kUnknown},
      {"pid unreadable, pid listed", host, unreadable_pid, pid, NamespaceMatch::kUnknown},
      {"pid unreadable, pid not listed", host, unreadable_pid, net, NamespaceMatch::kShared},
      {"an empty link is no link", host, empty_pid, pid, NamespaceMatch::kUnknown},
      {"both empty are no match either", empty_pid, empty_pid, pid, NamespaceMatch::kUnknown},
      {"a difference seen wins", host, both, all, NamespaceMatch::kDifferent},
      {"nothing readable", nothing, nothing, all, NamespaceMatch::kUnknown},
      {"every kind differs", host, Ids(100), all, NamespaceMatch::kDifferent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareNamespaces(c.a, c.b, c.kinds), c.match);
  }
}

}  // namespace
}  // namespace vantrel
