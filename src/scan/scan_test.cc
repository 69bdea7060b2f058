/*
 * Drives getFilteredProcs over fake processes, accounts and clock, and checks what a scan keeps,
 * logs, reports as errors and reads. A Scenario holds the state of one scan: a test adds
 * processes, changes their items or the arguments, runs the scan, then compares the PIDs, the
 * error text and the debug lines. Setup has to be finished before the scan, since the filter is
 * built from the arguments at that point. Items set to fail serve as probes: a failure that does
 * not surface shows that the item was not needed. Workers finish in no fixed order, so results
 * from several processes are sorted before they are compared.
 */
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>

#include "support/fake_proc_source.h"
#include "support/fake_system.h"
#include "support/recording_logger.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::FakeProc;
using testing::FakeProcSource;
using testing::FakeSystem;
using testing::PermissionDenied;
using testing::RecordingLogger;
using testing::Vanished;

// FakeProc's default creation time, 1700000000 s after the epoch.
constexpr char kCreated[] = "2023-11-14 22:13:20 +0000 UTC";

// Two entries are named root: UID 0, and UID 4242, which lets a case show that the account name
// alone makes a process root's. UIDs 3000 and 5555, used further down, have no entry here.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "bob:x:2000:2000::/home/bob:/bin/sh\n"
    "root:x:4242:4242:another root:/:/bin/sh\n";

// UnmarshalFlag returns no error on success. A pattern it rejects fails the test with its text,
// but the helper still returns, so the case goes on.
std::optional<RegexArg> Re(const char* text) {
  RegexArg r;
  EXPECT_EQ(r.UnmarshalFlag(text), std::nullopt) << text;
  return r;
}

// The same ID in each of the four places. Cases where they differ write the array out; the second
// value is the effective UID, the one that the root rule and the account name go by.
std::array<uint32_t, 4> Ids(uint32_t id) { return {id, id, id, id}; }

// Splits an aggregate error into its "\n"-joined texts and sorts them, because their order is that
// in which the workers finished.
std::vector<std::string> SortedLines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives an empty vector for an absent list as well as for an empty one. A test that must tell the
// two apart compares procs with std::nullopt itself.
std::vector<int32_t> SortedPids(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& p) {
  std::vector<int32_t> pids;
  if (p) {
    for (const auto& pi : *p) pids.push_back(pi->PID);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Everything one scan needs: a root caller, an hour after FakeProc's creation time.
struct Scenario {
  // The address of the account options matters less than their order: writing the passwd file is
  // part of the initialiser, so the file exists before the account database is built from its
  // path.
  Scenario()
      : accounts(
            AccountDbOptions{files.Write("passwd", kPasswd), "/nonexistent/group", 0, {}, {}}) {
    // Makes the default process exactly 3600 s old, which the age cases rely on: a minimum of one
    // hour meets the age on its boundary.
    sys.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'003'600));
    sys.zone = &testing::UtcZone();  // creation times in messages are local
  }

  // Returns the stored process for the caller to alter. The tests here finish with the reference
  // before they add another process, since push_back may move the elements.
  FakeProc& Add(int32_t pid) {
    FakeProc p;
    p.pid = pid;
    source.procs.push_back(std::move(p));
    return source.procs.back();
  }

  // The filter is made anew from args at each call, and the review is passed as null when none is
  // set. Tests that set a ScanFilter field directly, or use another logger, call getFilteredProcs
  // themselves.
  ScanResult Scan() {
    return getFilteredProcs(ScanFilterOf(args), log, source, sys, accounts,
                            reviewed ? &*reviewed : nullptr);
  }

  // The debug lines about one process.
  std::vector<std::string> LinesAbout(int32_t pid) const {
    // The character after the number must be ";" or a space, so that PID 7 does not also collect
    // the lines of PID 70. A line that names a process as a parent counts for it too: "parent PID
    // 3 is not selected" is found for PID 3.
    const std::string key = " PID " + std::to_string(pid);
    std::vector<std::string> out;
    for (const auto& m : log.messages(LogLevel::kDebug)) {
      const size_t at = m.find(key);
      if (at != std::string::npos &&
          (m.compare(at + key.size(), 1, ";") == 0 || m.compare(at + key.size(), 1, " ") == 0)) {
        out.push_back(m);
      }
    }
    return out;
  }

  testing::TestDir files;  // declared first: the initialiser of `accounts` writes into it
  AccountDb accounts;
  FakeProcSource source;
  FakeSystem sys;
  RecordingLogger log;
  Args args;
  std::optional<ReviewedProcs> reviewed;  // --reviewed
};

// The line expected for a process that is kept, with PID 7 built in. A value that could not be
// determined is given as "(?)".
std::string Adding(const std::string& name, const std::string& cmd, const std::string& bin,
                   const std::string& user, const std::string& created) {
  return "getFilteredProcs: Adding PID 7 (name '" + name + "', cmd '" + cmd + "', executable '" +
         bin + "', user '" + user + "', created '" + created + "') to process list.";
}

