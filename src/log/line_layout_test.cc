/*
 * Compares whole lines and prefixes with expected strings. A fixed zone and a fixed moment keep
 * the date text the same on every machine, and each row goes through the same call, so a
 * difference comes from its header setting, level or message alone.
 */
#include "log/line_layout.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_system.h"

namespace vantrel {
namespace {

class LineLayoutTest : public ::testing::Test {
 protected:
  const testing::FixedZone utc_{0, "UTC"};
  // 2024-03-05 14:07:09 UTC
  const TimePoint when_ = std::chrono::system_clock::from_time_t(1709647629);
};

TEST_F(LineLayoutTest, PrefixInLineFormHasExactlyOneTrailingBlank) {
  // Only blanks at the end are cut: leading blanks and a tab stay, and an empty or all-blank
  // prefix still yields one blank.
  const struct {
    std::string_view in, out;
  } rows[] = {
      {"Vantrel", "Vantrel "}, {"Vantrel   ", "Vantrel "}, {"", " "}, {"   ", " "},
      {" a b ", " a b "},      {"tab\t", "tab\t "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(LinePrefix(r.in), r.out);
  }
}

TEST_F(LineLayoutTest, LinesPerHeaderSettingAndLevel) {
  const struct {
    const char* name;
    // An empty initializer keeps the defaults: date on, prefix before the level, no location. A
    // named field changes that one alone.
    HeaderSetting header;
    LogLevel level;
    std::string_view message;
    std::string_view want;
  } rows[] = {
      {"program's info",
       {},
       LogLevel::kInfo,
       "main: hi",
       "2024/03/05 14:07:09 Vantrel [INFO] main: hi\n"},
      {"debug", {}, LogLevel::kDebug, "d", "2024/03/05 14:07:09 Vantrel [DEBUG] d\n"},
      {"error", {}, LogLevel::kError, "e", "2024/03/05 14:07:09 Vantrel [ERROR] e\n"},
      {"with location",
       {.source_location = true},
       LogLevel::kInfo,
       "m",
       "2024/03/05 14:07:09 /src/x.cc:12: Vantrel [INFO] m\n"},
      {"prefix first",
       {.prefix_before_level = false},
       LogLevel::kInfo,
       "m",
       "Vantrel 2024/03/05 14:07:09 [INFO] m\n"},
      {"no date", {.date_time = false}, LogLevel::kInfo, "m", "Vantrel [INFO] m\n"},
      {"message ending in a newline gets an empty line after it",
       {},
       LogLevel::kInfo,
       "m\n",
       "2024/03/05 14:07:09 Vantrel [INFO] m\n\n"},
      {"several lines carry the header once",
       {},
       LogLevel::kInfo,
       "a\nb",
       "2024/03/05 14:07:09 Vantrel [INFO] a\nb\n"},
      {"empty message", {}, LogLevel::kError, "", "2024/03/05 14:07:09 Vantrel [ERROR] \n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The location is passed in every row, so the rows without `source_location` also show that it
    // is left out unless asked for.
    EXPECT_EQ(FormatLine(r.header, utc_, when_, "/src/x.cc:12", "Vantrel ", r.level, r.message),
              r.want);
  }
}

}  // namespace
}  // namespace vantrel
