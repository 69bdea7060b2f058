/*
 * Builds access ACLs byte by byte and checks what ParseAccessAcl makes of them. One table pairs
 * well-formed ACLs with the writers expected from them, the other pairs broken attributes with the
 * exact error text. Both go through the same encoder, which writes whatever tag or version it is
 * given, so a malformed attribute is as easy to make as a good one.
 */
#include "linux/posix_acl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

struct Entry {
  uint16_t tag, perm;
  uint32_t id;
};

// The attribute as the kernel hands it out: version 2, then each entry little-endian.
std::string Attribute(const std::vector<Entry>& entries, uint32_t version = 2) {
  std::string out;
  // Writes the low byte first, whatever the host's order: put(6, 2) appends 06 00.
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                   kOther = 0x20;
constexpr uint16_t kRw = 6, kR = 4, kRwx = 7;
constexpr uint32_t kNone = 0xffffffff;  // the ID of an entry that has none

// Each row differs in what the mask or an entry's own permission does to a grant. In the row whose
// mask is read-only, user 1001, group 50 and the owning group all ask for write and none gets it.
TEST(ParseAccessAcl, WritersAreThoseTheMaskLetsThrough) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    std::vector<uint32_t> users, groups;
    bool owning_group, others;
  } cases[] = {
      {"a minimal ACL: the mode's bits",
       {{kUserObj, kRw, kNone}, {kGroupObj, kR, kNone}, {kOther, kR, kNone}},
       {},
       {},
       false,
       false},
      {"setfacl -m u:bob:rw",
       {{kUserObj, kRw, kNone},
        {kUser, kRw, 1001},
        {kGroupObj, kR, kNone},
        {kMask, kRw, kNone},
        {kOther, kR, kNone}},
       {1001},
       {},
       false,
       false},
      {"a named group and the owning group",
       {{kUserObj, kRwx, kNone},
        {kGroupObj, kRwx, kNone},
        {kGroup, kRwx, 50},
        {kMask, kRwx, kNone},
        {kOther, 0, kNone}},
       {},
       {50},
       true,
       false},
      {"a mask without write masks every grant",
       {{kUserObj, kRw, kNone},
        {kUser, kRw, 1001},
        {kGroupObj, kRw, kNone},
        {kGroup, kRw, 50},
        {kMask, kR, kNone},
        {kOther, kR, kNone}},
       {},
       {},
       false,
       false},
      {"others are not masked",
       {{kUserObj, kRw, kNone}, {kGroupObj, kR, kNone}, {kMask, 0, kNone}, {kOther, kRw, kNone}},
       {},
       {},
       false,
       true},
      {"a named entry without write",
       {{kUserObj, kRw, kNone},
        {kUser, kR, 1001},
        {kGroupObj, kR, kNone},
        {kMask, kRw, kNone},
        {kOther, 0, kNone}},
       {},
       {},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<AclWriters> w = ParseAccessAcl(Attribute(c.entries));
    // Stops here on an error, because the lines below read the value through w.
    ASSERT_TRUE(w.ok()) << w.error().text();
    // Vectors compare element by element, so the order of the IDs counts too, not just which ones
    // are there.
    EXPECT_EQ(w->users, c.users);
    EXPECT_EQ(w->groups, c.groups);
    EXPECT_EQ(w->owning_group, c.owning_group);
    EXPECT_EQ(w->others, c.others);
  }
}

// What is not the kernel's format is an error, never an ACL read as granting less.
TEST(ParseAccessAcl, AnythingElseIsAnError) {
  // A header of 4 bytes and two entries of 8 make 20. Cutting one byte leaves 19, and the 15 after
  // the header are no multiple of 8.
  const std::string good = Attribute({{kUserObj, kRw, kNone}, {kOther, kR, kNone}});
  const struct {
    const char* what;
    std::string attribute;
    std::string error;
  } cases[] = {
      {"empty", "", "ACL of 0 bytes: not whole entries"},
      {"a cut entry", good.substr(0, good.size() - 1), "ACL of 19 bytes: not whole entries"},
      {"another version", Attribute({{kUserObj, kRw, kNone}}, 1), "ACL of an unknown version"},
      {"an unknown tag", Attribute({{kUserObj, kRw, kNone}, {0x40, kRw, 7}}),
       "ACL with an unknown entry tag 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<AclWriters> w = ParseAccessAcl(c.attribute);
    ASSERT_FALSE(w.ok());
    // The whole text is compared, so a change of wording in the parser must be made here as well.
    // The tag is printed in decimal: 0x40 reads as 64.
    EXPECT_EQ(w.error().text(), c.error);
  }
}

}  // namespace
}  // namespace vantrel
