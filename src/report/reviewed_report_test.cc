// Reading reviewed reports: every format the program writes, read back by content; the
// matching of PID and creation time; and files that are no report, which must end in an
// error that says what and where, never in a crash or a hang.
#include "report/reviewed_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "common/sha256.h"
#include "linux/system.h"
#include "report/report.h"
#include "report/reviewed_formats.h"
#include "support/fake_system.h"
#include "support/link_swap_system.h"
#include "support/posix_acl.h"
#include "support/report_sample.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using Match = ReviewedProcs::Match;
using std::chrono::seconds;
using testing::TestDir;
using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kFormats[] = {"json", "cjson", "xml", "cxml", "yml", "toml"};

std::string_view FormatName(std::string_view fmt) {
  if (fmt.ends_with("json")) return "JSON";
  if (fmt.ends_with("xml")) return "XML";
  return fmt == "yml" ? "YAML" : "TOML";
}

TimePoint At(int64_t s) { return TimePoint(seconds(s)); }

std::shared_ptr<ProcInfo> Process(int32_t pid, std::optional<TimePoint> start) {
  auto p = testing::SampleProcess();
  p->PID = pid;
  p->Start = start;
  return p;
}

// A report as the program writes it: a filter section with everything the reader passes
// over (excluded PIDs, expressions, a reviewed path of its own, and with `selectors` the
// selection options, their texts made to look like the report's own keys and lists), three
// processes (one without a creation time) and the PIDs left after a wait.
std::string Written(std::string_view fmt, const std::optional<ProcList>& procs,
                    bool selectors = false) {
  Args args = testing::EdgeArgs();
  args.Signal = SigArg{15};
  args.Reviewed = "/var/tmp/earlier review.json";
  if (selectors) {
    const std::vector<std::string> texts = {"pts/3",
                                            "Process Info: []",
                                            "]}, \"processes\": [",
                                            "<processes><process pid=\"9\">",
                                            "\n[[Process]]\nPID = 9",
                                            "- pid: 9\n"};
    args.Parent = args.Tree = args.Pgroup = args.Session = std::vector<int32_t>{0, 9};
    args.Terminal = args.Uid = args.Ruid = args.Gid = args.Unit = args.Pidfile = texts;
    args.State = args.NsList = texts[1];
    args.Cgroup = testing::SampleRegex("processes|Process");
    args.Ns = 9;
    args.Newest = args.Oldest = true;
  }
  const std::vector<int32_t> remaining = {10};
  Result<std::string> r =
      encodeReport(fmt, ReportHeaderOf(args), procs, HostSystem().LocalZone(), &remaining);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

Result<ReviewedReport> Parse(std::string_view text) { return ParseReviewedReport(text); }

// Every format, with and without the selection options in the filter section.
std::vector<std::pair<std::string_view, bool>> Cases() {
  std::vector<std::pair<std::string_view, bool>> cases;
  for (std::string_view fmt : kFormats) {
    for (bool selectors : {false, true}) cases.emplace_back(fmt, selectors);
  }
  return cases;
}

TEST(ReviewedReport, ReadsEveryFormatTheProgramWrites) {
  // A zone with a half-hour offset, so that reading the offset wrong shows.
  testing::ScopedTimeZone tz("Asia/Kolkata");
  const ProcList procs = {Process(10, At(1'700'000'000)), Process(20, At(1'700'000'100)),
                          Process(30, std::nullopt)};
  for (const auto& [fmt, selectors] : Cases()) {
    SCOPED_TRACE(::testing::Message() << fmt << (selectors ? " with selectors" : ""));
    Result<ReviewedReport> r = Parse(Written(fmt, procs, selectors));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->format, FormatName(fmt));
    const ReviewedProcs& listed = r->procs;
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.Find(10, At(1'700'000'000)), Match::kListed);
    // To the second, as the report shows it.
    EXPECT_EQ(listed.Find(20, At(1'700'000'100) + std::chrono::milliseconds(999)), Match::kListed);
    EXPECT_EQ(listed.Find(20, At(1'700'000'101)), Match::kOtherStart);
    EXPECT_EQ(listed.Find(10, At(1'700'000'100)), Match::kOtherStart);  // the PID reused
    EXPECT_EQ(listed.Find(10, std::nullopt), Match::kOtherStart);
    // Listed without a creation time: nothing can be matched to it.
    EXPECT_EQ(listed.Find(30, At(1'700'000'000)), Match::kOtherStart);
    EXPECT_EQ(listed.Find(40, At(1'700'000'000)), Match::kNotListed);
  }
}

TEST(ReviewedReport, AnEmptyListSelectsNothing) {
  for (const std::optional<ProcList>& procs : {std::optional<ProcList>(), {ProcList{}}}) {
    for (std::string_view fmt : kFormats) {
      SCOPED_TRACE(fmt);
      Result<ReviewedReport> r = Parse(Written(fmt, procs));
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->procs.size(), 0u);
      EXPECT_EQ(r->procs.Find(10, At(1'700'000'000)), Match::kNotListed);
    }
  }
}

// Other writers of the same document: another layout, key order, comments and a byte order
// mark change nothing.
TEST(ReviewedReport, ReadsTheDocumentNotTheLayout) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"JSON in another order and layout",
       "\xEF\xBB\xBF\n {\"processes\" : [ {\"start_time\":\"2023-11-14T22:13:20.75Z\", \"x\":[[]],"
       "\"pid\":7} ], \"more\": {}, \"filter\": {\"sig\": null}}"},
      {"XML with a declaration and a comment",
       "<?xml version=\"1.0\"?>\n<!-- reviewed -->\n<stats><processes><process pid=\"7\" "
       "startTime=\"2023-11-14T23:13:20+01:00\"/></processes><filter/></stats>"},
      {"YAML with a comment, a marker and flow style",
       "# reviewed by ops\n---\n{\"Process Info\": [{Process ID (PID): 7, Process "
       "Start/Creation Time: 2023-11-14t22:13:20z, UIDs: &u {a: 1}, GIDs: *u}], Filter "
       "Parameters: {}}\n"},
      {"TOML with a comment and the time as a text",
       "# reviewed\n[FilterParams]\n[[Process]]\nPID = 7\nProcessStartTime = "
       "\"2023-11-14T17:13:20-05:00\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReviewedReport> r = Parse(c.text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->procs.size(), 1u);
    EXPECT_EQ(r->procs.Find(7, At(1'700'003'600 - 3600)), Match::kListed);
  }
}

TEST(ReviewedReport, WhatIsNoReportSaysWhatAndWhere) {
  const std::string deep_json = "{\"filter\":" + std::string(100000, '[');
  const std::string deep_yaml = "Filter Parameters: {}\nUIDs: " + std::string(100000, '[');
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "no Vantrel report: the file holds nothing"},
      {" \n# just a comment\n", "no Vantrel report: the file holds nothing"},
      // JSON
      {"{\"filter\":{},",
       "JSON, line 1, column 14: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"{\"filter\":{}}",
       "no Vantrel report: JSON without a \"filter\" object and a \"processes\" list"},
      {"{\"filter\":{},\"processes\":{}}",
       "no Vantrel report: JSON without a \"filter\" object and a \"processes\" list"},
      {"{\"filter\":{},\"processes\":[],\"processes\":[]}", "JSON, processes: given twice"},
      {"{\"filter\":{},\"processes\":[{\"pid\":1,\"start_time\":null},7]}",
       "JSON, processes[1]: not an object"},
      {"{\"filter\":{},\"processes\":[{\"pid\":\"7\",\"start_time\":null}]}",
       "JSON, processes[0].pid: not a PID"},
      {"{\"filter\":{},\"processes\":[{\"pid\":0,\"start_time\":null}]}",
       "JSON, processes[0].pid: not a PID"},
      {"{\"filter\":{},\"processes\":[{\"pid\":2147483648,\"start_time\":null}]}",
       "JSON, processes[0].pid: not a PID"},
      {"{\"filter\":{},\"processes\":[{\"pid\":7.0,\"start_time\":null}]}",
       "JSON, processes[0].pid: not a PID"},
      {"{\"filter\":{},\"processes\":[{\"pid\":7,\"pid\":8,\"start_time\":null}]}",
       "JSON, processes[0].pid: given twice"},
      {"{\"filter\":{},\"processes\":[{\"pid\":7}]}", "JSON, processes[0]: no \"start_time\""},
      {"{\"filter\":{},\"processes\":[{\"pid\":7,\"start_time\":\"2024-02-30T00:00:00Z\"}]}",
       "JSON, processes[0].start_time: \"2024-02-30T00:00:00Z\" is no RFC 3339 date and time"},
      {"{\"filter\":{},\"processes\":[{\"pid\":7,\"start_time\":[]}]}",
       "JSON, processes[0].start_time: an array"},
      {"[1, 2]", "TOML, line 1, column 3:"},
      {"{\"a\":1} {}",
       "JSON, line 1, column 9: syntax error while parsing value - "
       "unexpected '{'; expected end of input"},
      {deep_json, "JSON: nested deeper than 64 levels"},
      // XML
      {"<stats><filter></filter>", "XML, line 1, column 25: no element found"},
      {"<stats><filter/><processes/><processes/></stats>",
       "XML, line 1, column 30: <processes> given twice"},
      {"<stats><filter/></stats>",
       "no Vantrel report: XML without a <stats> root holding <filter> and <processes>"},
      {"<report><filter/><processes/></report>",
       "no Vantrel report: XML without a <stats> root holding <filter> and <processes>"},
      {"<stats><filter/><processes>\n  <process/></processes></stats>",
       "XML, line 2, column 4: <process> without a pid attribute"},
      {"<stats><filter/><processes><proc pid=\"1\"/></processes></stats>",
       "XML, line 1, column 29: <\"proc\"> inside <processes>"},
      {"<stats><filter/><processes><process pid=\"-1\"/></processes></stats>",
       "XML, line 1, column 29: pid \"-1\" is not a PID"},
      {"<stats><filter/><processes><process pid=\"1\" startTime=\"now\"/></processes></stats>",
       "XML, line 1, column 29: startTime \"now\" is no RFC 3339 date and time"},
      // Entities and default attributes of the document's own are never taken.
      {"<!DOCTYPE stats [<!ENTITY a \"1\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<stats><filter/><processes><process pid=\"&b;\"/></processes></stats>",
       "XML, line 1, column 17: a document type declaration, which no report has"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE stats [<!ATTLIST process pid CDATA \"7\">]>"
       "<stats><filter/><processes><process/></processes></stats>",
       "XML, line 2, column 17: a document type declaration, which no report has"},
      {"<stats><filter/><processes><process pid=\"&b;\"/></processes></stats>",
       "XML, line 1, column 28: undefined entity"},
      // YAML
      {"Filter Parameters: {}\n",
       "no Vantrel report: YAML without a mapping holding \"Filter Parameters\" and \"Process "
       "Info\""},
      {"- a\n- b\n",
       "no Vantrel report: YAML without a mapping holding \"Filter Parameters\" and \"Process "
       "Info\""},
      {"Filter Parameters: {}\nProcess Info:\n- Process ID (PID): x\n",
       "YAML, line 3, column 21: \"x\" is not a PID"},
      {"Filter Parameters: {}\nProcess Info:\n- Process ID (PID): \"7\"\n",
       "YAML, line 3, column 21: \"7\" is not a PID"},
      {"Filter Parameters: {}\nProcess Info:\n- Process ID (PID): 7\n",
       "YAML, line 3, column 3: a process without Process Start/Creation Time"},
      {"Filter Parameters: {}\nProcess Info:\n- Process ID (PID): 7\n"
       "  Process Start/Creation Time: 2024-03-05 14:07:09\n",
       "YAML, line 4, column 32: \"2024-03-05 14:07:09\" is no RFC 3339 date and time"},
      {"Filter Parameters: {}\nProcess Info:\n- &p {Process ID (PID): 7, Process "
       "Start/Creation Time: null}\n- *p\n",
       "YAML, line 4, column 3: a process that is no mapping"},
      {"Filter Parameters: {}\nProcess Info: 7\n",
       "YAML, line 2, column 15: Process Info is no list"},
      {"Filter Parameters: {}\nProcess Info: []\n---\nFilter Parameters: {}\n",
       "YAML, line 3, column 1: a second document"},
      {"Filter Parameters: {}\nProcess Info: [\n",
       "YAML, line 3, column 1: while parsing a flow "
       "node, did not find expected node content"},
      {"Filter Parameters:\n\t- 1\n",
       "YAML, line 2, column 1: while scanning for the next token, "
       "found character that cannot start any token"},
      {deep_yaml, "YAML: nested deeper than 64 levels"},
      // A NUL is no blank: the file holds something, which is no report.
      {std::string("\0{}", 3), "YAML, line 1, column 1: "},
      // TOML
      {"[FilterParams\n", "TOML, line 1, column 14:"},
      {"[[Process]]\nPID = 7\n", "no Vantrel report: TOML without a FilterParams table"},
      {"[FilterParams]\n[Process]\nPID = 7\n",
       "TOML, line 2, column 1: Process is no array of tables"},
      {"[FilterParams]\n[[Process]]\nPID = \"7\"\n", "TOML, line 3, column 7: PID is no integer"},
      {"[FilterParams]\n[[Process]]\nPID = -7\n", "TOML, line 3, column 7: PID -7 is not a PID"},
      {"[FilterParams]\n[[Process]]\nName = \"x\"\n",
       "TOML, line 2, column 1: a Process without a PID"},
      {"[FilterParams]\n[[Process]]\nPID = 7\nProcessStartTime = 2024-03-05T14:07:09\n",
       "TOML, line 4, column 20: ProcessStartTime without a UTC offset"},
      {"[FilterParams]\n[[Process]]\nPID = 7\nProcessStartTime = 2024-03-05\n",
       "TOML, line 4, column 20: ProcessStartTime is no date and time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    Result<ReviewedReport> r = Parse(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().substr(0, c.error.size()), c.error);
  }
}

// Whatever a file holds, reading it gives a report or an error: never a crash, and never an
// exception. Reports in every format are cut and have bytes changed at random.
TEST(ReviewedReport, DamagedReportsNeverCrash) {
  testing::ScopedTimeZone tz("UTC");
  const ProcList procs = {Process(10, At(1'700'000'000)), Process(20, std::nullopt)};
  std::mt19937 rng(1409);
  const std::string_view bytes = "{}[]<>\"'=:,-#&!*|>\n\t 0179eE.+\\\xff\xc3";
  int errors = 0;
  for (std::string_view fmt : kFormats) {
    const std::string good = Written(fmt, procs);
    for (int round = 0; round < 400; ++round) {
      std::string text = good.substr(0, rng() % (good.size() + 1));
      for (int k = rng() % 4; k > 0 && !text.empty(); --k) {
        text[rng() % text.size()] = bytes[rng() % bytes.size()];
      }
      Result<ReviewedReport> r = Parse(text);
      if (!r.ok()) {
        ++errors;
        EXPECT_FALSE(r.error().text().empty());
      }
    }
  }
  EXPECT_GT(errors, 1000);  // most damaged files are no report
}

// Whatever follows the document is refused, whichever parser could stop before it: the digest
// that the audit line shows would otherwise stand for less than the file. nlohmann-json ends
// its input at a NUL byte, so a second report after one would be left unread. Blanks after
// the document are no content, and the digest covers them.
TEST(ReviewedReport, ContentAfterTheReportIsRefused) {
  testing::ScopedTimeZone tz("UTC");
  const std::string second = Written("json", ProcList{Process(66, At(1'700'000'000))});
  for (std::string_view fmt : kFormats) {
    SCOPED_TRACE(fmt);
    const std::string report = Written(fmt, ProcList{Process(10, At(1'700'000'000))});
    const std::string name(FormatName(fmt));
    for (const std::string& after : {std::string(1, '\0') + second, std::string(1, '\0'),
                                     std::string("\n\0\n", 3), std::string(1, '\0') + report}) {
      SCOPED_TRACE(::testing::Message() << "after: " << after.size() << " bytes");
      Result<ReviewedReport> r = Parse(report + after);
      ASSERT_FALSE(r.ok()) << "read " << r->procs.size() << " processes";
      EXPECT_TRUE(r.error().text().starts_with(name)) << r.error().text();
    }
    Result<ReviewedReport> blanks = Parse(report + "\n \n\n");
    ASSERT_TRUE(blanks.ok()) << blanks.error().text();
    EXPECT_EQ(blanks->sha256, Sha256::HexOf(report + "\n \n\n"));
  }
  // nlohmann-json's stop, and the reader's answer to it.
  Result<ReviewedReport> r = Parse(Written("json", ProcList{}) + '\0' + second);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "JSON: more after the report");
}

// A PID listed twice with two creation times (a review put together from two reports): the
// running process matches whichever of them is its own, not only the first listed.
TEST(ReviewedProcs, APidListedTwiceMatchesEitherCreationTime) {
  const int64_t first = 1'700'000'000, second = 1'700'000'500;
  for (const auto& entries : {std::vector<ReviewedProcs::Entry>{{7, first}, {7, second}},
                              std::vector<ReviewedProcs::Entry>{{7, second}, {7, first}},
                              std::vector<ReviewedProcs::Entry>{
                                  {7, std::nullopt}, {7, first}, {8, first}, {7, second}}}) {
    const ReviewedProcs listed(entries);
    EXPECT_EQ(listed.size(), entries.size());
    EXPECT_EQ(listed.Find(7, At(second)), Match::kListed);
    EXPECT_EQ(listed.Find(7, At(first)), Match::kListed);
    EXPECT_EQ(listed.Find(7, At(first + 1)), Match::kOtherStart);
  }
  testing::ScopedTimeZone tz("UTC");
  const ProcList twice = {Process(7, At(first)), Process(7, At(second))};
  for (std::string_view fmt : kFormats) {
    SCOPED_TRACE(fmt);
    Result<ReviewedReport> r = Parse(Written(fmt, twice));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->procs.size(), 2u);
    EXPECT_EQ(r->procs.Find(7, At(second)), Match::kListed);
    EXPECT_EQ(r->procs.Find(7, At(first + 1)), Match::kOtherStart);
  }
}

// ---- The file ----

const AccountDb& Accounts() {
  static const AccountDb db(
      AccountDbOptions{"/nonexistent/passwd", "/nonexistent/group", 0, "nobody", "/home/nobody"});
  return db;
}

TEST(ReadReviewedReport, ReadsAReportFileAndNamesItsPath) {
  TestDir dir;
  testing::ScopedTimeZone tz("UTC");
  const std::string path =
      dir.Write("r.toml", Written("toml", ProcList{Process(10, At(1'700'000'000))}));
  Result<ReviewedReport> r =
      ReadReviewedReport(dir.path() + "/./sub/../r.toml", Accounts(), HostSystem());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->path, path);
  EXPECT_EQ(r->format, "TOML");
  EXPECT_EQ(r->procs.Find(10, At(1'700'000'000)), Match::kListed);
  // What the audit line shows: the file's owner, and the digest of exactly its bytes.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(r->owner_uid, st.st_uid);
  EXPECT_EQ(r->sha256, Sha256::HexOf(testing::ReadWholeFile(path)));
}

// The file is read in pieces of 64 KiB: a NUL at the end of one piece, or at the start of the
// next, leaves the rest to be read after the parser has stopped, and it is refused all the
// same.
TEST(ReadReviewedReport, ContentAfterTheReportIsRefusedAcrossPieces) {
  TestDir dir;
  testing::ScopedTimeZone tz("UTC");
  constexpr size_t kPiece = size_t{64} << 10;
  const std::string second = Written("json", ProcList{Process(66, At(1'700'000'000))});
  auto report_of = [](size_t cmd) {
    auto p = Process(10, At(1'700'000'000));
    p->Cmd = std::string(cmd, 'x');
    return Written("json", ProcList{p});
  };
  const size_t bare = report_of(0).size();
  for (size_t nul_at : {kPiece - 1, kPiece, kPiece + 1}) {
    SCOPED_TRACE(nul_at);
    const std::string report = report_of(nul_at - bare);
    ASSERT_EQ(report.size(), nul_at);
    const std::string path = dir.Write("r.json", report + '\0' + second);
    Result<ReviewedReport> r = ReadReviewedReport(path, Accounts(), HostSystem());
    ASSERT_FALSE(r.ok()) << "read " << r->procs.size() << " processes";
    EXPECT_EQ(r.error().text(), "reviewed report \"" + path + "\": JSON: more after the report");
  }
}

TEST(ReadReviewedReport, FilesThatCannotBeReadSayWhy) {
  TestDir dir;
  const std::string missing = dir.Sub("missing.json");
  const std::string bad = dir.Write("bad.json", "{\"filter\": 1}");
  const struct {
    std::string path;
    std::string error;
    ErrorKind kind;
  } cases[] = {
      {missing, "reviewed report \"" + missing + "\": open: No such file or directory",
       ErrorKind::kNotExist},
      {dir.path(), "reviewed report \"" + dir.path() + "\": not a regular file", ErrorKind::kOther},
      {bad,
       "reviewed report \"" + bad +
           "\": no Vantrel report: JSON without a \"filter\" object and a \"processes\" list",
       ErrorKind::kOther},
      {"", "reviewed report \"\": empty path", ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<ReviewedReport> r = ReadReviewedReport(c.path, Accounts(), HostSystem());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

// As root, a user's link cannot put a file that is not the user's in the report's place;
// links among the user's own files, and root's own links, still lead to the report.
TEST(ReadReviewedReport, RootFollowsOnlySafeLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TestDir dir;
  testing::ScopedTimeZone tz("UTC");
  const std::string text = Written("json", ProcList{Process(10, At(1'700'000'000))});
  const std::string home = dir.Sub("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  const std::string roots = dir.Write("root.json", text);
  const std::string users = dir.Write("home/own.json", text);
  ASSERT_EQ(::chown(users.c_str(), 1000, 1000), 0);
  auto link = [](const std::string& target, const std::string& at, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
  };
  link(roots, home + "/to-root.json", 1000);
  link("own.json", home + "/to-own.json", 1000);
  link(roots, dir.Sub("root-link.json"), 0);

  // The links are alice's, and alice runs the review through sudo: only the link rule stands
  // in the way here.
  Result<ReviewedReport> refused =
      ReadReviewedReport(home + "/to-root.json", Accounts(), HostSystem(), 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "reviewed report \"" + home + "/to-root.json\": refused to follow the link " + home +
                "/to-root.json -> " + roots +
                ": the link belongs to UID 1000 but what it leads to belongs to UID 0");
  EXPECT_EQ(refused.error().kind(), ErrorKind::kPermission);

  for (const std::string& path : {home + "/to-own.json", dir.Sub("root-link.json")}) {
    Result<ReviewedReport> r = ReadReviewedReport(path, Accounts(), HostSystem(), 1000);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().text();
    EXPECT_EQ(r->procs.Find(10, At(1'700'000'000)), Match::kListed) << path;
  }
}

// A FIFO put where the report should be must not hold the run: no writer ever comes.
TEST(ReadReviewedReport, AFifoIsRefusedWithoutWaiting) {
  TestDir dir;
  const std::string fifo = dir.Sub("r.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> timed_out = false;
  // The deadline: should the read block, a writer that opens and closes the FIFO frees it.
  std::thread guard([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      timed_out = true;
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
  });
  Result<ReviewedReport> r = ReadReviewedReport(fifo, Accounts(), HostSystem());
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_FALSE(timed_out) << "the read waited for a writer";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "reviewed report \"" + fifo + "\": not a regular file");
}

// As root, the report decides what root signals: only a file that no one but root and the
// operator who ran sudo can change is read. Every folder on the way and every link followed
// counts, as does who else may write to them.
TEST(ReadReviewedReport, AsRootOnlyATrustedReportIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  testing::ScopedTimeZone tz("UTC");
  constexpr uint32_t kAlice = 1000, kBob = 1001, kUsers = 100;
  TestDir accounts_dir;
  const AccountDb accounts(AccountDbOptions{
      accounts_dir.Write("passwd",
                         "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                         "bob:x:1001:1001::/home/bob:/bin/sh\n"),
      accounts_dir.Write("group", "root:x:0:\nusers:x:100:alice,bob\nalice:x:1000:\nbob:x:1001:\n"),
      0, std::nullopt, std::nullopt});

  TestDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  const std::string text = Written("json", ProcList{Process(10, At(1'700'000'000))});
  auto folder = [&](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const std::string at = dir.Sub(name);
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << at;
    ASSERT_EQ(::chown(at.c_str(), uid, gid), 0) << at;
    ASSERT_EQ(::chmod(at.c_str(), mode), 0) << at;
  };
  auto file = [&](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const std::string at = dir.Write(name, text);
    ASSERT_EQ(::chown(at.c_str(), uid, gid), 0) << at;
    ASSERT_EQ(::chmod(at.c_str(), mode), 0) << at;
  };
  auto link = [&](const std::string& target, const std::string& name, uid_t uid) {
    const std::string at = dir.Sub(name);
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), uid, uid), 0) << at;
  };
  file("root.json", 0, 0, 0644);
  file("alices.json", kAlice, kAlice, 0644);
  file("bobs.json", kBob, kBob, 0644);
  folder("alice", kAlice, kAlice, 0755);
  file("alice/own.json", kAlice, kAlice, 0644);
  file("alice/everyones.json", kAlice, kAlice, 0666);
  file("alice/private-group.json", kAlice, kAlice, 0664);
  file("alice/users.json", kAlice, kUsers, 0664);
  folder("bob", kBob, kBob, 0755);
  file("bob/root.json", 0, 0, 0644);
  folder("private-group", kAlice, kAlice, 0775);
  file("private-group/r.json", kAlice, kAlice, 0644);
  folder("users", kAlice, kUsers, 0775);
  file("users/r.json", kAlice, kAlice, 0644);
  folder("sticky", 0, 0, 01777);
  file("sticky/r.json", kAlice, kAlice, 0644);
  folder("everyones", 0, 0, 0777);
  file("everyones/r.json", 0, 0, 0644);
  link(dir.Sub("root.json"), "bobs-link.json", kBob);
  link("alice/own.json", "alices-link.json", kAlice);
  // The mode's group bits are an ACL's mask: the grants hide behind 0664 and 0775.
  auto grant = [&](const std::string& name, testing::AclGrant g) {
    ASSERT_TRUE(testing::GrantWrite(dir.Sub(name), g)) << name << ": " << std::strerror(errno);
  };
  file("alice/acl-bob.json", kAlice, kAlice, 0644);
  grant("alice/acl-bob.json", {true, kBob});
  file("alice/acl-users.json", kAlice, kAlice, 0644);
  grant("alice/acl-users.json", {false, kUsers});
  file("alice/acl-own.json", kAlice, kAlice, 0644);
  grant("alice/acl-own.json", {false, kAlice});
  folder("acl-folder", kAlice, kAlice, 0755);
  file("acl-folder/r.json", kAlice, kAlice, 0644);
  grant("acl-folder", {true, kBob});
  folder("acl-sticky", 0, 0, 01755);
  file("acl-sticky/r.json", kAlice, kAlice, 0644);
  grant("acl-sticky", {true, kBob});

  const std::string advice =
      ": as root, review from a file that only root, or you through sudo, can change";
  const struct {
    const char* name;
    std::string path;  // under d
    std::optional<uint32_t> sudo_uid;
    std::string error;  // after "reviewed report <d>/"; empty when it is read
  } rows[] = {
      {"root's file", "root.json", std::nullopt, ""},
      {"the sudo operator's file", "alice/own.json", kAlice, ""},
      {"a user's file without sudo", "alices.json", std::nullopt,
       "alices.json belongs to UID 1000"},
      {"a user's folder without sudo", "alice/own.json", std::nullopt,
       "alice/own.json lies in the folder @/alice, which belongs to UID 1000"},
      {"another user's file", "bobs.json", kAlice, "bobs.json belongs to UID 1001"},
      {"root's file in another user's folder", "bob/root.json", kAlice,
       "bob/root.json lies in the folder @/bob, which belongs to UID 1001"},
      {"a file that everyone can write to", "alice/everyones.json", kAlice,
       "alice/everyones.json can be written by others (mode 0666, group 1000)"},
      {"a file that its owner's private group can write to", "alice/private-group.json", kAlice,
       ""},
      {"a file that a shared group can write to", "alice/users.json", kAlice,
       "alice/users.json can be written by others (mode 0664, group 100)"},
      {"a folder that its owner's private group can write to", "private-group/r.json", kAlice, ""},
      {"a folder that a shared group can write to", "users/r.json", kAlice,
       "users/r.json lies in the folder @/users, which others can write to (mode 0775, group "
       "100)"},
      {"a sticky folder that everyone can write to", "sticky/r.json", kAlice, ""},
      {"a folder that everyone can write to, not sticky", "everyones/r.json", std::nullopt,
       "everyones/r.json lies in the folder @/everyones, which others can write to (mode 0777, "
       "group 0)"},
      {"another user's link to root's file", "bobs-link.json", kAlice,
       "bobs-link.json is reached through the link @/bobs-link.json, which belongs to UID 1001"},
      {"the operator's link to the operator's file", "alices-link.json", kAlice, ""},
      {"a file whose ACL grants another user write", "alice/acl-bob.json", kAlice,
       "alice/acl-bob.json has an ACL that grants write to UID 1001"},
      {"a file whose ACL grants a shared group write", "alice/acl-users.json", kAlice,
       "alice/acl-users.json has an ACL that grants write to group 100"},
      {"a file whose ACL grants its owner's private group write", "alice/acl-own.json", kAlice, ""},
      {"a folder whose ACL grants another user write", "acl-folder/r.json", kAlice,
       "acl-folder/r.json lies in the folder @/acl-folder, whose ACL grants write to UID 1001"},
      {"a sticky folder whose ACL grants another user write", "acl-sticky/r.json", kAlice, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Result<ReviewedReport> got =
        ReadReviewedReport(dir.Sub(r.path), accounts, HostSystem(), r.sudo_uid);
    if (r.error.empty()) {
      if (!got.ok()) {
        ADD_FAILURE() << "refused: " << got.error().text();
      } else {
        EXPECT_EQ(got->procs.Find(10, At(1'700'000'000)), Match::kListed);
      }
      continue;
    }
    if (got.ok()) {
      ADD_FAILURE() << "read, though not to be trusted";
      continue;
    }
    std::string want = "reviewed report " + d + "/" + r.error + advice;
    for (size_t at = want.find('@'); at != std::string::npos; at = want.find('@', at + 1)) {
      want.replace(at, 1, d);
    }
    EXPECT_EQ(got.error().text(), want);
    EXPECT_EQ(got.error().kind(), ErrorKind::kPermission);
  }

  // The rule is root's: anyone else reads what the system lets them read.
  testing::FakeSystem user;
  user.uid = user.euid = kAlice;
  Result<ReviewedReport> got = ReadReviewedReport(dir.Sub("bobs.json"), accounts, user);
  EXPECT_TRUE(got.ok()) << got.error().text();
}

// A report with a second name may be another file that a user linked under the name root
// reviews from (where fs.protected_hardlinks is 0, into a sticky folder): root reads it by
// neither name; anyone else reads it as the system lets them.
TEST(ReadReviewedReport, AsRootAReportWithASecondNameIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "making root's folders needs root";
  testing::ScopedTimeZone tz("UTC");
  TestDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string report =
      dir.Write("r.json", Written("json", ProcList{Process(10, At(1'700'000'000))}));
  ASSERT_EQ(::chmod(report.c_str(), 0644), 0);
  ASSERT_TRUE(ReadReviewedReport(report, Accounts(), HostSystem()).ok());
  const std::string sticky = dir.Sub("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string linked = sticky + "/review.json";
  ASSERT_EQ(::link(report.c_str(), linked.c_str()), 0);
  for (const std::string& path : {linked, report}) {
    SCOPED_TRACE(path);
    Result<ReviewedReport> got = ReadReviewedReport(path, Accounts(), HostSystem());
    ASSERT_FALSE(got.ok()) << "read, though it has another name";
    EXPECT_EQ(got.error().text(),
              "reviewed report " + path +
                  " has 2 hard links, so it may be another file linked there: as root, name a "
                  "file that has no other link (remove the others, or write it anew)");
    EXPECT_EQ(got.error().kind(), ErrorKind::kPermission);
  }
  testing::FakeSystem user;
  user.uid = user.euid = 1000;
  Result<ReviewedReport> got = ReadReviewedReport(linked, Accounts(), user);
  EXPECT_TRUE(got.ok()) << got.error().text();
}

// The walk has checked the path; a user who can write to the report's folder may still swap
// the report for a link to another before the file itself is opened. That open must not
// follow it, so nothing of the other file is read.
TEST(ReadReviewedReport, RootsOpenRefusesALinkSwappedInAfterTheWalk) {
  TestDir dir;
  testing::ScopedTimeZone tz("UTC");
  const std::string path = dir.Write("r.json", Written("json", ProcList{Process(10, At(1))}));
  const std::string other =
      dir.Write("other.json", Written("json", ProcList{Process(20, At(1'700'000'000))}));
  testing::LinkSwapSystem sys("r.json", other, /*euid=*/0);
  // The test's own user stands for the sudo operator, so that it runs as anyone.
  Result<ReviewedReport> r = ReadReviewedReport(path, Accounts(), sys, ::getuid());
  ASSERT_TRUE(sys.swapped()) << "the open never came to the report";
  ASSERT_FALSE(r.ok()) << "the open followed the link and read " << r->procs.size() << " processes";
  EXPECT_EQ(r.error().text(),
            "reviewed report \"" + path + "\": open: Too many levels of symbolic links");
}

}  // namespace
}  // namespace vantrel
