// What reading a reviewed report may cost is bounded by the report's structure, not by its
// size: each bound is taken exactly (read) and one past it (refused), in reports as the
// program writes them, and a report with long command lines reads whole.
//
// The cases read reports of tens of megabytes, so they have a binary and a time limit of
// their own, and each format is a case of its own.
#include <gtest/gtest.h>

#include <string>

#include "common/sha256.h"
#include "linux/system.h"
#include "report/report.h"
#include "report/reviewed_formats.h"
#include "report/reviewed_report.h"
#include "support/report_sample.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using Match = ReviewedProcs::Match;
using TimePoint = std::chrono::system_clock::time_point;

TimePoint At(int64_t s) { return TimePoint(std::chrono::seconds(s)); }

constexpr int64_t kStart = 1'700'000'000;

std::shared_ptr<ProcInfo> Process(int32_t pid, std::string cmd) {
  auto p = testing::SampleProcess();
  p->PID = pid;
  p->Start = At(kStart + pid);
  p->Cmd = std::move(cmd);
  return p;
}

std::string Written(std::string_view fmt, const ProcList& procs) {
  Args args = testing::SampleArgs();
  Result<std::string> r = encodeReport(fmt, ReportHeaderOf(args), procs, HostSystem().LocalZone());
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

// `text` with `insert` put right after the first `after`.
std::string Inserted(std::string text, std::string_view after, std::string_view insert) {
  const size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  if (at != std::string::npos) text.insert(at + after.size(), insert);
  return text;
}

std::string Repeated(std::string_view part, size_t count) {
  std::string out;
  out.reserve(part.size() * count);
  for (size_t i = 0; i < count; ++i) out += part;
  return out;
}

// The formats read as a stream, and what differs between them here.
struct Format {
  std::string_view fmt;
  std::string_view name;
  // A report whose section `where` ("filter" or "process") holds a value nested `levels`
  // deep, counted from the root.
  std::string (*nested)(std::string_view where, int levels);
  // A report of the program's whose process list holds `count` processes with only what the
  // reader needs.
  std::string (*many)(size_t count);
};

std::string NestedJson(std::string_view where, int levels) {
  const std::string report = Written("json", ProcList{Process(10, "x")});
  // root, "filter" / root, "processes", the process
  const size_t above = where == "filter" ? 2 : 3;
  const size_t n = static_cast<size_t>(levels) - above;
  const std::string value = " \"nested\": " + std::string(n, '[') + std::string(n, ']') + ",";
  return Inserted(report, where == "filter" ? "\"filter\": {" : "\"pid\": 10,", value);
}

std::string NestedYaml(std::string_view where, int levels) {
  const std::string report = Written("yml", ProcList{Process(10, "x")});
  // root / root, "Process Info", the process
  const size_t above = where == "filter" ? 1 : 3;
  const size_t n = static_cast<size_t>(levels) - above;
  const std::string value = std::string(n, '[') + std::string(n, ']');
  if (where == "filter") return "Nested: " + value + "\n" + report;
  return Inserted(report, "- Command Line: x\n", "  Nested: " + value + "\n");
}

std::string NestedXml(std::string_view where, int levels) {
  const std::string report = Written("xml", ProcList{Process(10, "x")});
  // <stats> / <stats>, <processes>, <process>
  const size_t above = where == "filter" ? 1 : 3;
  const size_t n = static_cast<size_t>(levels) - above;
  const std::string value = Repeated("<n>", n) + Repeated("</n>", n);
  if (where == "filter") return Inserted(report, "<stats>", value);
  const size_t process = report.find("<process ");
  return Inserted(report, report.substr(process, report.find('>', process) - process + 1), value);
}

std::string ManyJson(size_t count) {
  const std::string entry = "\n    {\"pid\": 7, \"start_time\": \"2023-11-14T22:13:20Z\"},";
  std::string list = Repeated(entry, count);
  list.pop_back();  // the last comma
  return Inserted(Written("json", ProcList{}), "\"processes\": [", list);
}

std::string ManyYaml(size_t count) {
  std::string text = Written("yml", ProcList{});
  const std::string empty = "Process Info: []";
  text.replace(text.find(empty), empty.size(), "Process Info:");
  const std::string entry =
      "\n- Process ID (PID): 7\n  Process Start/Creation Time: 2023-11-14T22:13:20Z";
  return Inserted(text, "Process Info:", Repeated(entry, count));
}

std::string ManyXml(size_t count) {
  const std::string entry = "<process pid=\"7\" startTime=\"2023-11-14T22:13:20Z\"/>";
  return Inserted(Written("xml", ProcList{}), "<processes>", Repeated(entry, count));
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class ReviewedBounds : public ::testing::TestWithParam<Format> {};

TEST_P(ReviewedBounds, NestingDepth) {
  const Format& f = GetParam();
  for (std::string_view where : {"filter", "process"}) {
    SCOPED_TRACE(where);
    Result<ReviewedReport> at = ParseReviewedReport(f.nested(where, reviewed::kMaxDepth));
    ASSERT_TRUE(at.ok()) << at.error().text();
    EXPECT_EQ(at->procs.Find(10, At(kStart + 10)), Match::kListed);
    Result<ReviewedReport> past = ParseReviewedReport(f.nested(where, reviewed::kMaxDepth + 1));
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().text(), std::string(f.name) + ": nested deeper than 64 levels");
  }
}

TEST_P(ReviewedBounds, LengthOfOneValue) {
  testing::ScopedTimeZone tz("UTC");
  const Format& f = GetParam();
  Result<ReviewedReport> at = ParseReviewedReport(
      Written(f.fmt, ProcList{Process(10, std::string(reviewed::kMaxValueBytes, 'a'))}));
  ASSERT_TRUE(at.ok()) << at.error().text();
  EXPECT_EQ(at->procs.Find(10, At(kStart + 10)), Match::kListed);
  Result<ReviewedReport> past = ParseReviewedReport(
      Written(f.fmt, ProcList{Process(10, std::string(reviewed::kMaxValueBytes + 1, 'a'))}));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), std::string(f.name) + ": a value longer than 40 MiB");
}

