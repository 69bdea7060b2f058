/*
 * Checks the way from the ten build strings to the record and on to its printed text. Most tests
 * fill a map, by hand or through `Strings::Raw`, pass it to `VersionFrom` and compare fields or
 * rendered text with a table row, so they do not depend on how the test binary was built. The last
 * test is the exception: it calls `Version` and holds the strings compiled into this binary to the
 * form that the rest of the code expects. The tests share no state and can run in any order.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include "version/build_strings.h"

namespace vantrel {
namespace {

// Forty hex digits, the length the last test requires of a real hash. It holds letters, so it is
// not a purely numeric identifier, whereas the short form "0123456" used below is.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// The ten build strings; unnamed ones are empty.
struct Strings {
  // The order matters: many rows fill these by position. It is the order of `kBuildStringKeys`, so
  // a field inserted in the middle would silently shift the values of those rows.
  std::string source_control, tag, hash, short_hash, post_tag_commits, dirty, time, user, sudo_user,
      host;

  // Writes all ten keys, the empty ones too. `VersionFrom` fills in missing keys, so only a
  // complete map can be compared directly with the record's `Raw()`.
  std::map<std::string, std::string> Raw() const {
    return {{"sourceControl", source_control},
            {"tag", tag},
            {"hash", hash},
            {"shortHash", short_hash},
            {"postTagCommits", post_tag_commits},
            {"dirty", dirty},
            {"time", time},
            {"user", user},
            {"sudoUser", sudo_user},
            {"host", host}};
  }
};

// The defaults describe a clean build with no version numbers and no error, so a row names only
// what differs. Designated initialisers must follow the order of declaration, which fixes where a
// new field can go in the rows.
struct VersionCase {
  const char* name;
  Strings in;
  const char* short_text;
  const char* error = nullptr;  // nullptr: no error
  uint64_t major = 0, minor = 0, patch = 0;
  const char* pre = "";
  const char* build = "";
  bool dirty = false;
  uint64_t post_tag_commits = 0;
};

// Covers how the strings combine into the short text and which reading error survives. An error is
// dropped when the short text is a valid version, and a readable time clears the error of the
// count. So " 3" as the count is reported with the source control "git" alone, but not with the
// tag v0.1.3, nor with the time 1709647629.
TEST(Version, ShortTextNumbersAndError) {
  // Some rows sit on a limit. The count 9223372036854775808 is 2^63, one more than a signed 64-bit
  // reading holds. Version numbers are unsigned: 18446744073709551615 still fits as the minor
  // number, while one more as the major number reads as 0. The short hash 0123456 makes
  // v0.1.3-0123456+2 invalid because of its leading zero, so the numbers stay 0, yet there is no
  // error, as the count itself was readable.
  const VersionCase cases[] = {
      {.name = "all empty", .in = {}, .short_text = "-"},
      {.name = "source control only", .in = {.source_control = "git"}, .short_text = "git-"},
      {.name = "tag, clean",
       .in = {"git", "v0.1.3", kHash, "abc1234", "0", "0", "1709647629", "ci", "", "builder"},
       .short_text = "v0.1.3",
       .minor = 1,
       .patch = 3},
      {.name = "commits after the tag",
       .in = {"git", "v0.1.3", kHash, "abc1234", "2", "0"},
       .short_text = "v0.1.3-abc1234+2",
       .minor = 1,
       .patch = 3,
       .pre = "abc1234",
       .build = "2",
       .post_tag_commits = 2},
      {.name = "commits after the tag, dirty",
       .in = {"git", "v0.1.3", kHash, "abc1234", "2", "1"},
       .short_text = "v0.1.3-abc1234+2.dirty",
       .minor = 1,
       .patch = 3,
       .pre = "abc1234",
       .build = "2.dirty",
       .dirty = true,
       .post_tag_commits = 2},
      {.name = "no commits after the tag, dirty",
       .in = {"git", "v0.1.3", kHash, "abc1234", "0", "1"},
       .short_text = "v0.1.3+0.dirty",
       .minor = 1,
       .patch = 3,
       .build = "0.dirty",
       .dirty = true},
      {.name = "no tag",
       .in = {"git", "", kHash, "0123456", "0", "0", "1709647629"},
       .short_text = "git-0123456789abcdef0123456789abcdef01234567",
       .pre = kHash},
      {.name = "no tag, dirty",
       .in = {"git", "", kHash, "0123456", "0", "1"},
       .short_text = "git-0123456789abcdef0123456789abcdef01234567+0.dirty",
       .pre = kHash,
       .build = "0.dirty",
       .dirty = true},
      {.name = "dirty 'true' is clean",
       .in = {.tag = "v1.0.0", .dirty = "true"},
       .short_text = "v1.0.0",
       .major = 1},
      {.name = "dirty 'yes' is clean",
       .in = {.tag = "v1.0.0", .dirty = "yes"},
       .short_text = "v1.0.0",
       .major = 1},
      {.name = "dirty 'TRUE' is clean",
       .in = {.tag = "v1.0.0", .dirty = "TRUE"},
       .short_text = "v1.0.0",
       .major = 1},
      {.name = "dirty ' 1' is clean",
       .in = {.tag = "v1.0.0", .dirty = " 1"},
       .short_text = "v1.0.0",
       .major = 1},
      {.name = "blank post-tag count, tag: the short text is a version, no error",
       .in = {.tag = "v0.1.3", .short_hash = "abc1234", .post_tag_commits = " 3"},
       .short_text = "v0.1.3",
       .minor = 1,
       .patch = 3},
      {.name = "blank post-tag count, no tag, no time: its error",
       .in = {.source_control = "git", .hash = kHash, .post_tag_commits = " 3"},
       .short_text = "git-0123456789abcdef0123456789abcdef01234567",
       .error = "parseInt: parsing \" 3\": invalid syntax",
       .pre = kHash},
      {.name = "blank post-tag count, no tag, blank time: its error stays",
       .in = {.source_control = "git", .post_tag_commits = "3 ", .time = " \t\n"},
       .short_text = "git-",
       .error = "parseInt: parsing \"3 \": invalid syntax"},
      {.name = "unicode blanks count as blank",
       .in = {.source_control = "git", .post_tag_commits = "x", .time = "\xC2\xA0\xE2\x80\x83"},
       .short_text = "git-",
       .error = "parseInt: parsing \"x\": invalid syntax"},
      {.name = "a readable build time clears the post-tag error",
       .in = {.source_control = "git", .post_tag_commits = " 3", .time = "1709647629"},
       .short_text = "git-"},
      {.name = "unreadable build time, tag: no error",
       .in = {.tag = "v1.0.0", .time = "yesterday"},
       .short_text = "v1.0.0",
       .major = 1},
      {.name = "unreadable build time, no tag: its error",
       .in = {.source_control = "git", .time = "yesterday"},
       .short_text = "git-",
       .error = "parseInt: parsing \"yesterday\": invalid syntax"},
      {.name = "the build-time error replaces the post-tag error",
       .in = {.post_tag_commits = "many", .time = "12:00"},
       .short_text = "-",
       .error = "parseInt: parsing \"12:00\": invalid syntax"},
      {.name = "signs, and bare signs",
       .in = {.tag = "v2.0.0", .short_hash = "abc1234", .post_tag_commits = "+4", .time = "-"},
       .short_text = "v2.0.0-abc1234+4",
       .major = 2,
       .pre = "abc1234",
       .build = "4",
       .post_tag_commits = 4},
      {.name = "a count beyond 64 bits",
       .in = {.post_tag_commits = "9223372036854775808"},
       .short_text = "-",
       .error = "parseInt: parsing \"9223372036854775808\": value out of range"},
      {.name = "a negative count",
       .in = {.post_tag_commits = "-2"},
       .short_text = "-",
       .error = "parseInt: parsing \"-2\": value out of range"},
      {.name = "control characters are escaped in the error",
       .in = {.time = "1\"\\\x01"},
       .short_text = "-",
       .error = "parseInt: parsing \"1\\\"\\\\\\x01\": invalid syntax"},
      {.name = "tag without v",
       .in = {.tag = "1.2.3", .post_tag_commits = "0"},
       .short_text = "1.2.3"},
      {.name = "tag with its own pre-release",
       .in = {.tag = "v1.0.0-rc1", .short_hash = "abc1234", .post_tag_commits = "3"},
       .short_text = "v1.0.0-rc1-abc1234+3",
       .major = 1,
       .pre = "abc1234",
       .build = "3",
       .post_tag_commits = 3},
      {.name = "numeric abbreviated commit with a leading zero",
       .in = {.tag = "v0.1.3", .short_hash = "0123456", .post_tag_commits = "2"},
       .short_text = "v0.1.3-0123456+2",
       .pre = "0123456",
       .build = "2",
       .post_tag_commits = 2},
      {.name = "shorthand tag",
       .in = {.tag = "v4.7"},
       .short_text = "v4.7",
       .major = 4,
       .minor = 7},
      {.name = "shorthand tag followed by more",
       .in = {.tag = "v4", .short_hash = "abc1234", .post_tag_commits = "1"},
       .short_text = "v4-abc1234+1",
       .pre = "abc1234",
       .build = "1",
       .post_tag_commits = 1},
      {.name = "a version number beyond 64 bits reads as 0",
       .in = {.tag = "v18446744073709551616.18446744073709551615.7"},
       .short_text = "v18446744073709551616.18446744073709551615.7",
       .minor = 18446744073709551615u,
       .patch = 7},
  };
  for (const VersionCase& c : cases) {
    // Names the row in any failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    VersionResult r = VersionFrom(c.in.Raw());
    // Must stop the test here, because the next line dereferences the pointer.
    ASSERT_NE(r.info, nullptr);
    // Refers into the record owned by `r`, which has to outlive it.
    const BuildInfo& b = *r.info;
    EXPECT_TRUE(b.IsDefined());
    EXPECT_EQ(b.Short(), c.short_text);
    // The error is compared as an optional, so a missing error and a wrong text both fail.
    if (c.error) {
      EXPECT_EQ(r.error, std::optional<std::string>(c.error));
    } else {
      EXPECT_EQ(r.error, std::nullopt);
    }
    EXPECT_EQ(b.Major, c.major);
    EXPECT_EQ(b.Minor, c.minor);
    EXPECT_EQ(b.Patch, c.patch);
    // This is the part that `VersionFrom` appended, not what a parser would find: the tag
    // v1.0.0-rc1 with three commits after it gives "abc1234", without "rc1".
    EXPECT_EQ(b.Pre, c.pre);
    EXPECT_EQ(b.Build, c.build);
    EXPECT_EQ(b.Dirty, c.dirty);
    EXPECT_EQ(b.PostTagCommits, c.post_tag_commits);
    // The record keeps the strings as given, so a count that could not be read is still found here
    // in its original spelling.
    EXPECT_EQ(b.Raw(), c.in.Raw());
  }
}

// The blanks around " ci " must survive: white space is only examined for the count and the time,
// and even there the raw string is not trimmed.
TEST(Version, CopiesTheStringsUnchanged) {
  Strings in{"hg", "v1.0.0", kHash, "abc1234", "0", "0", "", " ci ", "root", "host-1.example"};
  // Keeps only the record; the shared pointer holds it alive after the temporary result is gone.
  auto b = VersionFrom(in.Raw()).info;
  EXPECT_EQ(b->SourceControl, "hg");
  EXPECT_EQ(b->TagVersion, "v1.0.0");
  EXPECT_EQ(b->CommitHash, kHash);
  EXPECT_EQ(b->CommitId, "abc1234");
  EXPECT_EQ(b->BuildUser, " ci ");
  EXPECT_EQ(b->RealBuildUser, "root");
  EXPECT_EQ(b->BuildHost, "host-1.example");
}

// One known and one unknown key go in. The nine missing keys must appear as empty strings and
// "extra" must be dropped.
TEST(Version, RawHoldsExactlyTheTenKeys) {
  auto b = VersionFrom({{"tag", "v1.0.0"}, {"extra", "x"}}).info;
  // The size together with the lookups below proves the exact set: ten entries, and each of the
  // ten keys among them.
  ASSERT_EQ(b->Raw().size(), kBuildStringKeys.size());
  for (std::string_view key : kBuildStringKeys) {
    SCOPED_TRACE(key);
    // Uses `find` so that a missing key fails with its name in the trace instead of throwing from
    // `at`.
    auto it = b->Raw().find(std::string(key));
    ASSERT_NE(it, b->Raw().end());
    EXPECT_EQ(it->second, key == "tag" ? "v1.0.0" : "");
  }
  EXPECT_EQ(b->Short(), "v1.0.0");
}

// Goes through the reading and the rendering together. 951782400 is day 11016, the last day of a
// 400-year cycle counted from March, so it reaches the last leap-day correction in
// `CivilFromDays`. -1 needs the remainder moved into the previous day. -62135596801 is one second
// before the zero time and falls in year 0, printed as 0000 without a sign. Year 10000 shows that
// four digits are a minimum, not a limit.
TEST(Version, BuildTime) {
  struct Case {
    const char* time;
    const char* text;
  } cases[] = {
      {"", "0001-01-01 00:00:00 +0000 UTC"},
      {"never", "0001-01-01 00:00:00 +0000 UTC"},
      {"0", "1970-01-01 00:00:00 +0000 UTC"},
      {"-1", "1969-12-31 23:59:59 +0000 UTC"},
      {"1709647629", "2024-03-05 14:07:09 +0000 UTC"},
      {"951782400", "2000-02-29 00:00:00 +0000 UTC"},
      {"253402300799", "9999-12-31 23:59:59 +0000 UTC"},
      {"253402300800", "10000-01-01 00:00:00 +0000 UTC"},
      {"-62135596801", "0000-12-31 23:59:59 +0000 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    // Only the time is given. For "never" the result also carries an error, which is not looked at
    // here; what counts is that the field stays at the zero time.
    auto b = VersionFrom({{"time", c.time}}).info;
    EXPECT_EQ(BuildTimeText(b->BuildTime), c.text);
  }
  EXPECT_EQ(VersionFrom({}).info->BuildTime, kZeroBuildTime);
  // The extremes of the reading must not break the rendering.
  for (const char* t : {"9223372036854775807", "-9223372036854775808"}) {
    SCOPED_TRACE(t);
    // These are the largest and smallest signed 64-bit values. The smallest is readable only
    // because `ParseInt` allows a negative number a magnitude of 2^63, one more than a positive
    // one.
    VersionResult r = VersionFrom({{"time", t}});
    // The short text is just "-", which is no version and so hides nothing: no error means that
    // the number was really read.
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_NE(r.info->BuildTime, kZeroBuildTime);
    // Checks the ending alone. It comes last, so it would be missing if the twelve-digit years
    // overran the buffer and the text were cut.
    EXPECT_TRUE(BuildTimeText(r.info->BuildTime).ends_with(" +0000 UTC"));
  }
}

// Two user lines appear only when the sudo user is set and differs from the build user. With
// "root" for both, one plain line is left. An empty build user does not suppress its line; the
// text after the colon is just empty.
TEST(Version, MetaBuildUsers) {
  struct Case {
    const char* user;
    const char* sudo_user;
    const char* users;  // the user lines of Meta
  } cases[] = {
      {"root", "alice", "Real Build User: alice\nSudo Build User: root\n"},
      {"root", "root", "Build User: root\n"},
      {"ci", "", "Build User: ci\n"},
      {"", "", "Build User: \n"},
      {"", "alice", "Real Build User: alice\nSudo Build User: \n"},
  };
  for (const auto& c : cases) {
    // The first operand is made a `std::string` because two C strings cannot be joined with `+`.
    SCOPED_TRACE(std::string(c.user) + "/" + c.sudo_user);
    // No time is passed, so the expected text below ends with the zero time and the host, the same
    // for every row.
    auto b = VersionFrom({{"user", c.user}, {"sudoUser", c.sudo_user}, {"host", "h1"}}).info;
    EXPECT_EQ(b->Meta(),
              std::string(c.users) + "Build Time: 0001-01-01 00:00:00 +0000 UTC\nBuild Host: h1\n");
  }
}

// Compares the whole text, so that order, blank lines and the final newline are fixed as well. The
// choice of lines depends on the tag and the count: without a tag the number block is left out and
// commits are counted from the short hash, while the hash line shows the full one. A tag with no
// commits after it prints no hash line at all.
TEST(Version, DetailTexts) {
  struct Case {
    const char* name;
    Strings in;
    const char* detail;
  } cases[] = {
      {"all empty",
       {},
       "-\n"
       "\n"
       "====\n"
       "Source Control: \n"
       "Version: (Unversioned)\n"
       "Commit Hash: \n"
       "# of Commits Since : 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Build User: \n"
       "Build Time: 0001-01-01 00:00:00 +0000 UTC\n"
       "Build Host: \n"},
      {"tag, clean, built through sudo",
       {"git", "v0.1.3", kHash, "abc1234", "0", "0", "1709647629", "root", "alice", "b1"},
       "v0.1.3\n"
       "\n"
       "====\n"
       "Source Control: git\n"
       "Version: v0.1.3\n"
       "# of Commits Since v0.1.3: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Major: 0\n"
       "Minor: 1\n"
       "Patch: 3\n"
       "====\n"
       "Real Build User: alice\n"
       "Sudo Build User: root\n"
       "Build Time: 2024-03-05 14:07:09 +0000 UTC\n"
       "Build Host: b1\n"},
      {"commits after the tag, dirty",
       {"git", "v0.1.3", kHash, "abc1234", "2", "1", "1709647629", "ci", "", "b1"},
       "v0.1.3-abc1234+2.dirty\n"
       "\n"
       "====\n"
       "Source Control: git\n"
       "Version Base: v0.1.3\n"
       "Commit Hash: 0123456789abcdef0123456789abcdef01234567\n"
       "# of Commits Since v0.1.3: 2\n"
       "Uncommitted/Unstaged Changes: yes (dirty/monkeypatched build)\n"
       "====\n"
       "Major: 0\n"
       "Minor: 1\n"
       "Patch: 3\n"
       "====\n"
       "Build User: ci\n"
       "Build Time: 2024-03-05 14:07:09 +0000 UTC\n"
       "Build Host: b1\n"},
      {"no tag",
       {"git", "", kHash, "0123456", "0", "0", "1709647629", "ci", "ci", "b1"},
       "git-0123456789abcdef0123456789abcdef01234567\n"
       "\n"
       "====\n"
       "Source Control: git\n"
       "Version: (Unversioned)\n"
       "Commit Hash: 0123456789abcdef0123456789abcdef01234567\n"
       "# of Commits Since 0123456: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Build User: ci\n"
       "Build Time: 2024-03-05 14:07:09 +0000 UTC\n"
       "Build Host: b1\n"},
      {"tag without v prints zero numbers",
       {"git", "1.2.3", kHash, "abc1234", "0", "0", "", "ci", "", "b1"},
       "1.2.3\n"
       "\n"
       "====\n"
       "Source Control: git\n"
       "Version: 1.2.3\n"
       "# of Commits Since 1.2.3: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Major: 0\n"
       "Minor: 0\n"
       "Patch: 0\n"
       "====\n"
       "Build User: ci\n"
       "Build Time: 0001-01-01 00:00:00 +0000 UTC\n"
       "Build Host: b1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The errors are not compared here, only the text of the record.
    EXPECT_EQ(VersionFrom(c.in.Raw()).info->Detail(), c.detail);
  }
}

// Accepts lower-case digits only. An empty string passes too, so the caller has to check the
// length separately.
bool IsHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The strings the build compiled in: what the build system must have produced, whatever
// the state of the tree it was configured in.
TEST(Version, CompiledStrings) {
  VersionResult r = Version();
  ASSERT_NE(r.info, nullptr);
  const BuildInfo& b = *r.info;
  EXPECT_TRUE(b.IsDefined());
  // Equality also means that the compiled map has exactly the ten known keys, because
  // `VersionFrom` would add a missing one and drop an unknown one.
  EXPECT_EQ(b.Raw(), CompiledBuildStrings());
  // Stands outside the branch below, so the source control must be named even when there is no
  // commit identity.
  EXPECT_EQ(b.SourceControl, "git");
  // Without a tag the short text is no version and cannot hide an error, so the time string has to
  // be readable.
  EXPECT_EQ(r.error, std::nullopt);
  // The zero time would mean that the string was blank or unreadable.
  EXPECT_NE(b.BuildTime, kZeroBuildTime);
  EXPECT_FALSE(b.BuildHost.empty());

  const std::string& hash = b.Raw().at("hash");
  const std::string& short_hash = b.Raw().at("shortHash");
  // The hash decides which form the other strings must have: either all the commit strings checked
  // here are empty, or each is filled in.
  if (hash.empty()) {
    // Not built from a checkout: no commit identity at all.
    EXPECT_EQ(short_hash, "");
    EXPECT_EQ(b.Raw().at("tag"), "");
    EXPECT_EQ(b.Raw().at("dirty"), "");
  } else {
    // Needed beside `IsHex`, which says nothing about length.
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_TRUE(IsHex(hash)) << hash;
    EXPECT_GE(short_hash.size(), 7u);
    EXPECT_TRUE(hash.starts_with(short_hash)) << short_hash;
    const std::string& dirty = b.Raw().at("dirty");
    // `VersionFrom` treats anything but "1" as clean without reporting an error, so another
    // spelling would go unnoticed if it were not checked here.
    EXPECT_TRUE(dirty == "0" || dirty == "1") << dirty;
    // An empty count would read as 0 commits, again without an error, so its presence is checked
    // on the raw string.
    EXPECT_FALSE(b.Raw().at("postTagCommits").empty());
  }
}

}  // namespace
}  // namespace vantrel
