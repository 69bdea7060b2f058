// The records the stages take of Args carry each criterion over from its own option: a
// pair mixed up would filter by, or report, the wrong expression.
#include "args/stage_records.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

RegexArg Pattern(std::string_view text) {
  RegexArg re;
  EXPECT_FALSE(re.UnmarshalFlag(text));
  return re;
}

// Every option given, each with a value of its own.
Args EveryOption() {
  Args a;
  a.Fmt = "json";
  a.OutFile = "/tmp/report.json";
  a.ExcludePids = std::vector<int32_t>{100, 200};
  a.MinAge = std::chrono::minutes(90);
  a.MaxAge = std::chrono::seconds(7);
  a.FilterName = Pattern("name");
  a.NoFilterName = Pattern("no-name");
  a.FilterBin = Pattern("bin");
  a.NoFilterBin = Pattern("no-bin");
  a.FilterCmd = Pattern("cmd");
  a.NoFilterCmd = Pattern("no-cmd");
  a.FilterUsr = Pattern("usr");
  a.NoFilterUsr = Pattern("no-usr");
  a.ForceAllowNonRoot = true;
  a.ForceAllowRoot = false;
  a.IncludeConns = true;
  a.Signal = SigArg{15};
  a.Wait = std::chrono::seconds(3);
  a.Reviewed = "/var/tmp/review.json";
  return a;
}

std::string Text(const std::optional<RegexArg>& re) { return re ? re->String() : "(absent)"; }

void ExpectFilters(const Filters& s, const Args& a) {
  EXPECT_EQ(s.ExcludePids, a.ExcludePids);
  EXPECT_EQ(s.MinAge, a.MinAge);
  EXPECT_EQ(s.MaxAge, a.MaxAge);
  EXPECT_EQ(Text(s.FilterName), Text(a.FilterName));
  EXPECT_EQ(Text(s.NoFilterName), Text(a.NoFilterName));
  EXPECT_EQ(Text(s.FilterBin), Text(a.FilterBin));
  EXPECT_EQ(Text(s.NoFilterBin), Text(a.NoFilterBin));
  EXPECT_EQ(Text(s.FilterCmd), Text(a.FilterCmd));
  EXPECT_EQ(Text(s.NoFilterCmd), Text(a.NoFilterCmd));
  EXPECT_EQ(Text(s.FilterUsr), Text(a.FilterUsr));
  EXPECT_EQ(Text(s.NoFilterUsr), Text(a.NoFilterUsr));
  EXPECT_EQ(s.ForceAllowNonRoot, a.ForceAllowNonRoot);
  EXPECT_EQ(s.ForceAllowRoot, a.ForceAllowRoot);
  EXPECT_EQ(s.IncludeConns, a.IncludeConns);
}

TEST(StageRecords, CarryEachOptionFromItsOwnField) {
  // The flags flipped as well, so that a switch taken from another cannot pass by chance.
  Args flipped = EveryOption();
  flipped.ForceAllowNonRoot = false;
  flipped.ForceAllowRoot = true;
  flipped.IncludeConns = false;
  const struct {
    const char* name;
    Args args;
  } runs[] = {{"every option", EveryOption()}, {"switches flipped", flipped}, {"none", Args{}}};
  for (const auto& [name, a] : runs) {
    SCOPED_TRACE(name);
    const ScanFilter filter = ScanFilterOf(a);
    ExpectFilters(filter.filters, a);
    const ReportHeader header = ReportHeaderOf(a);
    ExpectFilters(*header.filters, a);
    // Referred to, not copied: the stages read the very records Args holds.
    EXPECT_EQ(&filter.filters, static_cast<const Filters*>(&a));
    EXPECT_EQ(header.filters, static_cast<const Filters*>(&a));
    EXPECT_EQ(header.given, static_cast<const SelectionOptions*>(&a));
    EXPECT_EQ(header.Signal ? header.Signal->ToNative() : -1, a.Signal ? a.Signal->ToNative() : -1);
    EXPECT_EQ(header.Reviewed, a.Reviewed);
  }
}

// A run that signals keeps the folders its records were read through, for the signal.
TEST(StageRecords, TheScanKeepsFoldersOnlyForARunThatSignals) {
  Args a = EveryOption();
  EXPECT_TRUE(ScanFilterOf(a).keep_folders);
  a.Signal.reset();
  a.Wait.reset();
  EXPECT_FALSE(ScanFilterOf(a).keep_folders);
}

}  // namespace
}  // namespace vantrel
