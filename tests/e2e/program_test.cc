// The program run end to end: its statuses, its standard streams, its log and its report.
// Every run happens inside tests/e2e/isolated.sh: a process table, a /run, a /var/log and a
// HOME of its own, so that nothing here touches the host's processes or logs.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/isolated_run.h"
#include "support/test_files.h"

namespace {

using Outcome = vantrel::testing::IsolatedOutcome;

class ProgramTest : public vantrel::testing::IsolatedRunTest {
 protected:
  Outcome Sh(const std::string& script) { return RunIsolated(script); }
};

const std::regex kDatedLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST_F(ProgramTest, HelpPrintsOnlyTheHelpAndLogsNothing) {
  Outcome o = Sh("$V --help; echo \"status=$?\"; ls -A /var/log /root");
  EXPECT_NE(o.out.find("Usage:\n  vantrel [OPTIONS]\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nstatus=0\n"), std::string::npos) << o.out;
  // No log folder or file was created anywhere.
  EXPECT_EQ(o.out.find("vantrel.log"), std::string::npos);
  EXPECT_EQ(o.out.find("logs"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

TEST_F(ProgramTest, ParseErrorsLeaveTheParserLineAndTheDatedLine) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--nope", "unknown flag `nope'"},
      {"-p", "expected argument for flag `-p, --pid'"},
      {"--debug=true", "bool flag `-d, --debug' cannot have an argument"},
      {"-f yaml",
       "Invalid value `yaml' for option `-f, --out-format'. Allowed values are: json, cjson, "
       "xml, cxml, yml or toml"},
      {"--out-uid -1", "expected argument for flag `--out-uid', but got option `-1'"},
      // A signal run takes no stray word: it would widen what is signalled.
      {"sleep -s TERM",
       "unexpected word `sleep' with flag `-s, --signal': a filter is given with its option, "
       "as in -n '^sleep$' for the process name"},
      {"-s KILL -p 11 12",
       "unexpected word `12' with flag `-s, --signal': to spare more than one PID, repeat -p "
       "once per PID, as in -p 11 -p 12"},
      {"--wait 30s --escalate KILL", "flag `--escalate' needs flag `-s, --signal'"},
      // A signal run that chooses nothing is refused the same way, before anything is logged.
      {"-s TERM -R",
       "flag `-s, --signal' with no filter and no selector would signal every process: choose "
       "them with one, as in -n '^sleep$' for the process name, or give flag `--all' to mean "
       "every process the other rules allow"},
      {"-s TERM --escalate KILL", "flag `--escalate' needs flag `--wait'"},
      {"-s TERM --wait 0s",
       "invalid argument for flag `--wait' (expected a positive duration such as 30s): duration "
       "\"0s\" is not longer than zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = Sh("$V " + c.args + "; s=$?; ls -A /var/log; exit $s");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");  // nothing was logged either: /var/log stays empty
    std::istringstream lines(o.err);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, c.message);
    EXPECT_TRUE(std::regex_search(second, kDatedLine)) << second;
    EXPECT_EQ(second.substr(20), c.message);
    EXPECT_FALSE(std::getline(lines, rest));
  }
}

TEST_F(ProgramTest, VersionOptions) {
  Outcome both = Sh("$V -v -V");
  EXPECT_EQ(both.status, 0);
  ASSERT_FALSE(both.out.empty());
  EXPECT_EQ(both.out.find('\n'), both.out.size() - 1) << "only the short text: " << both.out;

  Outcome detail = Sh("$V -V");
  EXPECT_EQ(detail.status, 0);
  EXPECT_NE(detail.out.find("\n====\nSource Control: "), std::string::npos) << detail.out;
  EXPECT_EQ(detail.out.substr(detail.out.size() - 2), "\n\n");

  // The parse comes first: a bad environment value wins over -v.
  Outcome bad = Sh("VANTREL_FMT=yaml $V -v");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

TEST_F(ProgramTest, DryRunLogsToTheLogFileAndPrintsNothing) {
  Outcome o =
      Sh("$V -n '^nothing-is-called-this$'; echo \"status=$?\" >&2; "
         "cat /var/log/vantrel/vantrel.log");
  EXPECT_NE(o.err.find("status=0"), std::string::npos) << o.err;
  const std::regex info(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Vantrel \[INFO\] main: Vantrel version \S+\n$)");
  EXPECT_TRUE(std::regex_match(o.out, info)) << o.out;
}

TEST_F(ProgramTest, DebugRunLogsEveryStep) {
  Outcome o = Sh("$V -d -R -r -n '^bash$'; cat /var/log/vantrel/vantrel.log");
  for (const char* m : {"main: Vantrel version (extended):", "main: Initialized with args:",
                        "main: Fetching procs.", "getFilteredProcs: Fetched ", "main: Finished."}) {
    EXPECT_NE(o.out.find(m), std::string::npos) << m << "\n" << o.out;
  }
}

TEST_F(ProgramTest, JsonReportOnStandardOutputListsTheSelection) {
  Outcome o =
      Sh("cp \"$(command -v sleep)\" /tmp/vtsleeper; /tmp/vtsleeper 60 & "
         "wait_named vtsleeper $! || exit 1; "
         "$V -R -r -n '^vtsleeper$' -p 12345 -f json; kill $!");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_FALSE(o.out.empty());
  EXPECT_EQ(o.out.back(), '\n');
  EXPECT_NE(o.out[o.out.size() - 2], '\n') << "exactly one newline after the report";
  auto doc = nlohmann::json::parse(o.out);
  EXPECT_EQ(doc["filter"]["name_excl_re"], "^vtsleeper$");
  EXPECT_EQ(doc["filter"]["excluded_procs"], nlohmann::json::array({12345}));
  ASSERT_EQ(doc["processes"].size(), 1u) << o.out;
  EXPECT_EQ(doc["processes"][0]["name"], "vtsleeper");
  EXPECT_EQ(doc["processes"][0]["cmd"], "/tmp/vtsleeper 60");
}

// A fork bomb, or the user's process limit, leaves no thread to start: the run still
// signals and reports, on its one thread.
TEST_F(ProgramTest, RunCompletesWhenNoThreadCanBeStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes start threads of their own (the leak check at exit, for one),
  // which the limit refuses; the pool's fallback is tested through its seam there.
  GTEST_SKIP() << "a sanitizer runtime needs threads that the process limit refuses";
#endif
  // A run that waits for a thread forever is stopped at the deadline and fails the test.
  Outcome o = RunIsolated(
      "command -v setpriv >/dev/null || { echo no-setpriv; exit 0; }; "
      "cp \"$(command -v sleep)\" /tmp/vtsleeper; mkdir -m 777 /tmp/home; "
      "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp/home bash -c '"
      "  source \"$2\"; /tmp/vtsleeper 60 & s=$!; wait_named vtsleeper $s; "
      "  (ulimit -u 1; exec \"$1\" -n \"^vtsleeper$\" -s TERM -f cjson); echo status=$?; "
      "  kill -KILL $s 2>/dev/null; wait $s; echo sleeper=$?' limited \"$V\" "
      "\"" VANTREL_E2E_DIR "/../support/proc_names.sh\"",
      std::chrono::seconds(30));
  if (o.out == "no-setpriv\n") GTEST_SKIP() << "setpriv is not available";
  EXPECT_NE(o.out.find("\"name\":\"vtsleeper\""), std::string::npos) << o.out << o.err;
  EXPECT_NE(o.out.find("\nstatus=0\nsleeper=143\n"), std::string::npos) << o.out << o.err;
}

TEST_F(ProgramTest, NoSelectionGivesAnAbsentList) {
  Outcome o = Sh("$V -n '^no-such-process-anywhere$' -f cjson");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"processes\":null}"), std::string::npos) << o.out;
}

