#include "args/sig_arg.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(SigArg, NumbersAndNames) {
  // clang-format off
  const struct {
    std::string text;
    int64_t value;
  } cases[] = {
      // Numbers are decimal whatever their leading zeros, any value, never looked up.
      {"15", 15}, {"+15", 15}, {"015", 15}, {"-9", -9}, {"0", 0}, {"64", 64},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
      // Names in any case, with or without one "SIG" prefix; aliases share a number.
      {"TERM", 15}, {"term", 15}, {"SIGTERM", 15}, {"sigterm", 15}, {"SigTerm", 15},
      {"SIGCLD", 17}, {"CLD", 17}, {"CHLD", 17}, {"IOT", 6}, {"ABRT", 6}, {"POLL", 29},
      {"IO", 29}, {"UNUSED", 31}, {"SYS", 31}, {"KILL", 9}, {"sighup", 1}, {"XFSZ", 25},
      {"STKFLT", 16}, {"usr2", 12},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SigArg sig;
    MaybeError e = sig.UnmarshalFlag(c.text);
    ASSERT_FALSE(e) << e->text();
    EXPECT_EQ(sig.ToNative(), c.value);
  }
}

TEST(SigArg, FailuresQuoteTheTextAsGiven) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"foo", R"(signal number: parsing "foo": invalid syntax)"},
      {"SIG", R"(signal number: parsing "SIG": invalid syntax)"},  // nothing left after the prefix
      {"SIGSIGTERM", R"(signal number: parsing "SIGSIGTERM": invalid syntax)"},  // prefix goes once
      {" TERM", R"(signal number: parsing " TERM": invalid syntax)"},
      {"TERM ", R"(signal number: parsing "TERM ": invalid syntax)"},
      {"0x0f", R"(signal number: parsing "0x0f": invalid syntax)"},
      {"RTMIN", R"(signal number: parsing "RTMIN": invalid syntax)"},
      {"SIGRTMIN+1", R"(signal number: parsing "SIGRTMIN+1": invalid syntax)"},
      {"", R"(signal number: parsing "": invalid syntax)"},
      {"-", R"(signal number: parsing "-": invalid syntax)"},
      {"1.5", R"(signal number: parsing "1.5": invalid syntax)"},
      {"tab\there", R"(signal number: parsing "tab\there": invalid syntax)"},
      {"12345678901234567890",
       R"(signal number: parsing "12345678901234567890": value out of range)"},
      {"-9223372036854775809",
       R"(signal number: parsing "-9223372036854775809": value out of range)"},
      // Characters that are not printable are escaped: C1 controls, invisible ones.
      {"KILL\u009b2J", R"(signal number: parsing "KILL\u009b2J": invalid syntax)"},
      {"TE\u200bRM", R"(signal number: parsing "TE\u200bRM": invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SigArg sig{7};
    MaybeError e = sig.UnmarshalFlag(c.text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), c.error);
    EXPECT_EQ(sig.ToNative(), 7);  // a failed parse leaves the value alone
  }
}

TEST(SigArg, DescriptionAsTextForm) {
  EXPECT_EQ(MarshalFlag(SigArg{15}), "terminated");
  EXPECT_EQ(MarshalFlag(SigArg{1}), "hangup");
  EXPECT_EQ(MarshalFlag(SigArg{31}), "bad system call");
  EXPECT_EQ(MarshalFlag(SigArg{0}), "signal 0");
  EXPECT_EQ(MarshalFlag(SigArg{32}), "signal 32");
  EXPECT_EQ(MarshalFlag(SigArg{64}), "signal 64");
  EXPECT_EQ(MarshalFlag(SigArg{-1}), "signal -1");
  EXPECT_EQ(MarshalFlag(std::nullopt), "");
  // The text form is a description and does not parse back.
  SigArg back;
  EXPECT_TRUE(back.UnmarshalFlag(MarshalFlag(SigArg{15})));
}

}  // namespace
}  // namespace vantrel