// A value far past the bound stops the reading a little past the bound, with the same
// error, before the parser has taken it in.
TEST_P(ReviewedBounds, ReadingStopsWithinAValueFarTooLong) {
  const Format& f = GetParam();
  std::string text = f.many(1);
  const std::string_view start = f.fmt == "json"  ? "\"filter\": {\"x\": \""
                                 : f.fmt == "yml" ? "Filter Parameters:\n  X: \""
                                                  : "<stats><x a=\"";
  const std::string_view after = f.fmt == "json"  ? "\"filter\": {"
                                 : f.fmt == "yml" ? "Filter Parameters:\n"
                                                  : "<stats>";
  text = Inserted(text, after,
                  std::string(start.substr(after.size())) +
                      std::string(reviewed::kMaxValueBytes + 2 * reviewed::kMaxGapBytes, 'a'));
  Result<ReviewedReport> r = ParseReviewedReport(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), std::string(f.name) + ": a value longer than 40 MiB");
}

// The longest value the program itself writes, a command line at the kernel's cap whose
// every byte takes the longest escape of the format, reads back.
TEST_P(ReviewedBounds, TheLongestValueTheProgramWritesReadsBack) {
  testing::ScopedTimeZone tz("UTC");
  const Format& f = GetParam();
  // The longest form each format writes for one byte: \u0001, \ufffd, &amp;.
  const char byte = f.fmt == "json" ? '\x01' : f.fmt == "yml" ? '\xff' : '&';
  const size_t escaped = f.fmt == "xml" ? 5 : 6;
  const std::string text =
      Written(f.fmt, ProcList{Process(10, std::string(reviewed::kLongestCommandLine, byte))});
  EXPECT_GT(text.size(), escaped * reviewed::kLongestCommandLine);
  Result<ReviewedReport> r = ParseReviewedReport(text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->procs.Find(10, At(kStart + 10)), Match::kListed);
}

TEST_P(ReviewedBounds, NumberOfProcesses) {
  const Format& f = GetParam();
  Result<ReviewedReport> at = ParseReviewedReport(f.many(reviewed::kMaxProcesses));
  ASSERT_TRUE(at.ok()) << at.error().text();
  EXPECT_EQ(at->procs.size(), reviewed::kMaxProcesses);
  EXPECT_EQ(at->procs.Find(7, At(1'700'000'000)), Match::kListed);
  Result<ReviewedReport> past = ParseReviewedReport(f.many(reviewed::kMaxProcesses + 1));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), std::string(f.name) + ": more than 1048576 processes");
}

// Long command lines of a user's own processes (twenty of 2 MB, a 40 MB report) cannot keep
// the user's review from being read: the file is read in pieces, and what is read is hashed.
TEST_P(ReviewedBounds, ALargeReportFileReadsWhole) {
  testing::TestDir dir;
  testing::ScopedTimeZone tz("UTC");
  const Format& f = GetParam();
  ProcList procs;
  for (int32_t pid = 100; pid < 120; ++pid) {
    procs.push_back(Process(pid, std::string(2'000'000, static_cast<char>('a' + pid % 26))));
  }
  const std::string text = Written(f.fmt, procs);
  ASSERT_GT(text.size(), 40'000'000u);
  const std::string path = dir.Write("review", text);
  static const AccountDb accounts(
      AccountDbOptions{"/nonexistent/passwd", "/nonexistent/group", 0, "nobody", "/home/nobody"});
  Result<ReviewedReport> r = ReadReviewedReport(path, accounts, HostSystem());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->format, f.name);
  EXPECT_EQ(r->procs.size(), 20u);
  EXPECT_EQ(r->procs.Find(119, At(kStart + 119)), Match::kListed);
  EXPECT_EQ(r->sha256, Sha256::HexOf(text));
}

INSTANTIATE_TEST_SUITE_P(Streamed, ReviewedBounds,
                         ::testing::Values(Format{"json", "JSON", NestedJson, ManyJson},
                                           Format{"yml", "YAML", NestedYaml, ManyYaml},
                                           Format{"xml", "XML", NestedXml, ManyXml}),
                         [](const auto& p) { return std::string(p.param.name); });

// TOML is read into a tree, so its file has a size bound, whose message says what to do.
TEST(ReviewedTomlBound, SizeOfTheFile) {
  testing::ScopedTimeZone tz("UTC");
  auto with_command = [](size_t length) {
    return Written("toml", ProcList{Process(10, std::string(length, 'a'))});
  };
  const size_t rest = with_command(0).size();
  const std::string at = with_command(reviewed::kMaxTomlBytes - rest);
  ASSERT_EQ(at.size(), reviewed::kMaxTomlBytes);
  Result<ReviewedReport> r = ParseReviewedReport(at);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->procs.Find(10, At(kStart + 10)), Match::kListed);
  Result<ReviewedReport> past =
      ParseReviewedReport(with_command(reviewed::kMaxTomlBytes - rest + 1));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(),
            "TOML: larger than 1 MiB, the most read in this format; review in JSON, YAML or XML "
            "for larger reports");
}

}  // namespace
}  // namespace vantrel