TEST_F(ProgramTest, ReportFileIsWrittenAndOutFileWithoutFormatCreatesNothing) {
  Outcome o =
      Sh("cd /tmp && $V -n '^none$' -o rel.json && echo created=$(ls -A /tmp | grep -c rel.json); "
         "$V -n '^none$' -f toml -o rel.toml --out-mode 0600; echo status=$?; "
         "stat -c '%a' /tmp/rel.toml; cat /tmp/rel.toml");
  EXPECT_NE(o.out.find("created=0\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("status=0\n600\n[FilterParams]\n"), std::string::npos) << o.out;
}

TEST_F(ProgramTest, ReportFileOpenFailureIsFatal) {
  Outcome o =
      Sh("mkdir /tmp/adir; $V -f json -o /tmp/adir; s=$?; "
         "cat /var/log/vantrel/vantrel.log >&2; exit $s");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("[ERROR] main: Received error opening file '/tmp/adir': "),
            std::string::npos)
      << o.err;
}

// A path another user chose reaches the dated line and the log with its control
// characters escaped: it cannot retitle or clear the operator's terminal.
TEST_F(ProgramTest, TheFatalLineAndTheLogEscapeWhatOthersChose) {
  Outcome o =
      Sh("d=/tmp/$(printf 'x\\033]0;owned\\007\\033[2J'); mkdir \"$d\"; "
         "$V -f json -o \"$d\"; s=$?; cat /var/log/vantrel/vantrel.log; exit $s");
  EXPECT_EQ(o.status, 2);
  const std::string shown = "/tmp/x\\x1b]0;owned\\a\\x1b[2J";
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
  EXPECT_TRUE(std::regex_search(o.err, kDatedLine)) << o.err;
  EXPECT_NE(o.err.find(shown), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[ERROR] main: Received error opening file '" + shown + "': "),
            std::string::npos)
      << o.out;
}

TEST_F(ProgramTest, UnwritableLogFolderFallsBackToHome) {
  // A regular file where the log folder should be: the first candidate cannot be created.
  Outcome o =
      Sh("touch /var/log/vantrel; $V -n x; echo status=$?; "
         "cat /root/logs/vantrel.log");
  EXPECT_NE(o.out.find("status=0\n"), std::string::npos) << o.out << o.err;
  EXPECT_NE(o.out.find("Vantrel [INFO] main: Vantrel version"), std::string::npos) << o.out;
}

// Processes named vtrev, which nothing else is called: copies of sleep started from a
// script, with their PIDs in shell variables. Two are reviewed, in every format; one starts
// after the review; one of the reviewed ends and a newer process takes its PID (the PID
// counter of the private table is set back, a second later so that the creation times
// differ). Each start waits until the process runs the copy: before that it is a copy of
// the shell, which a review taken at once would not list.
constexpr const char* kReviewSetup = R"sh(
cp "$(command -v sleep)" /tmp/vtrev
start() { /tmp/vtrev 600 & eval "$1=$!"; wait_named vtrev $! || exit 1; }
start a; start b
for f in json cjson xml cxml yml toml; do $V -R -r -n '^vtrev$' -f $f -o /tmp/review.$f; done
start c
kill $b; wait $b; sleep 1.1
echo $((b - 1)) > /proc/sys/kernel/ns_last_pid; start d
)sh";