// Runs with the debug log, so the filters apply in their documented order and the message tells
// which one decided. Exactly one line about PID 7 is expected, so a second filter speaking up
// would fail the case as well.
TEST(GetFilteredProcs, EachFilterInOrderWithItsMessage) {
  // What the untouched default process gives: it belongs to UID 1000, alice in kPasswd. Cases that
  // expect this line show that their settings do not exclude it.
  const std::string alice = Adding("sleep", "/bin/sleep 100", "/bin/sleep", "alice", kCreated);
  const std::string ownership =
      "getFilteredProcs: Filtering PID 7; running as non-root and runtime RUID/EUID has "
      "no/unknown administrative access for this process.";
  const std::string root = "getFilteredProcs: Filtering PID 7; EUID is root user.";
  struct Case {
    const char* name;
    std::function<void(Scenario&, FakeProc&)> setup;
    std::string want;  // the one debug line about PID 7
  };
  // Each setup changes just what its case is about; the rest keeps the defaults of Scenario and
  // FakeProc.
  const std::vector<Case> cases = {
      {"kept", [](Scenario&, FakeProc&) {}, alice},
      {"explicitly excluded first, whatever else holds",
       [](Scenario& s, FakeProc& p) {
         // The process is also root's, has an unreadable name and faces a pattern that does not
         // fit, yet only the PID exclusion is logged, because it comes first. The 7 listed twice
         // makes no difference.
         s.args.ExcludePids = std::vector<int32_t>{3, 7, 7};
         p.uids = Ids(0);
         p.name = PermissionDenied();
         s.args.FilterName = Re("nomatch");
       },
       "getFilteredProcs: Filtering PID 7; PID was explicitly filtered."},
      {"non-root caller, other user", [](Scenario& s, FakeProc&) { s.sys.uid = s.sys.euid = 2000; },
       ownership},
      {"non-root caller, unknown IDs",
       [](Scenario& s, FakeProc& p) {
         // The caller has the UID that the process has by default, so it is the unreadable IDs
         // alone that exclude the process.
         s.sys.uid = s.sys.euid = 1000;
         p.uids = PermissionDenied();
       },
       ownership},
      {"non-root caller forced, unknown IDs are root-owned",
       [](Scenario& s, FakeProc& p) {
         // Forcing switches off the ownership rule but not the root rule, which counts unknown IDs
         // as root's. The message therefore changes from ownership to root.
         s.sys.uid = s.sys.euid = 1000;
         s.args.ForceAllowNonRoot = true;
         p.uids = PermissionDenied();
       },
       root},
      {"non-root caller forced, other user",
       [](Scenario& s, FakeProc&) {
         s.sys.uid = s.sys.euid = 2000;
         s.args.ForceAllowNonRoot = true;
       },
       alice},
      {"non-root caller, own process",
       [](Scenario& s, FakeProc&) { s.sys.uid = s.sys.euid = 1000; }, alice},
      {"non-root caller, real UID matches the process's effective UID",
       [](Scenario& s, FakeProc& p) {
         // The match runs across kinds: the caller's real UID 1000 equals the process's effective
         // UID 1000, while 3000 and 2000 match nothing. The user shown is alice, from the
         // effective UID.
         s.sys.uid = 1000;
         s.sys.euid = 3000;
         p.uids = std::array<uint32_t, 4>{2000, 1000, 2000, 2000};
       },
       alice},
      {"effective root with another real UID is root",
       [](Scenario& s, FakeProc& p) {
         // The caller counts as root by its effective UID 0. Its real UID 1000 would not match the
         // process's 2000, so the ownership rule would have dropped the process.
         s.sys.uid = 1000;
         s.sys.euid = 0;
         p.uids = Ids(2000);
       },
       Adding("sleep", "/bin/sleep 100", "/bin/sleep", "bob", kCreated)},
      {"root-owned", [](Scenario&, FakeProc& p) { p.uids = Ids(0); }, root},
      {"effective UID 0 only",
       [](Scenario&, FakeProc& p) {
         // The real UID 1000 does not spare the process; effective UID 0 is enough for the root
         // rule.
         p.uids = std::array<uint32_t, 4>{1000, 0, 1000, 1000};
       },
       root},
      {"unknown IDs", [](Scenario&, FakeProc& p) { p.uids = PermissionDenied(); }, root},
      {"account named root with another UID", [](Scenario&, FakeProc& p) { p.uids = Ids(4242); },
       root},
      {"root forced",
       [](Scenario& s, FakeProc& p) {
         // The option lifts the root rule only, and the user is still looked up and shown as root.
         s.args.ForceAllowRoot = true;
         p.uids = Ids(0);
       },
       Adding("sleep", "/bin/sleep 100", "/bin/sleep", "root", kCreated)},
      {"UID without an account is not root", [](Scenario&, FakeProc& p) { p.uids = Ids(5555); },
       Adding("sleep", "/bin/sleep 100", "/bin/sleep", "(?)", kCreated)},
      {"UID without an account fails any user filter",
       [](Scenario& s, FakeProc& p) {
         // UID 5555 has no account, so the user name is unknown, and filterRegex excludes an
         // unknown value whatever the include pattern is.
         p.uids = Ids(5555);
         s.args.FilterUsr = Re("");
       },
       "getFilteredProcs: Filtering PID 7; user '(?)' does not match filter or could not be "
       "determined."},
      {"minimum age, unknown creation time",
       [](Scenario& s, FakeProc& p) {
         // Either bound makes an unknown creation time a reason to exclude. The message shows
         // "(?)" both for the time and for the maximum age, which is not set.
         s.args.MinAge = std::chrono::hours(1);
         p.create_ms = PermissionDenied();
       },
       "getFilteredProcs: Filtering PID 7; creation (?) is not older than (?) and/or not younger "
       "than 1h0m0s (or could not be determined)."},
      {"maximum age above the age",
       [](Scenario& s, FakeProc&) { s.args.MaxAge = std::chrono::minutes(90); },
       std::string("getFilteredProcs: Filtering PID 7; creation ") + kCreated +
           " is not older than 1h30m0s and/or not younger than (?) (or could not be "
           "determined)."},
      {"age equal to the minimum",
       [](Scenario& s, FakeProc&) {
         // Both bounds are strict. The age of 1h0m0s is above the maximum-age option's 90 s, but
         // it is not below the minimum-age option's 1h, so the process is excluded. The single
         // message names both bounds without telling which one failed.
         s.args.MinAge = std::chrono::hours(1);
         s.args.MaxAge = std::chrono::seconds(90);
       },
       std::string("getFilteredProcs: Filtering PID 7; creation ") + kCreated +
           " is not older than 1m30s and/or not younger than 1h0m0s (or could not be "
           "determined)."},
      {"inside the age window",
       [](Scenario& s, FakeProc&) {
         // The options read the opposite way to their names: the minimum is an upper limit on the
         // age and the maximum a lower one. Here 30m < 1h < 2h, so the process is kept.
         s.args.MinAge = std::chrono::hours(2);
         s.args.MaxAge = std::chrono::minutes(30);
       },
       alice},
      {"no age window, unknown creation time",
       [](Scenario&, FakeProc& p) { p.create_ms = PermissionDenied(); },
       Adding("sleep", "/bin/sleep 100", "/bin/sleep", "alice", "(?)")},
      {"name unknown",
       [](Scenario& s, FakeProc& p) {
         // The pattern would match the default name; it is the unreadable name that excludes the
         // process.
         s.args.FilterName = Re("sleep");
         p.name = PermissionDenied();
       },
       "getFilteredProcs: Filtering PID 7; name '(?)' does not match filter or could not be "
       "determined."},
      {"name not matching", [](Scenario& s, FakeProc&) { s.args.FilterName = Re("^sleep.$"); },
       "getFilteredProcs: Filtering PID 7; name 'sleep' does not match filter or could not be "
       "determined."},
      {"name negated",
       [](Scenario& s, FakeProc&) {
         // Both patterns find a match in "sleep", "sl" at its start and "eep" at its end, and the
         // negating one wins.
         s.args.FilterName = Re("sl");
         s.args.NoFilterName = Re("eep");
       },
       "getFilteredProcs: Filtering PID 7; name 'sleep' does not match filter or could not be "
       "determined."},
      {"negating patterns alone change nothing",
       [](Scenario& s, FakeProc&) {
         // Each of these would match the default process, but a negating pattern is consulted only
         // when its include pattern is given.
         s.args.NoFilterName = Re("sleep");
         s.args.NoFilterBin = Re("sleep");
         s.args.NoFilterCmd = Re("sleep");
         s.args.NoFilterUsr = Re("alice");
       },
       alice},
      {"executable link missing",
       [](Scenario& s, FakeProc& p) {
         // A missing link is an unknown value and not a sign that the process ended, so the filter
         // logs a line. A name or command line that is gone drops the process silently instead.
         s.args.FilterBin = Re("sleep");
         p.exe = Vanished();
       },
       "getFilteredProcs: Filtering PID 7; binary '(?)' does not match filter or could not be "
       "determined."},
      {"command line negated",
       [](Scenario& s, FakeProc&) {
         // The include pattern matches the argument 100 and the negating one the start of the same
         // line, so the process is excluded.
         s.args.FilterCmd = Re("100");
         s.args.NoFilterCmd = Re("^/bin");
       },
       "getFilteredProcs: Filtering PID 7; cmd line '/bin/sleep 100' does not match filter or "
       "could not be determined."},
      {"empty command line is a value",
       [](Scenario& s, FakeProc& p) {
         // A command line that was read and found empty can be matched and is shown as ''. One
         // that could not be read shows as (?) and fails the filter.
         s.args.FilterCmd = Re("^$");
         p.cmdline = std::string();
       },
       Adding("sleep", "", "/bin/sleep", "alice", kCreated)},
      {"user not matching", [](Scenario& s, FakeProc&) { s.args.FilterUsr = Re("^bob$"); },
       "getFilteredProcs: Filtering PID 7; user 'alice' does not match filter or could not be "
       "determined."},
      {"user filter works on the name, not the UID",
       [](Scenario& s, FakeProc&) { s.args.FilterUsr = Re("1000"); },
       "getFilteredProcs: Filtering PID 7; user 'alice' does not match filter or could not be "
       "determined."},
      {"every pattern matching",
       [](Scenario& s, FakeProc&) {
         // The four include patterns must each match. The negating user pattern finds no bob in
         // alice, so it excludes nothing.
         s.args.FilterName = Re("^sleep$");
         s.args.FilterBin = Re("/sleep$");
         s.args.FilterCmd = Re("sleep 1");
         s.args.FilterUsr = Re("^ali");
         s.args.NoFilterUsr = Re("bob");
       },
       alice},
      // The review is the last filter: a process must be listed with its PID and its creation
      // time, to the second (FakeProc's is 1700000000 s).
      {"listed in the review",
       [](Scenario& s, FakeProc&) {
         s.reviewed = ReviewedProcs({{8, 1'700'000'000}, {7, 1'700'000'000}});
       },
       alice},
      {"listed in the review with another creation time: a reused PID",
       [](Scenario& s, FakeProc&) {
         // One second off the process's 1700000000 is enough to treat the PID as belonging to
         // another process.
         s.reviewed = ReviewedProcs({{7, 1'699'999'999}});
       },
       std::string("getFilteredProcs: Filtering PID 7; creation ") + kCreated +
           " is not the one the reviewed report lists for this PID (or could not be "
           "determined)."},
      {"listed in the review, creation time unknown",
       [](Scenario& s, FakeProc& p) {
         // A time unknown on the process's side cannot be confirmed against the report, so the
         // process is excluded; the next case shows the same for a time the report lacks.
         s.reviewed = ReviewedProcs({{7, 1'700'000'000}});
         p.create_ms = PermissionDenied();
       },
       "getFilteredProcs: Filtering PID 7; creation (?) is not the one the reviewed report lists "
       "for this PID (or could not be determined)."},
      {"listed in the review without a creation time",
       [](Scenario& s, FakeProc&) {
         s.reviewed = ReviewedProcs({{7, std::nullopt}});
       },
       std::string("getFilteredProcs: Filtering PID 7; creation ") + kCreated +
           " is not the one the reviewed report lists for this PID (or could not be "
           "determined)."},
      {"not listed in the review",
       [](Scenario& s, FakeProc&) {
         // A PID that the report does not list gets its own message, apart from the one for a PID
         // listed with a different time.
         s.reviewed = ReviewedProcs({{8, 1'700'000'000}});
       },
       "getFilteredProcs: Filtering PID 7; PID is not listed in the reviewed report."},
      {"a review that lists nothing", [](Scenario& s, FakeProc&) { s.reviewed = ReviewedProcs(); },
       "getFilteredProcs: Filtering PID 7; PID is not listed in the reviewed report."},
      {"listed in the review, but no longer passing the other filters",
       [](Scenario& s, FakeProc&) {
         // Being in the report does not override the other filters: the command-line pattern runs
         // before the review and supplies the message.
         s.reviewed = ReviewedProcs({{7, 1'700'000'000}});
         s.args.FilterCmd = Re("sleep 200");
       },
       "getFilteredProcs: Filtering PID 7; cmd line '/bin/sleep 100' does not match filter or "
       "could not be determined."},
      {"listed in the review, but its owner is root now",
       [](Scenario& s, FakeProc& p) {
         // The root rule also precedes the review, so a reviewed process that now belongs to root
         // is left alone.
         s.reviewed = ReviewedProcs({{7, 1'700'000'000}});
         p.uids = Ids(0);
       },
       root},
      {"every value unknown, root forced",
       [](Scenario& s, FakeProc& p) {
         // Denied items leave their values unknown without failing the record. Root has to be
         // forced because unknown IDs count as root's; with no pattern, age or review given,
         // nothing else looks at the missing values.
         s.args.ForceAllowRoot = true;
         p.uids = p.gids = PermissionDenied();
         p.cmdline = p.name = p.exe = PermissionDenied();
         p.create_ms = PermissionDenied();
       },
       Adding("(?)", "(?)", "(?)", "(?)", "(?)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.setup(s, s.Add(7));
    ScanResult r = s.Scan();
    EXPECT_EQ(r.err, std::nullopt);
    EXPECT_EQ(s.LinesAbout(7), std::vector<std::string>{c.want});
    // The expected line also tells the outcome: rfind from position 0 tests whether it starts with
    // "Adding", so a case needs no separate flag for a kept process.
    const bool kept = c.want.rfind("getFilteredProcs: Adding", 0) == 0;
    if (kept) {
      ASSERT_TRUE(r.procs.has_value());
      ASSERT_EQ(r.procs->size(), 1u);
      EXPECT_EQ((*r.procs)[0]->PID, 7);
    } else {
      // A scan that keeps nothing returns no list at all, not an empty one.
      EXPECT_EQ(r.procs, std::nullopt);
    }
  }
}

// Each process is read as its filters need it: the status and stat files first, the name,
// the executable link and the command line only for the pattern filter that looks at them,
// and the rest only for a process that passes. An item that is never read can no longer
// fail the run or drop the process as ended; what is read fails and drops as before, in the
// order a whole record reads its items.
TEST(GetFilteredProcs, ReadsEachProcessAsItsFiltersNeedIt) {
  const std::string name_line =
      "getFilteredProcs: Filtering PID 7; name 'sleep' does not match filter or could not be "
      "determined.";
  const std::string root_line = "getFilteredProcs: Filtering PID 7; EUID is root user.";
  struct Case {
    const char* name;
    std::function<void(Scenario&, FakeProc&)> setup;
    std::string line;  // the one debug line about PID 7; empty for none
    std::string err;   // the scan's error; empty for none
    // Copied into filter.selectors below, since this test does not go through Scenario::Scan.
    std::optional<std::vector<int32_t>> parent = std::nullopt;  // --parent
  };
  // The kind of fault decides what a read leads to: a plain Error fails the record and shows up as
  // the scan's error, while Vanished on the name or command line drops the process with neither a
  // line nor an error. A case that expects a filter's line and no error thus shows that the faulty
  // items were not read.
  const std::vector<Case> cases = {
      {"a process the name filter drops: nothing else is read",
       [](Scenario& s, FakeProc& p) {
         s.args.FilterName = Re("^nginx$");
         s.args.IncludeConns = true;
         p.cmdline = Error("cmdline read");
         p.exe = Error("exe read");
         p.connections = Error("connections read");
       },
       name_line, ""},
      {"a root-owned process whose command line is gone is dropped by the root rule",
       [](Scenario&, FakeProc& p) {
         // Had either item been read, the process would have been dropped as ended, without a
         // line. The root rule's message shows that it decided first.
         p.uids = Ids(0);
         p.cmdline = Vanished();
         p.name = Vanished();
       },
       root_line, ""},
      {"the age window decides before any name is read",
       [](Scenario& s, FakeProc& p) {
         // An age of 1h is not above 2h, so the window drops the process and the failing name is
         // not reached.
         s.args.MaxAge = std::chrono::hours(2);
         s.args.FilterName = Re("sleep");
         p.name = Error("name read");
       },
       std::string("getFilteredProcs: Filtering PID 7; creation ") + kCreated +
           " is not older than 2h0m0s and/or not younger than (?) (or could not be "
           "determined).",
       ""},
      {"the name filter reads the name, whose failure fails the record",
       [](Scenario& s, FakeProc& p) {
         // A failed read is not taken as a mismatch: there is no debug line for the process, only
         // the error.
         s.args.FilterName = Re("sleep");
         p.name = Error("name read");
       },
       "", "name read"},
      {"a name gone with its process drops it silently",
       [](Scenario& s, FakeProc& p) {
         s.args.FilterName = Re("^nginx$");
         p.name = Vanished();
       },
       "", ""},
      {"the executable filter reads the link, not the command line",
       [](Scenario& s, FakeProc& p) {
         s.args.FilterBin = Re("^/usr/");
         p.cmdline = Error("cmdline read");
       },
       "getFilteredProcs: Filtering PID 7; binary '/bin/sleep' does not match filter or could "
       "not be determined.",
       ""},
      {"the command-line filter drops before the link is read",
       [](Scenario& s, FakeProc& p) {
         // No executable pattern is given, so the failing link is left alone when the command-line
         // pattern drops the process.
         s.args.FilterCmd = Re("nginx");
         p.exe = Error("exe read");
       },
       "getFilteredProcs: Filtering PID 7; cmd line '/bin/sleep 100' does not match filter or "
       "could not be determined.",
       ""},
      {"the user filter needs no item beyond the status file",
       [](Scenario& s, FakeProc& p) {
         // The user name comes from the effective UID and the account database, so the three
         // failing items play no part.
         s.args.FilterUsr = Re("^bob$");
         p.cmdline = p.name = p.exe = Error("read");
       },
       "getFilteredProcs: Filtering PID 7; user 'alice' does not match filter or could not be "
       "determined.",
       ""},
      {"a selector decides on the stat file alone",
       [](Scenario& s, FakeProc& p) {
         // The second value of ProcStat is the parent PID. The user pattern passes, then the
         // selector finds parent 3 where only 1 is accepted, without reading the failing items.
         s.args.FilterUsr = Re("alice");
         p.stat = ProcStat{'S', 3, 1, 1, 0, std::nullopt};
         p.cmdline = p.name = p.exe = Error("read");
       },
       "getFilteredProcs: Filtering PID 7; parent PID 3 is not selected (or could not be "
       "determined).",
       "", std::vector<int32_t>{1}},
      {"a kept process is read whole",
       [](Scenario& s, FakeProc& p) {
         // The name filter passes the process, and the error comes from completing the record
         // afterwards. The process then counts as failed, with no "Adding" line.
         s.args.FilterName = Re("sleep");
         p.cmdline = Error("cmdline read");
       },
       "", "cmdline read"},
      {"the connections are read for a kept process",
       [](Scenario& s, FakeProc& p) {
         s.args.IncludeConns = true;
         p.connections = Error("connections read");
       },
       "", "connections read"},
      {"PID exclusion still reads the status file",
       [](Scenario& s, FakeProc& p) {
         // The exclusion itself needs nothing but the PID, yet with the debug log the status file
         // is read first. Its error is therefore reported in place of the exclusion line.
         s.args.ExcludePids = std::vector<int32_t>{7};
         p.uids = Error("malformed status");
       },
       "", "malformed status"},
      {"a failing stat file after a command line gone: the process ended",
       [](Scenario&, FakeProc& p) {
         // Two faults at once are settled in the order of a whole record, where the command line
         // comes before the creation time. The command line that is gone wins, so the process
         // counts as ended and the stat error is not reported.
         p.create_ms = Error("malformed stat");
         p.cmdline = Vanished();
       },
       "", ""},
      {"a stat file gone after a failing command line: the command line's error",
       [](Scenario&, FakeProc& p) {
         // The reverse of the case above: the command line's error comes first, so it is reported
         // although the creation time is gone.
         p.create_ms = Vanished();
         p.cmdline = Error("cmdline read");
       },
       "", "cmdline read"},
      {"a failing stat file fails a process no filter keeps",
       [](Scenario& s, FakeProc& p) {
         // The name pattern would drop this process, but with the debug log the stat file is read
         // before the patterns, so its failure fails the record.
         s.args.FilterName = Re("^nginx$");
         p.stat = Error("malformed stat");
       },
       "", "malformed stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    FakeProc& p = s.Add(7);
    c.setup(s, p);
    ScanFilter filter = ScanFilterOf(s.args);
    filter.selectors.parent = c.parent;
    ScanResult r = getFilteredProcs(filter, s.log, s.source, s.sys, s.accounts);
    EXPECT_EQ(s.LinesAbout(7),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(r.err ? r.err->text() : "", c.err);
    // None of these cases yields a record: the process is dropped, failed or ended while being
    // read.
    EXPECT_EQ(r.procs, std::nullopt);
  }
}

// Without the debug log a process is read only until a filter decides it, the cheapest
// first, and a selected one only as far as the run's outputs show it: an item that is never
// read cannot fail the record (each is made to fail here), and one that is read does.
TEST(GetFilteredProcs, WithoutTheDebugLogReadsOnlyWhatDecides) {
  struct Case {
    const char* name;
    std::function<void(Scenario&, FakeProc&)> setup;
    bool whole = false;  // the run's outputs show the records
    std::string err;     // the scan's error; empty for none
    bool kept = false;
  };
  // A case that sets neither err nor kept expects a quiet drop: no error although some items are
  // set to fail, and no record.
  const std::vector<Case> cases = {
      {"the name decides before the status file",
       [](Scenario& s, FakeProc& p) {
         // The name pattern decides before the IDs are needed. With the debug log the status file
         // would be read first and its error reported.
         s.args.FilterName = Re("^nginx$");
         p.uids = p.gids = Error("status read");
         p.cmdline = Error("cmdline read");
       }},
      {"a name that cannot match leaves the command line unread",
       [](Scenario& s, FakeProc& p) {
         // The name has 17 bytes, over the 15 that the stat file holds. It begins with "a", so no
         // lengthening could make it match "nginx" and the command line need not be read to
         // complete it.
         s.args.FilterName = Re("^nginx$");
         p.name = std::string("averylongprocname");
         p.cmdline = Error("cmdline read");
       }},
      {"a search of the command line reads it first",
       [](Scenario& s, FakeProc& p) {
         // The command-line pattern drops the process before either the stat or the status file
         // matters, so none of the four failures appears.
         s.args.FilterCmd = Re("nginx");
         p.uids = Error("status read");
         p.stat = Error("stat read");
         p.create_ms = Error("stat read");
         p.name = Error("name read");
       }},
      {"with -R -r nothing needs the status file",
       [](Scenario& s, FakeProc& p) {
         // Forcing both lifts the two rules that need the IDs, and no user pattern is given. The
         // process is kept even though its status items would all fail.
         s.args.ForceAllowRoot = s.args.ForceAllowNonRoot = true;
         s.args.FilterName = Re("sleep");
         p.uids = p.gids = Error("status read");
         p.groups = Error("status read");
       },
       false, "", true},
      {"the root rule reads the status file of a process still in",
       [](Scenario& s, FakeProc& p) {
         // The name matches here, so it no longer settles the matter. The root rule needs the
         // UIDs, and their failure becomes the scan's error.
         s.args.FilterName = Re("sleep");
         p.uids = Error("status read");
       },
       false, "status read"},
      {"a count or a signal reads a selected process no further than its stat file",
       [](Scenario&, FakeProc& p) {
         // The root rule takes the UIDs, which are readable. The group IDs, name, link and command
         // line would only fill out the record, so their failures stay unseen.
         p.cmdline = Error("cmdline read");
         p.exe = Error("exe read");
         p.name = Error("name read");
         p.gids = Error("status read");
       },
       false, "", true},
      {"a selected process whose stat file fails fails the record",
       [](Scenario&, FakeProc& p) { p.stat = Error("stat read"); }, false, "stat read"},
      {"a report reads a selected process whole",
       [](Scenario&, FakeProc& p) {
         // Both items are set to fail and the command line's error is the one reported, because a
         // whole record reads it before the link.
         p.exe = Error("exe read");
         p.cmdline = Error("cmdline read");
       },
       true, "cmdline read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    // Passed in place of the scenario's own logger. With the debug log on, the scan would read in
    // the other order and these cases would give other results.
    RecordingLogger quiet(false);
    FakeProc& p = s.Add(7);
    c.setup(s, p);
    ScanFilter filter = ScanFilterOf(s.args);
    filter.whole_records = c.whole;
    ScanResult r = getFilteredProcs(filter, quiet, s.source, s.sys, s.accounts);
    EXPECT_EQ(r.err ? r.err->text() : "", c.err);
    EXPECT_EQ(SortedPids(r.procs), c.kept ? std::vector<int32_t>{7} : std::vector<int32_t>{});
    // A record that is not read whole lacks the command line but does have its start time, which
    // comes from the stat file.
    if (c.kept && !c.whole) {
      EXPECT_FALSE(r.procs->front()->Cmd);
      EXPECT_TRUE(r.procs->front()->Start);
    }
  }
}

// A process the filters drop links the tree by its parent even when an item that no filter
// reads is gone; a process that ended while it was read does not.
TEST(GetFilteredProcs, DroppedProcessesLinkTheTree) {
  // Two chains hang from PID 10. In 10, 11, 12 the middle process is dropped by a filter but still
  // links, so 12 is found. In 10, 13, 14 the middle one ended while being read, so its link is
  // lost and 14 is not found.
  Scenario s;
  s.Add(10).stat = ProcStat{'S', 1, 1, 1, 0, std::nullopt};
  FakeProc& middle = s.Add(11);
  middle.stat = ProcStat{'S', 10, 1, 1, 0, std::nullopt};
  middle.uids = Ids(0);  // root's: dropped by the root rule
  // Would count as ended if it were read. The root rule drops the process first, so the parent
  // link survives.
  middle.cmdline = Vanished();
  s.Add(12).stat = ProcStat{'S', 11, 1, 1, 0, std::nullopt};
  FakeProc& ended = s.Add(13);  // passes the filters, then ends while it is read whole
  ended.stat = ProcStat{'S', 10, 1, 1, 0, std::nullopt};
  ended.cmdline = Vanished();
  s.Add(14).stat = ProcStat{'S', 13, 1, 1, 0, std::nullopt};
  ScanFilter filter = ScanFilterOf(s.args);
  // The root of the tree is itself selected, as the expected PIDs 10 and 12 show.
  filter.selectors.tree = std::vector<int32_t>{10};
  ScanResult r = getFilteredProcs(filter, s.log, s.source, s.sys, s.accounts);
  EXPECT_EQ(r.err, std::nullopt);
  EXPECT_EQ(SortedPids(r.procs), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(s.LinesAbout(11),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 11; EUID is root user."});
  EXPECT_TRUE(s.LinesAbout(13).empty());
}

// A command line cut at its bound is said once, as soon as it is read, whether a filter
// reads it or only the whole record does; matching and the record use what was read.
TEST(GetFilteredProcs, ACutCommandLineIsSaidOnce) {
  // The notice is written once per process and comes before the line that tells the outcome. The
  // bound is 6 x 1048576 = 6291456 bytes.
  const std::string cut =
      "getFilteredProcs: PID 7 shows a command line longer than 6291456 bytes; only its first "
      "6291456 bytes are read, matched and reported.";
  struct Case {
    const char* name;
    const char* cmd_filter;  // none: no -c
    bool kept;
  };
  // The last pattern ends in $, so it fails on "/srv/worker xxxx" but matches the "/srv/worker" of
  // PID 8. That is why PID 8 is kept in each case.
  const Case cases[] = {
      {"no filter reads it", nullptr, true},
      {"a filter matches it", "^/srv/worker", true},
      {"a filter drops it", "^/srv/worker$", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    FakeProc& p = s.Add(7);
    p.cmdline = std::string("/srv/worker xxxx");
    // The flag alone marks the line as cut; the short text stands in for the part that was read.
    p.cmdline_cut = true;
    s.Add(8).cmdline = std::string("/srv/worker");  // whole: nothing said
    if (c.cmd_filter) s.args.FilterCmd = Re(c.cmd_filter);
    ScanResult r = s.Scan();
    const std::vector<std::string> lines = s.LinesAbout(7);
    // Must hold before the two lines are indexed, hence an ASSERT that ends the test.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], cut);
    EXPECT_EQ(lines[1].find(c.kept ? "getFilteredProcs: Adding PID 7"
                                   : "getFilteredProcs: Filtering PID 7; cmd"),
              size_t{0})
        << lines[1];
    EXPECT_EQ(SortedPids(r.procs), c.kept ? (std::vector<int32_t>{7, 8}) : std::vector<int32_t>{8});
    EXPECT_EQ(s.LinesAbout(8).size(), 1u);
  }
}

// One process for each outcome beside the two that pass: 2 and 4 fail, 5 ends while being read and
// 6 is dropped by the root rule. Only the failures reach the returned error, and they do not cost
// the scan the records of 1 and 3.
TEST(GetFilteredProcs, FailedRecordsAreAggregatedBesideThoseThatPassed) {
  Scenario s;
  s.Add(1);
  s.Add(2).uids = Error("malformed status of 2");
  s.Add(3);
  s.Add(4).cmdline = Error("cmdline of 4 unreadable");
  s.Add(5).uids = Vanished();  // ended while it was read
  s.Add(6).uids = Ids(0);      // root-owned
  ScanResult r = s.Scan();
  EXPECT_EQ(SortedPids(r.procs), (std::vector<int32_t>{1, 3}));
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(SortedLines(r.err->text()),
            (std::vector<std::string>{"cmdline of 4 unreadable", "malformed status of 2"}));

  // Each failure is also logged on its own with its PID, which the returned text does not add. The
  // order depends on the workers, hence the sort.
  auto errors = s.log.messages(LogLevel::kError);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "getFilteredProcs: Received error fetching proc info for PID 2: malformed status "
                "of 2",
                "getFilteredProcs: Received error fetching proc info for PID 4: cmdline of 4 "
                "unreadable"}));
  EXPECT_TRUE(s.LinesAbout(5).empty());
  // The closing count is not written when any record failed.
  for (const auto& m : s.log.messages(LogLevel::kDebug)) {
    EXPECT_EQ(m.find("processes and filtered to"), std::string::npos) << m;
  }
}

// Of the ten handles looked at over both rounds, just two may still have their folder open: those
// of PIDs 1 and 5 when a signal is to be sent. A process that was dropped, failed or ended must
// have its folder closed even then.
TEST(GetFilteredProcs, FoldersStayOpenOnlyForRecordsSelectedForASignal) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "with a signal" : "without a signal");
    Scenario s;
    if (signal) s.args.Signal = SigArg{15};
    s.Add(1);
    s.Add(2).uids = Ids(0);              // dropped by a filter
    s.Add(3).uids = Error("malformed");  // failed
    s.Add(4).cmdline = Vanished();       // ended while it was read
    s.Add(5);
    ScanResult r = s.Scan();
    EXPECT_EQ(SortedPids(r.procs), (std::vector<int32_t>{1, 5}));
    // The fake source keeps the handles it gave out, so those of processes without a record can be
    // checked too.
    const auto handles = s.source.listed();
    ASSERT_EQ(handles.size(), 5u);
    for (const auto& h : handles) {
      SCOPED_TRACE(h.pid);
      EXPECT_EQ(h.handle->folder.valid(), signal && (h.pid == 1 || h.pid == 5));
    }
  }
}

TEST(GetFilteredProcs, NothingPassedIsAnAbsentList) {
  {
    SCOPED_TRACE("all filtered");
    Scenario s;
    // Filtering everything out is not an error, and the closing count is still written, with 0.
    s.Add(1).uids = Ids(0);
    s.Add(2).uids = Ids(0);
    ScanResult r = s.Scan();
    EXPECT_EQ(r.procs, std::nullopt);
    EXPECT_EQ(r.err, std::nullopt);
    EXPECT_TRUE(s.log.Contains(
        LogLevel::kDebug, "getFilteredProcs: Fetched 2 processes and filtered to 0 processes."));
  }
  {
    SCOPED_TRACE("all failed");
    Scenario s;
    // No name pattern is given, so the name is read to complete the record. An aggregate of a
    // single error is just that error's text, without a prefix or line break.
    s.Add(1).name = Error("bad name");
    ScanResult r = s.Scan();
    EXPECT_EQ(r.procs, std::nullopt);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->text(), "bad name");
  }
}

TEST(GetFilteredProcs, AnEmptyProcessList) {
  Scenario s;
  ScanResult r = s.Scan();
  EXPECT_EQ(r.procs, std::nullopt);
  EXPECT_EQ(r.err, std::nullopt);
  // Compares the complete debug log, so any further line would fail the test. With no processes,
  // the start, the fetched count and the closing count are what remains.
  EXPECT_EQ(s.log.messages(LogLevel::kDebug),
            (std::vector<std::string>{
                "getFilteredProcs: Getting all processes and filtering to specified parameters.",
                "getFilteredProcs: Fetched 0 total processes.",
                "getFilteredProcs: Fetched 0 processes and filtered to 0 processes."}));
}

TEST(GetFilteredProcs, AFailedListingIsReturnedUnchanged) {
  Scenario s;
  s.Add(1);
  s.source.list_error = Error::FromErrno(EACCES, "open /proc");
  // The error must come back with its errno, not just its text, so that a caller can still
  // recognise a permission failure.
  ScanResult r = s.Scan();
  EXPECT_EQ(r.procs, std::nullopt);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->text(), "open /proc: Permission denied");
  EXPECT_EQ(r.err->sys_errno(), EACCES);
  EXPECT_TRUE(r.err->IsPermission());
  EXPECT_EQ(s.log.messages(LogLevel::kError),
            std::vector<std::string>{"getFilteredProcs: Received error fetching all processes: "
                                     "open /proc: Permission denied"});
  // The scan stops at the failed listing: neither count is logged, and no process is opened
  // although PID 1 had been added.
  EXPECT_EQ(s.log.messages(LogLevel::kDebug),
            std::vector<std::string>{
                "getFilteredProcs: Getting all processes and filtering to specified parameters."});
  EXPECT_EQ(s.source.open_calls(), 0);
}

// Puts many processes through the concurrent workers, with and without the debug log; both ways
// must select the same PIDs. Comparing sorted lists catches a process that is lost as well as one
// that is returned twice.
TEST(GetFilteredProcs, ManyProcessesEachDecidedOnce) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug on" : "debug off");
    Scenario s;
    RecordingLogger log(debug);
    const int n = 3000;
    std::vector<int32_t> want;
    for (int32_t pid = 1; pid <= n; ++pid) {
      FakeProc& p = s.Add(pid);
      // Even PIDs, multiples of 6 included, are root's, and odd multiples of 3 have another name.
      // Of 1500 odd PIDs 500 are multiples of 3, which leaves 1000 to keep.
      if (pid % 2 == 0) {
        p.uids = Ids(0);
      } else if (pid % 3 == 0) {
        p.name = std::string("other");
      } else {
        want.push_back(pid);
      }
    }
    s.args.FilterName = Re("^sleep$");
    ScanResult r = getFilteredProcs(ScanFilterOf(s.args), log, s.source, s.sys, s.accounts);
    EXPECT_EQ(r.err, std::nullopt);
    EXPECT_EQ(SortedPids(r.procs), want);
    if (debug) {
      EXPECT_TRUE(
          log.Contains(LogLevel::kDebug, "getFilteredProcs: Fetched 3000 total processes."));
      EXPECT_TRUE(log.Contains(LogLevel::kDebug,
                               "getFilteredProcs: Fetched 3000 processes and filtered to " +
                                   std::to_string(want.size()) + " processes."));
      // Start, count, one line per process, final count.
      EXPECT_EQ(log.messages(LogLevel::kDebug).size(), size_t{n} + 3);
    } else {
      // Without the debug log a scan free of errors writes nothing at any level.
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace vantrel
