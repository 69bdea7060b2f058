#include "cli/options.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/number_text.h"
#include "cli/option_table.h"
#include "cli/selectors.h"
#include "common/duration.h"
#include "common/environment.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "linux/accounts.h"
#include "linux/host.h"
#include "select/pidfile.h"

namespace vantrel {
namespace {

// A word that names options: "-x..." or "--x..."; "-", "--" and "---..." are not.
bool IsOptionWord(std::string_view w) {
  if (w.size() >= 2 && w[0] == '-' && w[1] != '-') return true;
  return w.size() >= 3 && w[0] == '-' && w[1] == '-' && w[2] != '-';
}

bool StartsWithNegativeNumber(std::string_view w) {
  return w.size() >= 2 && w[0] == '-' && w[1] >= '0' && w[1] <= '9';
}

// A -p value such as 11,12 or "11 12" is a list where one PID was expected.
constexpr std::string_view kListSeparators = ", \t;";
constexpr char kOnePidEach[] = "repeat -p once per PID, as in -p 11 -p 12";

ParseError Fail(ParseErrorKind kind, std::string message) {
  return ParseError{kind, std::move(message)};
}

ParseError ConversionError(const OptionRow& opt, std::string_view cause) {
  std::string m = "invalid argument for flag `" + DisplayName(opt) + "' (expected ";
  m += opt.value_name;
  m += "): ";
  m += cause;
  return Fail(ParseErrorKind::kConversion, std::move(m));
}

// "json, cjson, xml, cxml, yml or toml".
std::string ChoiceList(const OptionRow& opt) {
  std::string list;
  for (size_t i = 0; i < opt.choices.size(); ++i) {
    if (i > 0) list += i + 1 == opt.choices.size() ? " or " : ", ";
    list += opt.choices[i];
  }
  return list;
}

Result<bool> ParseBoolText(std::string_view s) {
  if (s.empty()) return true;  // an environment variable that is set but empty
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return Error("parseBool: parsing " + QuoteText(s) + ": invalid syntax");
}

// A PID of a selection option: a number as -p takes it, from the row's lowest PID to the
// highest the kernel hands out.
Result<int32_t> ReadPid(const OptionRow& opt, std::string_view text) {
  auto n = ParseSignedInt(text, 32);
  if (!n) {
    if (opt.kind == ValueKind::kPidList &&
        text.find_first_of(kListSeparators) != std::string_view::npos) {
      const std::string name = "--" + std::string(opt.long_name);
      return Error(n.error().text() + "; repeat " + name + " once per PID, as in " + name + " 11 " +
                   name + " 12");
    }
    return n.error();
  }
  if (*n < opt.lowest_pid || *n > kMaxPid) {
    return Error("PID " + std::to_string(*n) + " is out of range (" +
                 std::to_string(opt.lowest_pid) + " to " + std::to_string(kMaxPid) + ")");
  }
  return static_cast<int32_t>(*n);
}

// The kinds that take a PID: -p's list of any signed numbers, and the selection options'
// PIDs. On failure the field is left as it was.
std::optional<ParseError> AssignPid(const OptionRow& opt, std::string_view text, Args& args) {
  auto append = [&opt, &args](int32_t pid) {
    auto& list = args.*std::get<std::optional<std::vector<int32_t>> Args::*>(opt.field);
    if (!list) list.emplace();
    list->push_back(pid);
  };
  if (opt.kind == ValueKind::kInt32List) {
    auto n = ParseSignedInt(text, 32);
    if (!n && text.find_first_of(kListSeparators) != std::string_view::npos) {
      return ConversionError(opt, n.error().text() + "; " + kOnePidEach);
    }
    if (!n) return ConversionError(opt, n.error().text());
    append(static_cast<int32_t>(*n));
    return std::nullopt;
  }
  // The one row of its kind, --ns: a path names the namespace itself, which a PID that has
  // gone to another process cannot change; the last value given counts, whichever it is.
  if (opt.kind == ValueKind::kPidOrNsFile && text.find('/') != std::string_view::npos) {
    args.*std::get<std::optional<int32_t> Args::*>(opt.field) = std::nullopt;
    args.NsFile = std::string(text);
    return std::nullopt;
  }
  Result<int32_t> pid = ReadPid(opt, text);
  if (!pid) return ConversionError(opt, pid.error().text());
  if (opt.kind == ValueKind::kPid || opt.kind == ValueKind::kPidOrNsFile) {
    args.*std::get<std::optional<int32_t> Args::*>(opt.field) = *pid;
    if (opt.kind == ValueKind::kPidOrNsFile) args.NsFile.reset();
    return std::nullopt;
  }
  append(*pid);
  return std::nullopt;
}

// Converts `text` by the option's kind and stores it in its field. On failure the field is
// left as it was.
std::optional<ParseError> Convert(const OptionRow& opt, std::string_view text, Args& args) {
  auto fail = [&](const Error& e) { return ConversionError(opt, e.text()); };
  switch (opt.kind) {
    case ValueKind::kFlag: {
      auto b = ParseBoolText(text);
      if (!b) return fail(b.error());
      args.*std::get<bool Args::*>(opt.field) = *b;
      return std::nullopt;
    }
    case ValueKind::kChoice: {
      for (std::string_view c : opt.choices) {
        if (text == c) {
          args.*std::get<std::optional<std::string> Args::*>(opt.field) = std::string(text);
          return std::nullopt;
        }
      }
      std::string m = "Invalid value `";
      m += text;
      m += "' for option `" + DisplayName(opt) + "'. Allowed values are: " + ChoiceList(opt);
      return Fail(ParseErrorKind::kInvalidChoice, std::move(m));
    }
    case ValueKind::kText:
      args.*std::get<std::optional<std::string> Args::*>(opt.field) = std::string(text);
      return std::nullopt;
    case ValueKind::kUint32: {
      auto n = ParseUnsignedInt(text, 32);
      if (!n) return fail(n.error());
      args.*std::get<uint32_t Args::*>(opt.field) = static_cast<uint32_t>(*n);
      return std::nullopt;
    }
    case ValueKind::kUint64: {
      auto n = ParseUnsignedInt(text, 64);
      if (!n) return fail(n.error());
      args.*std::get<std::optional<uint64_t> Args::*>(opt.field) = *n;
      return std::nullopt;
    }
    case ValueKind::kInt32List:
    case ValueKind::kPidList:
    case ValueKind::kPid:
    case ValueKind::kPidOrNsFile:
      return AssignPid(opt, text, args);
    case ValueKind::kTextList: {
      auto& list = args.*std::get<std::optional<std::vector<std::string>> Args::*>(opt.field);
      if (!list) list.emplace();
      list->emplace_back(text);
      return std::nullopt;
    }
    case ValueKind::kDuration:
    case ValueKind::kPositiveDuration: {
      auto d = ParseDuration(text);
      if (!d) return fail(d.error());
      if (opt.kind == ValueKind::kPositiveDuration && d->count() <= 0) {
        return fail(Error("duration " + QuoteText(text) + " is not longer than zero"));
      }
      args.*std::get<std::optional<Duration> Args::*>(opt.field) = *d;
      return std::nullopt;
    }
    case ValueKind::kRegex: {
      RegexArg re;
      if (MaybeError e = re.UnmarshalFlag(text)) return fail(*e);
      args.*std::get<std::optional<RegexArg> Args::*>(opt.field) = std::move(re);
      return std::nullopt;
    }
    case ValueKind::kSignal:
    case ValueKind::kSendableSignal: {
      SigArg sig;
      if (MaybeError e = sig.UnmarshalFlag(text)) return fail(*e);
      // A signal the system cannot send would fail only once the wait before it has passed.
      if (opt.kind == ValueKind::kSendableSignal &&
          (sig.value < 1 || sig.value > HighestSignalNumber())) {
        return fail(Error("signal " + std::to_string(sig.value) +
                          " is not one this system can send (1 to " +
                          std::to_string(HighestSignalNumber()) + ")"));
      }
      args.*std::get<std::optional<SigArg> Args::*>(opt.field) = sig;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Checks the form of `text` where its option asks for it (`names` serves the account and
// group names), then converts and stores it as Convert does.
std::optional<ParseError> Assign(const OptionRow& opt, std::string_view text,
                                 const NameLookups& names, Args& args) {
  if (opt.check != nullptr) {
    if (MaybeError e = opt.check(text, names)) return ConversionError(opt, e->text());
  }
  return Convert(opt, text, args);
}

// One reading of the command line.
class CommandLine {
 public:
  CommandLine(const std::vector<std::string>& argv, int terminal_width, const NameLookups& names)
      : argv_(argv),
        terminal_width_(terminal_width),
        names_(names),
        given_(OptionTable().size(), false) {}

  // Reads every word; stops at the first failure or at the help option.
  std::optional<ParseError> Read(Args& args, std::vector<std::string>& leftovers) {
    while (next_ < argv_.size()) {
      const std::string_view word = argv_[next_++];
      if (word == "--") {
        leftovers.insert(leftovers.end(), argv_.begin() + static_cast<ptrdiff_t>(next_),
                         argv_.end());
        next_ = argv_.size();
        break;
      }
      if (!IsOptionWord(word)) {
        leftovers.emplace_back(word);
        continue;
      }
      std::optional<ParseError> e =
          word[1] == '-' ? ReadLong(word.substr(2), args) : ReadShort(word.substr(1), args);
      if (e) return e;
    }
    return std::nullopt;
  }

  bool Given(size_t index) const { return given_[index]; }

 private:
  std::optional<ParseError> ReadLong(std::string_view body, Args& args) {
    const size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);
    const OptionRow* opt = FindLong(name);
    if (!opt) return Fail(ParseErrorKind::kUnknownFlag, "unknown flag `" + std::string(name) + "'");
    return Apply(*opt, attached, true, args);
  }

  std::optional<ParseError> ReadShort(std::string_view body, Args& args) {
    if (body.size() >= 2 && body[1] == '=') {  // -f=json
      const OptionRow* opt = FindShort(body.substr(0, 1));
      if (!opt) return UnknownShort(body.substr(0, 1));
      return Apply(*opt, body.substr(2), true, args);
    }
    const size_t first = CharLength(body);
    if (first < body.size()) {  // -fjson
      const OptionRow* opt = FindShort(body.substr(0, first));
      if (opt && opt->TakesValue()) return Apply(*opt, body.substr(first), true, args);
    }
    // A cluster such as -dv: only its last option may take the next word as its value.
    for (size_t i = 0; i < body.size();) {
      const std::string_view c = body.substr(i, CharLength(body.substr(i)));
      i += c.size();
      const OptionRow* opt = FindShort(c);
      if (!opt) return UnknownShort(c);
      if (auto e = Apply(*opt, std::nullopt, i == body.size(), args)) return e;
    }
    return std::nullopt;
  }

  // Sets one option from its attached value, or from the next word when `may_take_next`.
  std::optional<ParseError> Apply(const OptionRow& opt, std::optional<std::string_view> attached,
                                  bool may_take_next, Args& args) {
    if (!opt.TakesValue()) {
      if (attached) {
        return Fail(ParseErrorKind::kBoolFlagValue,
                    "bool flag `" + DisplayName(opt) + "' cannot have an argument");
      }
      if (&opt == &HelpOption()) {
        return Fail(ParseErrorKind::kHelp,
                    HelpScreen(argv_.empty() ? std::string_view() : argv_[0], terminal_width_));
      }
      args.*std::get<bool Args::*>(opt.field) = true;
      MarkGiven(opt);
      return std::nullopt;
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (may_take_next && next_ < argv_.size()) {
      value = argv_[next_++];
      if (IsOptionWord(value) && !(opt.TakesSignedNumber() && StartsWithNegativeNumber(value))) {
        return Fail(ParseErrorKind::kExpectedArgument,
                    "expected argument for flag `" + DisplayName(opt) + "', but got option `" +
                        std::string(value) + "'");
      }
      if (value == "--") {
        return Fail(
            ParseErrorKind::kExpectedArgument,
            "expected argument for flag `" + DisplayName(opt) + "', but got double dash `--'");
      }
    } else {
      return Fail(ParseErrorKind::kExpectedArgument,
                  "expected argument for flag `" + DisplayName(opt) + "'");
    }
    // A value in double quotes is a quoted literal with escapes, so that a shell user can
    // pass any bytes; values from the environment are taken as they are.
    std::string unquoted;
    if (!value.empty() && value[0] == '"') {
      if (!UnquoteText(value, &unquoted)) return ConversionError(opt, "invalid syntax");
      value = unquoted;
    }
    MarkGiven(opt);
    return Assign(opt, value, names_, args);
  }

  void MarkGiven(const OptionRow& opt) {
    given_[static_cast<size_t>(&opt - OptionTable().data())] = true;
  }

  static std::optional<ParseError> UnknownShort(std::string_view c) {
    return Fail(ParseErrorKind::kUnknownFlag, "unknown flag `" + std::string(c) + "'");
  }

  // The byte length of the character that starts `s`; a byte that starts no valid UTF-8
  // sequence counts as a character of its own.
  static size_t CharLength(std::string_view s) {
    const size_t n = Utf8SequenceLength(s);
    return n == 0 ? 1 : n;
  }

  static const OptionRow* FindShort(std::string_view c) {
    if (c.size() != 1 || c[0] == '\0') return nullptr;
    if (c[0] == HelpOption().short_name) return &HelpOption();
    for (const OptionRow& opt : OptionTable()) {
      if (opt.short_name == c[0]) return &opt;
    }
    return nullptr;
  }

  static const OptionRow* FindLong(std::string_view name) {
    if (name == HelpOption().long_name) return &HelpOption();
    for (const OptionRow& opt : OptionTable()) {
      if (opt.long_name == name) return &opt;
    }
    return nullptr;
  }

  const std::vector<std::string>& argv_;
  const int terminal_width_;
  const NameLookups& names_;
  size_t next_ = 1;  // argv_[0] is the program's own name
  std::vector<bool> given_;
};

// Every option not given on the command line takes its environment variable, or else its
// default. A failure does not stop the pass; the last one is reported.
std::optional<ParseError> ApplyEnvironment(const CommandLine& line,
                                           const std::vector<std::string>& env,
                                           const NameLookups& names, Args& args) {
  std::optional<ParseError> last;
  const auto table = OptionTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const OptionRow& opt = table[i];
    if (line.Given(i)) continue;
    std::string value;
    std::optional<ParseError> e;
    if (!opt.env_var.empty() && LookupEnv(env, opt.env_var, &value)) {
      e = Assign(opt, value, names, args);
    } else if (!opt.default_text.empty()) {
      e = Assign(opt, opt.default_text, names, args);
    }
    if (e) last = std::move(e);
  }
  return last;
}

const OptionRow& Row(std::string_view long_name) {
  for (const OptionRow& opt : OptionTable()) {
    if (opt.long_name == long_name) return opt;
  }
  return HelpOption();  // not reached: every name asked for is in the table
}

// The display options write to standard output, where a report without a file goes too:
// the two would be mixed into one stream that neither a person nor a reader could take
// apart. The message names the first such option given.
std::optional<ParseError> CheckStandardOutput(const Args& args) {
  if (!args.Fmt || args.OutFile) return std::nullopt;
  const char* first = args.List    ? "list"
                      : args.Count ? "count"
                      : args.Pids  ? "pids"
                      : args.Echo  ? "echo"
                                   : nullptr;
  if (first == nullptr) return std::nullopt;
  return Fail(ParseErrorKind::kConflict,
              "flag `" + DisplayName(Row(first)) +
                  "' writes to standard output, where the report of flag `" +
                  DisplayName(Row("out-format")) + "' goes too: give the report a file with `" +
                  DisplayName(Row("out")) + "'");
}

// Options that only mean something together with another: escalating needs a signal that
// was sent and a wait that ended, the escalation's own wait needs the escalation, the
// namespace list needs the process to compare with, the list's header is the list's, the
// delimiter is the PIDs', and echoing what was signalled needs a signal.
// Checked once the environment has been read, so that a variable counts like the option.
// Keeping the newest and keeping the oldest exclude each other, and so do the display options
// and a report without a file.
std::optional<ParseError> CheckCompanions(const Args& args) {
  auto missing = [](std::string_view option, std::string_view needed) {
    return Fail(
        ParseErrorKind::kMissingCompanion,
        "flag `" + DisplayName(Row(option)) + "' needs flag `" + DisplayName(Row(needed)) + "'");
  };
  if (args.Escalate && !args.Wait) return missing("escalate", "wait");
  if (args.Escalate && !args.Signal) return missing("escalate", "signal");
  if (args.EscalateWait && !args.Escalate) return missing("escalate-wait", "escalate");
  if (args.NsList && !args.Ns && !args.NsFile) return missing("nslist", "ns");
  if (args.NsList && args.NsFile) {
    return Fail(ParseErrorKind::kConflict, "flag `" + DisplayName(Row("nslist")) +
                                               "' cannot be used with a namespace file: `" +
                                               DisplayName(Row("ns")) +
                                               "' compares the one namespace that the file is");
  }
  if (args.Newest && args.Oldest) {
    return Fail(ParseErrorKind::kConflict, "flag `" + DisplayName(Row("newest")) +
                                               "' cannot be used with flag `" +
                                               DisplayName(Row("oldest")) + "'");
  }
  if (args.NoHeaders && !args.List) return missing("no-headers", "list");
  if (args.Delimiter && !args.Pids) return missing("delimiter", "pids");
  if (args.Echo && !args.Signal) return missing("echo", "signal");
  return CheckStandardOutput(args);
}

// Whether `opt`'s field holds anything: a flag that is on, an optional that is present.
bool IsSet(const Args& args, const OptionRow& opt) {
  // --ns holds a namespace file beside its field for a PID.
  if (opt.kind == ValueKind::kPidOrNsFile && args.NsFile) return true;
  return std::visit(
      [&args](auto field) {
        using Field = decltype(field);
        // The help option fills no field, and --out-mode always holds its default.
        if constexpr (std::is_same_v<Field, std::monostate> ||
                      std::is_same_v<Field, uint32_t Args::*>) {
          return false;
        } else if constexpr (std::is_same_v<Field, bool Args::*>) {
          return args.*field;
        } else {
          return (args.*field).has_value();
        }
      },
      opt.field);
}

// The first option beyond the application options that the run uses, in table order: a run
// that lists, counts, waits or selects by it has as little use for a leftover word as one
// that signals.
const OptionRow* FirstBeyondApplication(const Args& args) {
  for (const OptionRow& opt : OptionTable()) {
    if (opt.group != OptionGroup::kApplication && IsSet(args, opt)) return &opt;
  }
  return nullptr;
}

// A run that signals or uses any option beyond the application options takes no leftover
// words: `vantrel sleep -s TERM` would otherwise signal every process the caller may signal,
// `-p 11 12` would signal PID 12, and `vantrel sleeper --count` would count every process.
// The message names the first such word and says how to write what was probably meant.
std::optional<ParseError> RejectStrayWords(const ParseOutcome& outcome) {
  if (outcome.leftovers.empty()) return std::nullopt;
  const OptionRow* with =
      outcome.args.Signal ? &Row("signal") : FirstBeyondApplication(outcome.args);
  if (with == nullptr) return std::nullopt;
  const std::string& word = outcome.leftovers.front();
  std::string m = "unexpected word `" + word + "' with flag `" + DisplayName(*with) + "': ";
  if (ParseSignedInt(word, 32).ok()) {
    m += "to spare more than one PID, ";
    m += kOnePidEach;
  } else {
    m += "a filter is given with its option, as in -n '^sleep$' for the process name";
  }
  return Fail(ParseErrorKind::kStrayWord, std::move(m));
}

// Whether the run chooses its processes by something: a filter that keeps only what matches
// (a name, an executable, a command line, a user, an age), a selector, or a reviewed report.
// The exclusions (-p, -N, -E, -C, -U) only leave processes out, so on their own they choose
// nothing: `-p 4242 -s TERM` signals every process but 4242.
bool ChoosesProcesses(const Args& args) {
  if (args.FilterName || args.FilterBin || args.FilterCmd || args.FilterUsr || args.MinAge ||
      args.MaxAge || args.Reviewed) {
    return true;
  }
  for (const OptionRow& opt : OptionTable()) {
    if (opt.group != OptionGroup::kSelection || opt.long_name == "require-match" ||
        opt.long_name == "all") {
      continue;
    }
    if (IsSet(args, opt)) return true;
  }
  return false;
}

}  // namespace

std::optional<ParseError> RefuseSignallingEverything(const ParseOutcome& parsed) {
  const Args& args = parsed.args;
  if (!args.Signal || args.All || ChoosesProcesses(args)) return std::nullopt;
  const OptionRow& signal = Row("signal");
  std::string m = "flag `" + DisplayName(signal) + "'";
  if (parsed.signal_from_environment) m += " (from $" + std::string(signal.env_var) + ")";
  m += " with no filter and no selector would signal every process: choose them with one, as in "
       "-n '^sleep$' for the process name";
  if (args.ExcludePids || args.NoFilterName || args.NoFilterBin || args.NoFilterCmd ||
      args.NoFilterUsr) {
    m += " (-p, -N, -E, -C and -U only leave processes out)";
  }
  m += ", or give flag `" + DisplayName(Row("all")) +
       "' to mean every process the other rules allow";
  return Fail(ParseErrorKind::kNoCriteria, std::move(m));
}

ParseOutcome ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int terminal_width, std::ostream& out, std::ostream& err) {
  return ParseArgs(argv, env, terminal_width, AccountDb::Default(), out, err);
}

ParseOutcome ParseArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int terminal_width, const AccountDb& accounts, std::ostream& out,
                       std::ostream& err) {
  ParseOutcome outcome;
  // The checks of --uid, --ruid and --gid look names up where the run resolves them.
  const NameLookups names{UserNames(accounts), GroupNames(accounts)};
  CommandLine line(argv, terminal_width, names);
  outcome.error = line.Read(outcome.args, outcome.leftovers);
  if (!outcome.error) outcome.error = ApplyEnvironment(line, env, names, outcome.args);
  if (!outcome.error) outcome.error = CheckCompanions(outcome.args);
  if (!outcome.error) outcome.error = RejectStrayWords(outcome);
  outcome.signal_from_environment =
      outcome.args.Signal &&
      !line.Given(static_cast<size_t>(&Row("signal") - OptionTable().data()));
  if (outcome.error) {
    std::ostream& to = outcome.error->kind == ParseErrorKind::kHelp ? out : err;
    to << outcome.error->message << '\n';
    to.flush();
  }
  return outcome;
}

}  // namespace vantrel