TEST_F(ProgramTest, ReviewedRunSelectsOnlyWhatTheReviewListedInEveryFormat) {
  Outcome o = Sh(std::string(kReviewSetup) + R"sh(
echo "pids $a $b $c $d"
for f in json cjson xml cxml yml toml; do
  echo "$f $($V -R -r -n '^vtrev$' --reviewed /tmp/review.$f -f cjson)"
done)sh");
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::string word;
  int a = 0, b = 0, c = 0, d = 0;
  lines >> word >> a >> b >> c >> d;
  ASSERT_EQ(word, "pids") << o.out;
  ASSERT_EQ(d, b) << "the newer process did not get the ended one's PID";
  for (const char* fmt : {"json", "cjson", "xml", "cxml", "yml", "toml"}) {
    SCOPED_TRACE(fmt);
    std::string line;
    lines >> word;
    std::getline(lines, line);
    ASSERT_EQ(word, fmt) << o.out;
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << line;
    EXPECT_EQ(doc["filter"]["reviewed"], std::string("/tmp/review.") + fmt);
    // a alone: b ended, d holds b's PID but is newer, c came after the review.
    ASSERT_TRUE(doc["processes"].is_array()) << line;
    ASSERT_EQ(doc["processes"].size(), 1u) << line;
    EXPECT_EQ(doc["processes"][0]["pid"], a);
  }
}

