// The option parse: the command line, then the environment and the default, into one
// `Args` record; plus the help screen and a dump of the record for the debug log.
//
// ParseArgs is a pure function of its inputs apart from what it prints on the two streams it
// is given and the account names it looks up: it reads neither the process environment nor
// the terminal (the caller passes both in), so any input can be replayed.
//
// Errors: a failed parse returns a ParseError with a kind and the exact message; the message
// has already been printed (the help screen on `out`, any other message on `err`, each
// followed by a newline). Nothing in the returned `Args` is meaningful after a failure.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"

namespace vantrel {

class AccountDb;

enum class ParseErrorKind {
  kHelp,              // -h or --help; the message is the help screen
  kUnknownFlag,       // a name that matches no option
  kExpectedArgument,  // an option that takes a value has none
  kBoolFlagValue,     // a flag with an attached value (--debug=true)
  kInvalidChoice,     // an --out-format value that is none of the formats
  kConversion,        // any other value that does not convert
  kMissingCompanion,  // an option given without the one it needs (--wait without -s)
  kStrayWord,         // a word that is no option, in a run that signals or lists, counts, ...
  kNoCriteria,        // a signal run that chooses no processes, without --all
  kConflict,          // two options that exclude each other (--newest with --oldest)
};

struct ParseError {
  ParseErrorKind kind;
  std::string message;
};

struct ParseOutcome {
  Args args;
  // Words that are no options. A run that uses only the application options and sends no
  // signal ignores them; any other run fails the parse on the first of them (kStrayWord),
  // since a word meant as a filter or as a second PID would otherwise widen what is
  // signalled, listed or counted to everything.
  std::vector<std::string> leftovers;
  std::optional<ParseError> error;
  // The signal came from $VANTREL_SIG rather than from the command line.
  bool signal_from_environment = false;
};

// `argv` includes the program's own name (argv[0], whose last path component the help
// screen's usage line shows); `env` holds "NAME=value" entries (the first entry of a name
// counts); `terminal_width` is the column count of standard input's terminal, 0 when it
// is no terminal. The names that --uid, --ruid and --gid take are looked up in `accounts`,
// so that an unknown one fails the parse.
ParseOutcome ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int terminal_width, const AccountDb& accounts, std::ostream& out,
                       std::ostream& err);
// The same, with the names looked up in the system's account database.
ParseOutcome ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int terminal_width, std::ostream& out, std::ostream& err);

// A run that would signal every process the caller may signal, root's aside, because it
// chooses its processes by nothing (no filter that keeps only what matches, no selector, no
// reviewed report) and does not say --all: the error (kNoCriteria) that refuses it, with a
// message that says how to mean it. The exclusions (-p, -N, -E, -C, -U) choose nothing on
// their own: `-p 4242 -s TERM` would signal every process but 4242. Prints nothing; the run
// checks this after the parse and before anything is scanned, so that a slip (a filter left
// out, $VANTREL_SIG left set) cannot reach every process.
std::optional<ParseError> RefuseSignallingEverything(const ParseOutcome& parsed);

// The help screen, ending with a newline (ParseArgs prints one more after it).
// `program_path` is argv[0]; `terminal_width` as for ParseArgs.
std::string HelpScreen(std::string_view program_path, int terminal_width);

// One line per field of `Args`, in field order, "  Name: value", between "Args{" and "}".
// Absent values read <absent>; texts and expressions are quoted with escapes. The fields of
// the follow-up options (Wait, Escalate, Reviewed) are left out while they are absent, and
// those of the selection options while they are absent or, for a flag, false.
std::string DumpArgs(const Args& args);

}  // namespace vantrel
