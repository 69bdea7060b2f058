/*
 * Compares the help screen and the dump of Args with literal text, so that a change to an option's
 * wording, order or column shows up as a failure. The expected 80-column screen is put together by
 * Screen80 from the application screen and the three groups that stand before the help option;
 * other widths are checked through single entries, which Entry cuts out of the screen. The dump
 * tests go through ParseArgs first, so they cover the path from the command line to the printed
 * field, and they look at which groups are left out when nothing in them is set.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace vantrel {
namespace {

// The screen as it was before the follow-up options, for a standard input that is no
// terminal: 80 columns, so descriptions start at column 50 and wrap at 30 characters. Every
// line of it must stay as it is.
constexpr std::string_view kScreen80 = R"screen(Usage:
  vantrel [OPTIONS]

Application Options:
  -v, --version                                   Print the version and exit.
  -V, --detail                                    Print detailed version info
                                                  and exit.
  -d, --debug                                     If specified, enable debug
                                                  logging. This WILL log
                                                  potentially sensitive
                                                  information, so be careful.
                                                  [$VANTREL_DEBUG]
  -f, --out-format=[json|cjson|xml|cxml|yml|toml] The output format of
                                                  processes signaled (or would
                                                  be signaled). If unspecified,
                                                  don't print any process
                                                  information. [$VANTREL_FMT]
  -o, --out=                                      If specified and
                                                  -f/--out-format is specified,
                                                  write to this file instead of
                                                  STDOUT.
      --out-mode=                                 The permissions octal mode if
                                                  -f/--out-format and -o/--out
                                                  are specified. (default:
                                                  0o0640)
      --out-uid=                                  The UID to set the -o/--out
                                                  file to. Default is Vantrel's
                                                  EUID. Ignored if not EUID
                                                  0/root.
      --out-gid=                                  The GID to set the -o/--out
                                                  file to. Default is Vantrel's
                                                  EGID. Ignored if not EUID
                                                  0/root.
  -p, --pid=                                      If specified, this PID will
                                                  be explicitly filtered out
                                                  and the signal (if
                                                  -s/--signal is specified)
                                                  will not be sent to these.
                                                  May be specified multiple
                                                  times.
  -a, --min-age=                                  If specified, the minimum age
                                                  threshold for processes; only
                                                  processes younger than this
                                                  amount of time will be
                                                  included. Takes a duration
                                                  such as 90s, 1.5h or 2h45m
                                                  (units ns, us, ms, s, m, h).
                                                  [$VANTREL_AGE_MIN]
  -A, --max-age=                                  If specified, the maximum age
                                                  threshold for processes; only
                                                  processes older than this
                                                  amount of time will be
                                                  included. Takes a duration
                                                  such as 90s, 1.5h or 2h45m
                                                  (units ns, us, ms, s, m, h).
                                                  [$VANTREL_AGE_MAX]
  -n, --name-filter=                              If specified, limit processes
                                                  to this matching (regex)
                                                  name. Note that a process
                                                  name may *or may not* be the
                                                  same as the process cmdline
                                                  and/or process executable.
                                                  See also -N/--no-name-filter.
                                                  [$VANTREL_FLTR_NM]
  -N, --no-name-filter=                           The regex pattern to use to
                                                  negate matches from
                                                  -n/--name-filter.
                                                  [$VANTREL_NFLTR_NM]
  -e, --exe-filter=                               If specified, limit processes
                                                  to this matching (regex)
                                                  executable (/proc/<pid>/exe).
                                                  See also -E/--no-exe-filter.
                                                  [$VANTREL_FLTR_BIN]
  -E, --no-exe-filter=                            The regex pattern to use to
                                                  negate matches from
                                                  -e/--exe-filter.
                                                  [$VANTREL_NFLTR_BIN]
  -c, --cmd-filter=                               If specified, limit processes
                                                  to this matching (regex)
                                                  cmdline
                                                  (/proc/<pid>/cmdline). See
                                                  also -C/--no-cmd-filter.
                                                  [$VANTREL_FLTR_CMD]
  -C, --no-cmd-filter=                            The regex pattern to use to
                                                  negate matches from
                                                  -c/--cmd-filter.
                                                  [$VANTREL_NFLTR_CMD]
  -u, --user-filter=                              If specified, limit processes
                                                  to this matching (regex)
                                                  user/owner (EUID, not
                                                  RUID/SUID). Processes owned
                                                  by root (EUID 0) are never
                                                  signaled (unless
                                                  -R/--force-allow-root). See
                                                  also -U/--no-user-filter.
                                                  [$VANTREL_FLTR_USR]
  -U, --no-user-filter=                           The regex pattern to use to
                                                  negate matches from
                                                  -u/--user-filter.
                                                  [$VANTREL_NFLTR_USR]
  -r, --force-allow-nonroot                       Normally, if invoking user is
                                                  not EUID 0/root, the filtered
                                                  processes will be limited to
                                                  only the current user. This
                                                  option suppresses that
                                                  behavior at the cost of some
                                                  processes not being able to
                                                  be fully populated or managed
                                                  via -s/--signal.
                                                  [$VANTREL_FRC_NONROOT]
  -R, --force-allow-root                          If specified, above
                                                  restrictions on
                                                  -u/--user-filter not matching
                                                  root processes will be
                                                  lifted. THIS IS DANGEROUS. BE
                                                  SURE YOU KNOW WHAT YOU ARE
                                                  DOING. [$VANTREL_FRC_ROOT]
      --conns                                     Include network/socket
                                                  connections for each process.
                                                  [$VANTREL_CONNS]
  -s, --signal=                                   If specified, send this
                                                  signal. Can be either the
                                                  integer (e.g. 15) or the
                                                  symbolic Name (e.g. 'TERM',
                                                  'SIGTERM'). If you're
                                                  stopping processes, you
                                                  likely want SIGTERM. THIS
                                                  OPTION CAN BE DANGEROUS AND
                                                  CAN LEAD TO DATA LOSS OR
                                                  SYSTEM ERRORS. BE SURE YOU
                                                  KNOW WHAT YOU ARE DOING.
                                                  [$VANTREL_SIG]

Help Options:
  -h, --help                                      Show this help message
)screen";

// The group of the follow-up options, which stands between the application options and the
// help option, in the same columns.
constexpr std::string_view kFollowUp80 = R"screen(
Follow-up Options:
      --wait=                                     After the signal, wait up to
                                                  this long for every signaled
                                                  process to end; without
                                                  -s/--signal, wait for the
                                                  selected processes and signal
                                                  nothing. Takes a positive
                                                  duration such as 30s, 1.5m or
                                                  2m30s (units ns, us, ms, s,
                                                  m, h). [$VANTREL_WAIT]
      --escalate=                                 Send this signal to the
                                                  processes still running when
                                                  --wait ends, then wait as
                                                  long again (or as
                                                  --escalate-wait says). Same
                                                  forms as -s/--signal (e.g.
                                                  'KILL'). Requires -s/--signal
                                                  and --wait.
                                                  [$VANTREL_ESCALATE]
      --escalate-wait=                            How long to wait after the
                                                  --escalate signal; as long as
                                                  --wait if not specified.
                                                  Requires --escalate. Takes a
                                                  positive duration such as 5s.
                                                  [$VANTREL_ESCALATE_WAIT]
      --reviewed=                                 Act only on processes listed
                                                  in this report, written
                                                  earlier by Vantrel in any
                                                  format: a process passes only
                                                  when its PID and its start
                                                  time both match a listed one.
                                                  A file that is no such report
                                                  ends the run before anything
                                                  is signaled.
                                                  [$VANTREL_REVIEWED]
)screen";

// The group of the selection options, between the application and the follow-up options,
// in the same columns: none of its entries is wide enough to move them.
constexpr std::string_view kSelection80 = R"screen(
Selection Options:
      --parent=                                   Select only processes whose
                                                  parent is this PID. May be
                                                  specified multiple times.
      --tree=                                     Select only this process and
                                                  its descendants at the time
                                                  of the scan. May be specified
                                                  multiple times.
      --pgroup=                                   Select only processes in this
                                                  process group; 0 is Vantrel's
                                                  own. May be specified
                                                  multiple times.
      --session=                                  Select only processes in this
                                                  session; 0 is Vantrel's own.
                                                  May be specified multiple
                                                  times.
      --terminal=                                 Select only processes whose
                                                  controlling terminal is this
                                                  one: pts/N, ttyN, ttySN or
                                                  MAJOR:MINOR. May be specified
                                                  multiple times.
      --uid=                                      Select only processes with
                                                  this effective UID: a number
                                                  or a user name. May be
                                                  specified multiple times.
      --ruid=                                     Select only processes with
                                                  this real UID: a number or a
                                                  user name. May be specified
                                                  multiple times.
      --gid=                                      Select only processes with
                                                  this real GID: a number or a
                                                  group name. May be specified
                                                  multiple times.
      --state=                                    Select only processes in one
                                                  of these run states, given as
                                                  letters (R, S, D, Z, T, t, W,
                                                  X, x, K, P, I), e.g. DZ.
      --cgroup=                                   Select only processes whose
                                                  cgroup path matches this
                                                  (regex) pattern.
      --unit=                                     Select only processes of this
                                                  systemd unit, by exact name;
                                                  a name without .service,
                                                  .scope or .socket means
                                                  .service. May be specified
                                                  multiple times.
      --ns=                                       Select only processes that
                                                  share namespaces with this
                                                  PID (0: Vantrel's own), or
                                                  the one namespace of this
                                                  file (a path, such as
                                                  /run/netns/NAME), which a
                                                  reused PID cannot change. See
                                                  also --nslist.
      --nslist=                                   The namespaces --ns compares,
                                                  comma-separated: pid, mnt,
                                                  net, ipc, uts, user, cgroup.
                                                  All of them if not specified.
                                                  Requires --ns.
      --newest                                    Keep only the newest of the
                                                  selected processes (by start
                                                  time, then PID).
      --oldest                                    Keep only the oldest of the
                                                  selected processes (by start
                                                  time, then PID).
      --pidfile=                                  Select only the process whose
                                                  PID is written in this file.
                                                  As root, a file that belongs
                                                  to another user selects only
                                                  that user's processes. May be
                                                  specified multiple times.
      --all                                       With no filter and no
                                                  selector, select every
                                                  process the other rules
                                                  allow: a signal run needs one
                                                  of them or this.
      --require-match                             Exit with status 1 if no
                                                  process was selected other
                                                  than Vantrel itself and its
                                                  ancestors.
                                                  [$VANTREL_REQUIRE_MATCH]
)screen";

// The group of the display options, between the selection and the follow-up options, in
// the same columns.
constexpr std::string_view kDisplay80 = R"screen(
Display Options:
      --list                                      Print the selected processes
                                                  on standard output as a
                                                  table, one line each in PID
                                                  order: PID, PPID, USER,
                                                  STATE, AGE, NAME and COMMAND.
                                                  On a terminal the command is
                                                  cut to its width.
      --no-headers                                Leave the header line out of
                                                  --list. Requires --list.
      --count                                     Print the number of selected
                                                  processes on standard output.
      --pids                                      Print the PIDs of the
                                                  selected processes on
                                                  standard output, one a line
                                                  in PID order, as $(...) takes
                                                  them.
      --delimiter=                                Write this text between the
                                                  PIDs of --pids instead of a
                                                  line feed (e.g. ',' for ps
                                                  -p). Requires --pids.
      --echo                                      Print a line on standard
                                                  output for each process the
                                                  signal reached (e.g. 'TERM
                                                  4242 sleep'); with --wait
                                                  also for each escalation and
                                                  each process that remains. A
                                                  refused delivery gets its
                                                  line on standard error.
                                                  Requires -s/--signal.
)screen";

// Today's screen with the selection, display and follow-up groups inserted before the help
// option's group.
std::string Screen80() {
  // A copy, because the constant is a view and the groups are inserted in place.
  std::string s(kScreen80);
  // The match begins at the newline that forms the blank line before the heading. Each group text
  // starts with such a blank line of its own and ends after its last entry, so the pieces join
  // without any extra newline. Should the heading be missing, find gives npos and insert throws,
  // which fails the test instead of comparing a wrong screen.
  return s.insert(s.find("\nHelp Options:\n"),
                  std::string(kSelection80) + std::string(kDisplay80) + std::string(kFollowUp80));
}

// All three calls must give one screen: the description column is 50, which leaves 80 - 50 = 30
// characters for the text.
TEST(HelpScreen, WholeScreenWithoutTerminal) {
  const std::string want = Screen80();
  EXPECT_EQ(HelpScreen("/usr/local/bin/vantrel", 0), want);
  EXPECT_EQ(HelpScreen("/usr/local/bin/vantrel", 80), want);
  // A negative width has to be replaced before it is converted to size_t; converted as it is, it
  // would become a huge width and nothing would wrap.
  EXPECT_EQ(HelpScreen("/usr/local/bin/vantrel", -3), want);
}

// Cuts the three groups out of the screen and checks what remains, then checks that their entries
// line up in the same column as the others.
TEST(HelpScreen, TheNewGroupsLeaveEveryOtherLineAsItWas) {
  // 0 takes the default of 80, 40 is narrower than the description column and gets the floor of
  // ten, 80 leaves 30 characters, 120 leaves 70, and 300 leaves 250.
  for (int width : {0, 40, 80, 120, 300}) {
    SCOPED_TRACE(width);
    const std::string screen = HelpScreen("vantrel", width);
    // The newline in front ties the match to a whole heading line and puts the position at the
    // blank line before it, so that the cut below takes that blank line along with the group.
    const size_t from = screen.find("\nSelection Options:\n");
    const size_t display = screen.find("\nDisplay Options:\n");
    const size_t follow_up = screen.find("\nFollow-up Options:\n");
    const size_t to = screen.find("\nHelp Options:\n");
    // These checks end the test on failure because the positions are used to cut the screen next.
    // A missing heading gives npos, the largest size_t: for the display or follow-up heading, the
    // comparison that has it on the left then fails.
    ASSERT_NE(from, std::string::npos);
    ASSERT_LT(from, display);
    ASSERT_LT(display, follow_up);
    ASSERT_LT(follow_up, to);
    // Without the groups, the screen is the one the options before them give on their own:
    // the description column stays at 50, set by the out-format entry.
    const std::string rest = screen.substr(0, from) + screen.substr(to);
    // Only these two widths wrap at 30 characters as the literal does; at the others the same
    // entries break elsewhere.
    if (width == 0 || width == 80) {
      EXPECT_EQ(rest, kScreen80);
    }
    // This entry sets the column: "  -f, --" is 8 characters, the name 10, "=" 1 and the choices
    // 30, together 49, so one blank leads to column 50. The text is matched no further than "The",
    // since at the floor of ten characters the line ends there.
    EXPECT_NE(rest.find("\n  -f, --out-format=[json|cjson|xml|cxml|yml|toml] The"),
              std::string::npos);
    // Six blanks, "--reviewed" and "=" make 17 characters, and 33 more reach column 50.
    EXPECT_NE(screen.find("\n      --reviewed=" + std::string(33, ' ') + "Act"), std::string::npos);
    // A flag has no "=" after its name: 21 characters of entry and 29 blanks make 50.
    EXPECT_NE(screen.find("\n      --require-match" + std::string(29, ' ') + "Exit"),
              std::string::npos);
    // Again a flag, from the display group: 18 characters and 32 blanks.
    EXPECT_NE(screen.find("\n      --no-headers" + std::string(32, ' ') + "Leave"),
              std::string::npos);
  }
}

// Help is reported as an error of its own kind, which carries the screen as its message, so a
// caller that stops on any error also stops here.
TEST(HelpScreen, PrintedByTheParseWithABlankLineAfter) {
  std::ostringstream out, err;
  ParseOutcome o = ParseArgs({"vantrel", "-h"}, {}, 0, out, err);
  // The lines below read through o.error, so the test must not go on without it.
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, ParseErrorKind::kHelp);
  EXPECT_EQ(o.error->message, Screen80());
  // The screen already ends with a newline, so the one the parse adds shows as a blank line. The
  // message above is the screen without that addition.
  EXPECT_EQ(out.str(), Screen80() + "\n");
  // Help that was asked for goes to the output stream alone.
  EXPECT_EQ(err.str(), "");
}

// The lines of `screen` from the one that starts with `first` up to the next entry.
std::string Entry(const std::string& screen, const std::string& first) {
  // Matched at the start of a line, so that an option named inside another one's description is
  // not taken for its entry. `start` is the newline before the entry.
  const size_t start = screen.find("\n" + first);
  // An empty result differs from every expected entry, so a missing option fails its comparison.
  if (start == std::string::npos) return "";
  size_t end = start + 1;
  // The first line is taken without a look at its start. After that the entry goes on while a line
  // begins with 50 blanks, the indent of a wrapped description. The next option has its name
  // within those columns, and the blank line before a heading has no blanks at all, so either one
  // ends the entry.
  do {
    // Steps to the start of the next line. If no newline were left, npos + 1 would wrap to 0,
    // which the loop's first condition catches before comparing. After the last line of the screen
    // `end` equals its size, where compare sees an empty text and stops the loop.
    end = screen.find('\n', end) + 1;  // every entry ends with a newline
  } while (end > 0 && screen.compare(end, 50, std::string(50, ' ')) == 0);
  // Leaves out the newline found before the entry and keeps the one that ends its last line, which
  // is why the expected texts end with "\n".
  return screen.substr(start + 1, end - start - 1);
}

// Covers breaks between words at a width where no word has to be cut, with the default and the
// environment variable wrapped as part of the description.
TEST(HelpScreen, WrapsToTheTerminalWidth) {
  const std::string wide = HelpScreen("vantrel", 120);  // 70 columns of description
  // The first line holds 61 characters; " sensitive" would bring it to 71, one more than fits.
  // What is left is shorter than 70 and goes out as one piece.
  EXPECT_EQ(Entry(wide, "  -d, --debug"),
            "  -d, --debug                                     If specified, enable debug logging. "
            "This WILL log potentially\n"
            "                                                  sensitive information, so be "
            "careful. [$VANTREL_DEBUG]\n");
  // The third line stops at 49 characters although the next word would fill it to exactly 70. Wrap
  // looks for a blank within the first 70 characters, and the one behind that word would be the
  // 71st, so the word moves down. Slashes and hyphens are no places to break:
  // "-U/--no-user-filter." moves whole.
  EXPECT_EQ(Entry(wide, "  -u, --user-filter="),
            "  -u, --user-filter=                              If specified, limit processes to "
            "this matching (regex) user/owner\n"
            "                                                  (EUID, not RUID/SUID). Processes "
            "owned by root (EUID 0) are never\n"
            "                                                  signaled (unless "
            "-R/--force-allow-root). See also\n"
            "                                                  -U/--no-user-filter. "
            "[$VANTREL_FLTR_USR]\n");
  // The default is shown as the option table spells it, "0o0640", while the dump formats the
  // number itself and writes "0o640".
  EXPECT_EQ(Entry(wide, "      --out-mode="),
            "      --out-mode=                                 The permissions octal mode if "
            "-f/--out-format and -o/--out are\n"
            "                                                  specified. (default: 0o0640)\n");
}

TEST(HelpScreen, NarrowTerminalKeepsTenColumnsAndCutsLongWords) {
  // 40 is less than the description column, so there is no difference to use and the floor
  // applies.
  const std::string narrow = HelpScreen("vantrel", 40);
  EXPECT_EQ(HelpScreen("vantrel", 60), narrow);  // 60 - 50 is the floor of ten already
  // Every line after an entry's first starts with these 50 blanks. In the text below, "specified"
  // in "specified and" stays whole, as its blank is the tenth character, but "specified," fills
  // all ten by itself and is cut: the blank after it is not seen. The closing "of STDOUT." also
  // has ten characters and stays whole, because a rest that fits the width is written as it is.
  const std::string pad(50, ' ');
  // A word longer than the width is cut after nine characters and marked with "-", even
  // where the rest is only a comma.
  EXPECT_EQ(Entry(narrow, "  -o, --out="),
            "  -o, --out=                                      If\n" + pad + "specified\n" + pad +
                "and\n" + pad + "-f/--out--\n" + pad + "format is\n" + pad + "specified-\n" + pad +
                ", write\n" + pad + "to this\n" + pad + "file\n" + pad + "instead\n" + pad +
                "of STDOUT.\n");
  // The widest entry is followed by a single space at any width.
  EXPECT_NE(narrow.find("\n  -f, --out-format=[json|cjson|xml|cxml|yml|toml] The\n"),
            std::string::npos);
}

// The name comes from the path the program was started by, so a copy under another name shows that
// name in its usage line.
TEST(HelpScreen, UsageNamesTheProgramByItsLastPathComponent) {
  // "bin/vt//" loses its trailing slashes first and then everything up to the last slash left,
  // which gives "vt". "/" is kept, since dropping its only slash would leave nothing, and an empty
  // path becomes ".".
  const struct {
    const char* argv0;
    const char* usage;
  } cases[] = {
      {"vantrel", "Usage:\n  vantrel [OPTIONS]\n\n"},
      {"/usr/sbin/vantrel", "Usage:\n  vantrel [OPTIONS]\n\n"},
      {"./bin/vt", "Usage:\n  vt [OPTIONS]\n\n"},
      {"bin/vt//", "Usage:\n  vt [OPTIONS]\n\n"},
      {"/", "Usage:\n  / [OPTIONS]\n\n"},
      {"", "Usage:\n  . [OPTIONS]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    // Compares only as much of the screen as the expected text is long. Each of these ends with an
    // empty line, the one before the first heading, so nothing can follow "[OPTIONS]" on the usage
    // line unnoticed.
    EXPECT_EQ(HelpScreen(c.argv0, 0).substr(0, std::string_view(c.usage).size()), c.usage);
  }
}

// The whole dump is compared, so this also fixes the order of the application fields and shows
// that no field of another group appears when none is set.
TEST(DumpArgs, NamesEveryFieldWithItsValue) {
  std::ostringstream out, err;
  // The two -p values collect in one list, and "-2" is taken as a value although it starts with a
  // hyphen. --out-gid 0 is there to tell a given zero from an option left out, and the pattern
  // holds a real tab to show the escaping.
  ParseOutcome o = ParseArgs({"vantrel", "-d", "-f", "json", "--out-gid", "0", "-p", "1", "-p",
                              "-2", "-a", "90s", "-n", "^a\tb$", "-s", "TERM", "-o", "/tmp/r"},
                             {}, 0, out, err);
  // The message is read only when the assertion fails, that is, when there is an error to read it
  // from.
  ASSERT_FALSE(o.error) << o.error->message;
  // Application fields show even when they were not given: flags as false, optional ones as
  // <absent>, and the file mode with its default, 6 * 64 + 4 * 8 = 416. 90s comes back as 1m30s,
  // because the dump formats the parsed duration and not the text that was typed. The quotes
  // around the pattern belong to the dump, and its tab is written as \t.
  EXPECT_EQ(DumpArgs(o.args),
            "Args{\n"
            "  Version: false\n"
            "  DetailVersion: false\n"
            "  DoDebug: true\n"
            "  Fmt: \"json\"\n"
            "  OutFile: \"/tmp/r\"\n"
            "  OutFileMode: 0o640 (416)\n"
            "  OutUid: <absent>\n"
            "  OutGid: 0\n"
            "  ExcludePids: [1, -2]\n"
            "  MinAge: 1m30s\n"
            "  MaxAge: <absent>\n"
            "  FilterName: \"^a\\tb$\"\n"
            "  NoFilterName: <absent>\n"
            "  FilterBin: <absent>\n"
            "  NoFilterBin: <absent>\n"
            "  FilterCmd: <absent>\n"
            "  NoFilterCmd: <absent>\n"
            "  FilterUsr: <absent>\n"
            "  NoFilterUsr: <absent>\n"
            "  ForceAllowNonRoot: false\n"
            "  ForceAllowRoot: false\n"
            "  IncludeConns: false\n"
            "  Signal: 15 (terminated)\n"
            "}");
}

// Set, the selection fields show between the signal and the follow-up fields, in field
// order; unset (a flag false), they are left out as the follow-up fields are, so that a run
// without them logs what it always has.
TEST(DumpArgs, ShowsTheSelectionFieldsOnlyWhenSet) {
  std::ostringstream out, err;
  // The signal and --wait are given along with the selection options to mark both ends of their
  // place in the dump. Repeated options are given in an order that is not sorted, 1 before 0, so
  // that the list must keep the order of the command line. The pattern and the PID file's path
  // each hold a character that needs escaping.
  ParseOutcome o = ParseArgs({"vantrel",
                              "-s",
                              "TERM",
                              "--parent",
                              "1",
                              "--parent",
                              "0",
                              "--tree=5",
                              "--pgroup",
                              "0",
                              "--session",
                              "7",
                              "--terminal",
                              "pts/1",
                              "--terminal",
                              "/dev/tty2",
                              "--uid",
                              "0",
                              "--ruid",
                              "1",
                              "--gid",
                              "2",
                              "--state",
                              "DZ",
                              "--cgroup",
                              "^/a\tb",
                              "--unit",
                              "nginx",
                              "--ns",
                              "9",
                              "--nslist",
                              "net",
                              "--oldest",
                              "--pidfile",
                              "/run/a\nb.pid",
                              "--all",
                              "--require-match",
                              "--wait",
                              "1s"},
                             {}, 0, out, err);
  ASSERT_FALSE(o.error) << o.error->message;
  const std::string dump = DumpArgs(o.args);
  // The match runs from the signal to the closing brace, so an extra or misplaced field anywhere
  // between them fails it; the application fields before the signal are left to the test above.
  // Values stand as they were given: the process group stays 0, the user and group IDs stay text
  // in quotes, and the unit has no ".service" added. Newest was not given, so Oldest follows
  // NsList directly.
  EXPECT_NE(dump.find("  Signal: 15 (terminated)\n"
                      "  Parent: [1, 0]\n"
                      "  Tree: [5]\n"
                      "  Pgroup: [0]\n"
                      "  Session: [7]\n"
                      "  Terminal: [\"pts/1\", \"/dev/tty2\"]\n"
                      "  Uid: [\"0\"]\n"
                      "  Ruid: [\"1\"]\n"
                      "  Gid: [\"2\"]\n"
                      "  State: \"DZ\"\n"
                      "  Cgroup: \"^/a\\tb\"\n"
                      "  Unit: [\"nginx\"]\n"
                      "  Ns: 9\n"
                      "  NsList: \"net\"\n"
                      "  Oldest: true\n"
                      "  Pidfile: [\"/run/a\\nb.pid\"]\n"
                      "  All: true\n"
                      "  RequireMatch: true\n"
                      "  Wait: 1s\n"
                      "}"),
            std::string::npos)
      << dump;
  // Without them, the dump is the one of a run without the options.
  ParseOutcome plain = ParseArgs({"vantrel", "-s", "TERM", "--wait", "1s"}, {}, 0, out, err);
  ASSERT_FALSE(plain.error) << plain.error->message;
  // With Wait right after Signal and the brace right after Wait, there is no room for a selection
  // field.
  EXPECT_NE(DumpArgs(plain.args).find("  Signal: 15 (terminated)\n  Wait: 1s\n}"),
            std::string::npos)
      << DumpArgs(plain.args);
}

// The display fields stand between the selection and the follow-up fields, and only when
// set: a run without them logs the dump it always has.
TEST(DumpArgs, ShowsTheDisplayFieldsOnlyWhenSet) {
  std::ostringstream out, err;
  // --require-match, the last of the selection fields, and --wait, the first of the follow-up
  // ones, frame the display fields. The options that need another are given with it: --no-headers
  // with --list, --delimiter with --pids, and --echo with the signal.
  ParseOutcome o = ParseArgs({"vantrel", "-s", "TERM", "--require-match", "--list", "--no-headers",
                              "--count", "--pids", "--delimiter", ",", "--echo", "--wait", "1s"},
                             {}, 0, out, err);
  ASSERT_FALSE(o.error) << o.error->message;
  const std::string dump = DumpArgs(o.args);
  // Flags show as true and only the delimiter is text, so it alone stands in quotes.
  EXPECT_NE(dump.find("  Signal: 15 (terminated)\n"
                      "  RequireMatch: true\n"
                      "  List: true\n"
                      "  NoHeaders: true\n"
                      "  Count: true\n"
                      "  Pids: true\n"
                      "  Delimiter: \",\"\n"
                      "  Echo: true\n"
                      "  Wait: 1s\n"
                      "}"),
            std::string::npos)
      << dump;
  ParseOutcome plain = ParseArgs({"vantrel", "-s", "TERM", "--wait", "1s"}, {}, 0, out, err);
  ASSERT_FALSE(plain.error) << plain.error->message;
  // Looked up one by one, so that a failure names the field that should have been left out. All is
  // a selection flag, checked here along with the display fields.
  for (const char* field : {"List", "NoHeaders", "Count", "Pids", "Delimiter", "Echo", "All"}) {
    // The two blanks and the colon make this match a whole field name at the start of its line;
    // without them "List" would also be found in "NsList".
    EXPECT_EQ(DumpArgs(plain.args).find("  " + std::string(field) + ": "), std::string::npos)
        << field;
  }
}

// Starts with every follow-up field set and then clears all but Wait, so one parse serves for both
// halves.
TEST(DumpArgs, ShowsTheFollowUpFieldsOnlyWhenSet) {
  std::ostringstream out, err;
  // Both ways to give a value are used, after "=" and as the next argument. --escalate is given
  // with the signal and --wait, and --escalate-wait with --escalate, as their help texts require.
  ParseOutcome o = ParseArgs({"vantrel", "-s", "TERM", "--wait=1m30s", "--escalate", "KILL",
                              "--escalate-wait", "5s", "--reviewed", "/var/tmp/r\tv.json"},
                             {}, 0, out, err);
  ASSERT_FALSE(o.error) << o.error->message;
  const std::string dump = DumpArgs(o.args);
  // The escalation signal is shown like the first one, as its number and description, 9 (killed),
  // whatever name it was given by.
  EXPECT_NE(dump.find("  Signal: 15 (terminated)\n"
                      "  Wait: 1m30s\n"
                      "  Escalate: 9 (killed)\n"
                      "  EscalateWait: 5s\n"
                      "  Reviewed: \"/var/tmp/r\\tv.json\"\n"
                      "}"),
            std::string::npos)
      << dump;
  // The fields are cleared on the parsed record itself; the dump reads nothing but that record, so
  // no second parse is needed.
  o.args.Escalate.reset();
  o.args.EscalateWait.reset();
  o.args.Reviewed.reset();
  // The bare name covers both fields, since "EscalateWait" contains it.
  EXPECT_EQ(DumpArgs(o.args).find("Escalate"), std::string::npos);
  // Wait was not cleared and must still show. The brace right after it means that Reviewed, which
  // stood behind it, is gone as well.
  EXPECT_NE(DumpArgs(o.args).find("  Wait: 1m30s\n}"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