TEST_F(ProgramTest, ReviewedSignalRunSignalsOnlyTheReviewedProcess) {
  // a must end by TERM (status 143); a watchdog ends it with KILL (137) after ten seconds.
  Outcome o = Sh(std::string(kReviewSetup) + R"sh(
$V -R -r --reviewed /tmp/review.yml -s TERM; echo "status $?"
(sleep 10; kill -KILL $a) 2>/dev/null & watchdog=$!
wait $a; echo "a ended $?"
kill $watchdog
kill -0 $c && echo c alive; kill -0 $d && echo d alive
echo "digest $(sha256sum /tmp/review.yml | cut -d' ' -f1)"
grep -o "main: Acting on reviewed report .*" /var/log/vantrel/vantrel.log)sh");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("status 0\na ended 143\nc alive\nd alive\n"), std::string::npos) << o.out;
  // The audit trail names the file, its owner and the digest of exactly what was read.
  const size_t digest = o.out.find("digest ");
  ASSERT_NE(digest, std::string::npos) << o.out;
  EXPECT_NE(
      o.out.find("main: Acting on reviewed report '/tmp/review.yml' owned by UID 0, SHA-256 " +
                 o.out.substr(digest + 7, 64) + ".\n"),
      std::string::npos)
      << o.out;
}

TEST_F(ProgramTest, ReviewedFileThatIsNoReportEndsTheRunBeforeAnySignal) {
  Outcome o = Sh(R"sh(
cp "$(command -v sleep)" /tmp/vtrev; /tmp/vtrev 600 & t=$!
printf '{"filter":{},"processes":[{"pid":%d,"start_time":"today"}]}' $t > /tmp/review.json
$V -R -r -n '^vtrev$' --reviewed /tmp/review.json -s TERM -f json; echo "status $?"
kill -0 $t && echo "target alive"
cat /var/log/vantrel/vantrel.log >&2)sh");
  EXPECT_NE(o.out.find("status 2\ntarget alive\n"), std::string::npos) << o.out;
  const std::string message =
      "reviewed report \"/tmp/review.json\": JSON, processes[0].start_time: \"today\" is no "
      "RFC 3339 date and time";
  std::istringstream lines(o.err);
  std::string first;
  std::getline(lines, first);
  EXPECT_TRUE(std::regex_search(first, kDatedLine)) << first;
  EXPECT_EQ(first.substr(20), message);
  EXPECT_NE(o.err.find("[ERROR] main: Received error reading the reviewed report: " + message),
            std::string::npos)
      << o.err;
}

TEST_F(ProgramTest, FollowUpOptionsFromTheEnvironment) {
  Outcome o = Sh(R"sh(
VANTREL_WAIT=30s VANTREL_ESCALATE=KILL $V -n x; echo "status $?"
VANTREL_SIG=0 VANTREL_WAIT=30s VANTREL_ESCALATE=NOPE $V -n x; echo "status $?"
echo '{"filter":{},"processes":null}' > /tmp/empty.json
VANTREL_REVIEWED=/tmp/empty.json $V -R -r -f cjson; echo "status $?")sh");
  EXPECT_NE(o.out.find("status 2\nstatus 2\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"reviewed\":\"/tmp/empty.json\"},\"processes\":null}\nstatus 0\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("flag `--escalate' needs flag `-s, --signal'\n"), std::string::npos);
  EXPECT_NE(o.err.find("invalid argument for flag `--escalate' (expected a signal name or "
                       "number): signal number: parsing \"NOPE\": invalid syntax\n"),
            std::string::npos)
      << o.err;
}

}  // namespace
