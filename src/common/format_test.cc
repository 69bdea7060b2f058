#include "common/format.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/quote.h"

namespace vantrel {
namespace {

TEST(Format, Placeholders) {
  EXPECT_EQ(Sprintf("PID %d of %s", 42, std::string("x")), "PID 42 of x");
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  EXPECT_EQ(Sprintf("%v", Duration(90'000'000'000)), "1m30s");
  EXPECT_EQ(Sprintf("'%v' ('%#v') %d", SignalNum{15}, SignalNum{15}, SignalNum{15}),
            "'terminated' ('15') 15");
  EXPECT_EQ(Sprintf("%v", SignalNum{0}), "signal 0");
  EXPECT_EQ(Sprintf("%v", FileMode{0640}), "-rw-r-----");
  EXPECT_EQ(Sprintf("100%% %v", true), "100% true");
  EXPECT_EQ(Sprintf("%d %d", uint64_t{18446744073709551615u}, int64_t{-5}),
            "18446744073709551615 -5");
  EXPECT_EQ(Sprintf("%d and %s", 1), "1 and %!s(MISSING)");
}

TEST(FileModeString, Notation) {
  EXPECT_EQ(FileModeString(FileMode{0}), "----------");
  EXPECT_EQ(FileModeString(FileMode{0777}), "-rwxrwxrwx");
  EXPECT_EQ(FileModeString(FileMode{(1u << 23) | 0755}), "urwxr-xr-x");
  EXPECT_EQ(FileModeString(FileMode{(1u << 31) | (1u << 20) | 0700}), "dtrwx------");
  EXPECT_EQ(ToSystemMode(FileMode{(1u << 23) | (1u << 22) | (1u << 20) | 0755}), 07755u);
  EXPECT_EQ(ToSystemMode(FileMode{04755}), 0755u);  // octal 4755 is not set-user-ID here
}

TEST(Error, KindFromErrno) {
  EXPECT_TRUE(Error::FromErrno(EACCES).IsPermission());
  EXPECT_TRUE(Error::FromErrno(EPERM).IsPermission());
  EXPECT_TRUE(Error::FromErrno(ENOENT).IsNotExist());
  EXPECT_TRUE(Error::FromErrno(ESRCH).IsNotExist());
  EXPECT_EQ(Error::FromErrno(EIO).kind(), ErrorKind::kOther);
  EXPECT_EQ(Error::FromErrno(ENOENT, "open x").text(), "open x: No such file or directory");
  ErrorAggregate agg;
  EXPECT_FALSE(agg.ToError());
  agg.Add(Error("a"));
  agg.Add(Error("b"));
  EXPECT_EQ(agg.ToError()->text(), "a\nb");
}

TEST(Quote, QuoteAndUnquote) {
  EXPECT_EQ(QuoteText("foo"), "\"foo\"");
  EXPECT_EQ(QuoteText("a\"b\\c\n\x01\xff caf\xC3\xA9"), "\"a\\\"b\\\\c\\n\\x01\\xff caf\xC3\xA9\"");
  std::string out;
  ASSERT_TRUE(UnquoteText("\"^sleep$\"", &out));
  EXPECT_EQ(out, "^sleep$");
  ASSERT_TRUE(UnquoteText(R"("a\tb\x41\101\u00e9\"")", &out));
  EXPECT_EQ(out, "a\tbAA\xC3\xA9\"");
  for (const char* bad : {"\"", "\"abc", "abc\"", "\"a\"b\"", "\"\\q\"", "\"\\x4\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UnquoteText(bad, &out));
  }
}

}  // namespace
}  // namespace vantrel
