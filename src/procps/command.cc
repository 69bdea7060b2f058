/*
 * Turns the words after a program name into a `ProcpsCommand`, or into the first syntax error met.
 * `Run` walks the words and hands option words to `Long` or `Short`, which look them up among the
 * rows of `kRows` the tool knows and fetch their values; `Apply` stores the result, through
 * `kFlags` for a plain switch and by its own cases for the rest. An error set on the way stops the
 * walk, and the checks on the command as a whole follow it. The usage text stands apart from the
 * table, so the two must be kept in step.
 */
#include "procps/command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

#include "common/signals.h"

namespace vantrel {
namespace {

// The real-time signals as the system numbers them for programs linked with the C library:
// the first two are its own.
constexpr int64_t kRtMin = 34;
// Also the highest number `ProcpsSignal` takes, so 64 passes and 65 does not; the distance to
// `kRtMin`, 30, bounds the N of RTMIN+N and RTMAX-N.
constexpr int64_t kRtMax = 64;

// Joins a row of `kRows` to the code that stores it. A new value needs a row there and either an
// entry in `kFlags` or a case in `Apply`, whose default stores nothing and reports nothing.
enum class Opt {
  kDelimiter,
  kListName,
  kListFull,
  kInverse,
  kLightweight,
  kCount,
  kFull,
  kPgroup,
  kGroup,
  kIgnoreCase,
  kNewest,
  kOldest,
  kOlder,
  kParent,
  kSession,
  kTerminal,
  kEuid,
  kUid,
  kExact,
  kPidfile,
  kLogpidfile,
  kRunstates,
  kIgnoreAncestors,
  kCgroup,
  kNs,
  kNslist,
  kSignal,
  kQueue,
  kEcho,
  kHelp,
  kVersion,
};

struct OptRow {
  char letter;  // 0: long only
  std::string_view name;
  bool value;
  Opt opt;
  // Which tools know it: bits of 1 << ProcpsTool.
  unsigned tools;
};

constexpr unsigned kGrep = 1u << static_cast<int>(ProcpsTool::kPgrep);
constexpr unsigned kKill = 1u << static_cast<int>(ProcpsTool::kPkill);
constexpr unsigned kWait = 1u << static_cast<int>(ProcpsTool::kPidwait);
constexpr unsigned kAll = kGrep | kKill | kWait;

// In the order of the usage text. pkill knows neither -v nor -w: an inverted or a thread
// selection that signals is too easy to give by mistake.
constexpr OptRow kRows[] = {
    {0, "signal", true, Opt::kSignal, kKill},
    {'q', "queue", true, Opt::kQueue, kKill},
    {'e', "echo", false, Opt::kEcho, kKill | kWait},
    {'d', "delimiter", true, Opt::kDelimiter, kGrep},
    {'l', "list-name", false, Opt::kListName, kGrep},
    {'a', "list-full", false, Opt::kListFull, kGrep},
    {'v', "inverse", false, Opt::kInverse, kGrep | kWait},
    {'w', "lightweight", false, Opt::kLightweight, kGrep | kWait},
    {'c', "count", false, Opt::kCount, kAll},
    {'f', "full", false, Opt::kFull, kAll},
    {'g', "pgroup", true, Opt::kPgroup, kAll},
    {'G', "group", true, Opt::kGroup, kAll},
    {'i', "ignore-case", false, Opt::kIgnoreCase, kAll},
    {'n', "newest", false, Opt::kNewest, kAll},
    {'o', "oldest", false, Opt::kOldest, kAll},
    {'O', "older", true, Opt::kOlder, kAll},
    {'P', "parent", true, Opt::kParent, kAll},
    {'s', "session", true, Opt::kSession, kAll},
    {'t', "terminal", true, Opt::kTerminal, kAll},
    {'u', "euid", true, Opt::kEuid, kAll},
    {'U', "uid", true, Opt::kUid, kAll},
    {'x', "exact", false, Opt::kExact, kAll},
    {'F', "pidfile", true, Opt::kPidfile, kAll},
    {'L', "logpidfile", false, Opt::kLogpidfile, kAll},
    {'r', "runstates", true, Opt::kRunstates, kAll},
    {'A', "ignore-ancestors", false, Opt::kIgnoreAncestors, kAll},
    {0, "cgroup", true, Opt::kCgroup, kAll},
    {0, "ns", true, Opt::kNs, kAll},
    {0, "nslist", true, Opt::kNslist, kAll},
    {'h', "help", false, Opt::kHelp, kAll},
    {'V', "version", false, Opt::kVersion, kAll},
};

// The options without a value, and what each sets.
constexpr std::pair<Opt, bool ProcpsCommand::*> kFlags[] = {
    {Opt::kListName, &ProcpsCommand::list_name},
    {Opt::kListFull, &ProcpsCommand::list_full},
    {Opt::kInverse, &ProcpsCommand::inverse},
    {Opt::kLightweight, &ProcpsCommand::lightweight},
    {Opt::kCount, &ProcpsCommand::count},
    {Opt::kFull, &ProcpsCommand::full},
    {Opt::kIgnoreCase, &ProcpsCommand::ignore_case},
    {Opt::kNewest, &ProcpsCommand::newest},
    {Opt::kOldest, &ProcpsCommand::oldest},
    {Opt::kExact, &ProcpsCommand::exact},
    {Opt::kLogpidfile, &ProcpsCommand::logpidfile},
    {Opt::kIgnoreAncestors, &ProcpsCommand::ignore_ancestors},
    {Opt::kEcho, &ProcpsCommand::echo},
    {Opt::kHelp, &ProcpsCommand::help},
    {Opt::kVersion, &ProcpsCommand::version},
};

unsigned Bit(ProcpsTool tool) { return 1u << static_cast<int>(tool); }

// The members of a comma-separated list; empty ones ("1,", ",1") count for nothing.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Traced for ",0,,root": the commas at 0 and 3 sit right at `start` and add nothing, "0" is
    // cut from 1 to 2, and "root" runs from 4 to the end. The test against `size()` drops what
    // follows a closing comma, and an empty text.
    if (comma != start && start < text.size()) out.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The whole text as a decimal number, or nothing. `from_chars` takes a leading minus, so "-2"
// comes back as a value and the callers have to check the range; "9x" fails because `ptr` stops
// short of the end, and a number past 64 bits fails through `ec`.
std::optional<int64_t> Decimal(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A list of IDs: every member a number of the 32-bit range.
std::optional<std::vector<int32_t>> IdList(std::string_view text, std::string& bad) {
  std::vector<int32_t> out;
  for (const std::string& member : SplitList(text)) {
    std::optional<int64_t> n = Decimal(member);
    // The range is checked on the 64-bit value, before the cast below could wrap it. For "1,-2"
    // the 1 is taken, -2 fails here, and `bad` carries "-2" out for the message; the whole list is
    // dropped with it.
    if (!n || *n < 0 || *n > INT32_MAX) {
      bad = member;
      return std::nullopt;
    }
    out.push_back(static_cast<int32_t>(*n));
  }
  return out;
}

// The leading digits of `text`, as the classic tools read a number of seconds: anything
// after them, and a text without any, count for nothing.
uint64_t LeadingSeconds(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Above this bound another digit might overflow, since up to it value * 10 + 9 still fits; the
    // result then stays at the maximum instead of wrapping to a small number.
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Good for one `Run`: the result is built up in `out_` and moved to the caller at the end.
// `words_` is a reference, so the vector must outlive the parser.
class Parser {
 public:
  Parser(ProcpsTool tool, const std::vector<std::string>& words) : words_(words) {
    out_.command.tool = tool;
  }

  ProcpsParse Run() {
    // Index of the word being read. `Long` and `Short` get it by reference and step it past a word
    // they take as a value, so that the loop does not read that word again.
    size_t i = 0;
    // pkill's signal as its first word: "-9", "-HUP", "-SIGHUP". A first word that is no
    // signal is read as options ("-f" stays -f).
    if (out_.command.tool == ProcpsTool::kPkill && !words_.empty() && words_[0].size() > 1 &&
        words_[0][0] == '-' && words_[0][1] != '-') {
      // Tried on the first word alone: in "-x -HUP" the second word is a bundle of letters and
      // fails at H. Starting at 1 keeps the signal out of the option loop.
      if (std::optional<int64_t> sig = ProcpsSignal(std::string_view(words_[0]).substr(1))) {
        out_.command.signal = *sig;
        i = 1;
      }
    }
    std::vector<std::string> operands;
    for (; i < words_.size() && !out_.error; ++i) {
      const std::string& word = words_[i];
      if (word == "--") {
        operands.insert(operands.end(), words_.begin() + static_cast<long>(i) + 1, words_.end());
        break;
      }
      if (word.size() > 2 && word.starts_with("--")) {
        Long(word, i);
      } else if (word.size() > 1 && word[0] == '-') {
        Short(word, i);
      } else {
        operands.push_back(word);
      }
    }
    if (out_.error) return std::move(out_);
    ProcpsCommand& cmd = out_.command;
    // Help and version return before the checks below, so they need no pattern. The walk is over
    // by then, so "-h -Z" is still an error for the unknown letter.
    if (cmd.help || cmd.version) return std::move(out_);
    if (operands.size() > 1) return Fail("only one pattern can be provided");
    if (!operands.empty()) cmd.pattern = operands[0];
    // Which of the inverted selection is the newest is no question the tools answer: the
    // usage alone says so.
    if ((cmd.newest && cmd.oldest) || (cmd.inverse && (cmd.newest || cmd.oldest))) {
      return Fail("", true);
    }
    if (cmd.logpidfile && !cmd.pidfile) return Fail("-L without -F makes no sense");
    if (!cmd.HasCriterion()) return Fail("no matching criteria specified");
    return std::move(out_);
  }

 private:
  // Ends the parse: the first error is the one told.
  void Error(std::string message, bool usage = false) {
    if (out_.error) return;
    // Setting `error` is also what halts the loops of `Run` and `Short`, which test whether it is
    // set and not what it says: an empty message ends the parse as well.
    out_.error = std::move(message);
    out_.usage = usage;
  }

  ProcpsParse Fail(std::string message, bool usage = false) {
    Error(std::move(message), usage);
    return std::move(out_);
  }

  void Long(const std::string& word, size_t& i) {
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string_view> attached;
    // The split is at the first "=", so a value may hold more of them. `attached` is set even when
    // nothing follows the sign, so "--delimiter=" does not take the next word.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const OptRow* found = nullptr;
    std::string candidates;
    size_t matches = 0;
    for (const OptRow& row : kRows) {
      // Only the tool's own rows compete, so a prefix can be ambiguous for one tool and not for
      // another: "--l" fits four names of pgrep but only "logpidfile" of pkill.
      if (!(row.tools & Bit(out_.command.tool)) || !row.name.starts_with(body)) continue;
      // A full name wins over longer names it begins: "--ns" is an option of its own although
      // "nslist" starts with it. Setting `matches` to 1 discards prefix matches counted in earlier
      // rows.
      if (row.name == body) {
        found = &row;
        matches = 1;
        break;
      }
      found = &row;
      ++matches;
      candidates += " '--" + std::string(row.name) + "'";
    }
    if (matches == 0) {
      Error("unrecognized option '" + word + "'", true);
      return;
    }
    if (matches > 1) {
      Error("option '--" + std::string(body) + "' is ambiguous; possibilities:" + candidates, true);
      return;
    }
    if (!found->value) {
      if (attached) {
        Error("option '--" + std::string(found->name) + "' doesn't allow an argument", true);
        return;
      }
      Apply(found->opt, "");
      return;
    }
    if (attached) {
      Apply(found->opt, *attached);
    } else if (i + 1 < words_.size()) {
      Apply(found->opt, words_[++i]);
    } else {
      Error("option '--" + std::string(found->name) + "' requires an argument", true);
    }
  }

  void Short(const std::string& word, size_t& i) {
    for (size_t k = 1; k < word.size() && !out_.error; ++k) {
      const char letter = word[k];
      const OptRow* row = nullptr;
      for (const OptRow& r : kRows) {
        if (r.letter == letter && (r.tools & Bit(out_.command.tool))) row = &r;
      }
      if (!row) {
        Error(std::string("invalid option -- '") + letter + "'", true);
        return;
      }
      if (!row->value) {
        Apply(row->opt, "");
        continue;
      }
      // What is left of the word is the value, so in "-d," it is the comma. Only with nothing left
      // does the next word serve, even an empty one or one with a dash.
      if (k + 1 < word.size()) {
        Apply(row->opt, std::string_view(word).substr(k + 1));
      } else if (i + 1 < words_.size()) {
        Apply(row->opt, words_[++i]);
      } else {
        Error(std::string("option requires an argument -- '") + letter + "'", true);
      }
      return;
    }
  }

  // A list without a single member is no list: the usage says what is expected.
  void Names(std::optional<std::vector<std::string>>& list, std::string_view value) {
    std::vector<std::string> members = SplitList(value);
    if (members.empty()) {
      Error("", true);
      return;
    }
    if (!list) list.emplace();
    for (std::string& member : members) list->push_back(std::move(member));
  }

  void Ids(std::optional<std::vector<int32_t>>& list, std::string_view value) {
    // Tested first because `IdList` returns an empty list, not an error, for "" or ","; such a
    // value gets the usage text and a bad number its own message.
    if (SplitList(value).empty()) {
      Error("", true);
      return;
    }
    std::string bad;
    std::optional<std::vector<int32_t>> ids = IdList(value, bad);
    if (!ids) {
      Error("not a number: " + bad);
      return;
    }
    // Created on first use and extended after that: "-P 1,2 -P3" gives 1, 2, 3. Reached only once
    // all members have parsed, so a bad one leaves the list as it was.
    if (!list) list.emplace();
    list->insert(list->end(), ids->begin(), ids->end());
  }

  // The value of a number option, or an error.
  template <class T>
  void Number(std::optional<T>& into, std::string_view value, int64_t low, int64_t high,
              std::string_view what) {
    std::optional<int64_t> n = Decimal(value);
    if (!n || *n < low || *n > high) {
      Error(std::string(what) + std::string(value));
      return;
    }
    into = static_cast<T>(*n);
  }

  // Switches are looked up in `kFlags` first and ignore `value`. Of the others, lists grow with
  // each use, while a single value is replaced by the last one given.
  void Apply(Opt opt, std::string_view value) {
    ProcpsCommand& c = out_.command;
    for (const auto& [flag_opt, member] : kFlags) {
      if (flag_opt == opt) {
        c.*member = true;
        return;
      }
    }
    switch (opt) {
      case Opt::kDelimiter:
        c.delimiter = value;
        break;
      case Opt::kPgroup:
        Ids(c.pgroup, value);
        break;
      case Opt::kParent:
        Ids(c.parent, value);
        break;
      case Opt::kSession:
        Ids(c.session, value);
        break;
      case Opt::kGroup:
        Names(c.group, value);
        break;
      case Opt::kTerminal:
        Names(c.terminal, value);
        break;
      case Opt::kEuid:
        Names(c.euid, value);
        break;
      case Opt::kUid:
        Names(c.uid, value);
        break;
      case Opt::kCgroup:
        Names(c.cgroup, value);
        break;
      case Opt::kOlder:
        // Cannot fail: "abc" is read as 0, and the option then still counts as a criterion.
        c.older = LeadingSeconds(value);
        break;
      case Opt::kPidfile:
        c.pidfile = std::string(value);
        break;
      case Opt::kNslist:
        c.nslist = std::string(value);
        break;
      case Opt::kRunstates: {
        std::string letters(value);
        // "D,Z" is stored as "DZ". The letters are not checked here, and commas alone leave an
        // empty text that is still set.
        letters.erase(std::remove(letters.begin(), letters.end(), ','), letters.end());
        c.runstates = std::move(letters);
        break;
      }
      case Opt::kNs:
        Number(c.ns, value, 0, INT32_MAX, "invalid PID: ");
        break;
      case Opt::kQueue:
        Number(c.queue, value, INT32_MIN, INT32_MAX, "not a number: ");
        break;
      case Opt::kSignal:
        if (std::optional<int64_t> sig = ProcpsSignal(value)) {
          c.signal = *sig;
        } else {
          Error("Unknown signal \"" + std::string(value) + "\".");
        }
        break;
      default:
        break;
    }
  }

  const std::vector<std::string>& words_;
  ProcpsParse out_;
};

}  // namespace

// Whatever stands before the last slash falls away: "./pidwait" leaves "pidwait", while "pgrep/"
// leaves an empty name, which is no tool.
std::optional<ProcpsTool> ProcpsToolOf(std::string_view argv0) {
  if (size_t slash = argv0.rfind('/'); slash != std::string_view::npos) {
    argv0 = argv0.substr(slash + 1);
  }
  if (argv0 == "pgrep") return ProcpsTool::kPgrep;
  if (argv0 == "pkill") return ProcpsTool::kPkill;
  if (argv0 == "pidwait") return ProcpsTool::kPidwait;
  return std::nullopt;
}

std::string_view ProcpsToolName(ProcpsTool tool) {
  switch (tool) {
    case ProcpsTool::kPkill:
      return "pkill";
    case ProcpsTool::kPidwait:
      return "pidwait";
    case ProcpsTool::kPgrep:
      break;
  }
  return "pgrep";
}

ProcpsParse ParseProcps(ProcpsTool tool, const std::vector<std::string>& words) {
  return Parser(tool, words).Run();
}

bool ProcpsCommand::HasCriterion() const {
  // Tests whether an option was given, not what it holds, so an --ns or an -O of 0 counts.
  // `nslist` does not count by itself, nor do switches such as -l or -n.
  return pattern || parent || pgroup || session || group || euid || uid || terminal || cgroup ||
         runstates || pidfile || ns || older;
}

// A text that begins with a digit is read as a number and nothing else. Otherwise it is folded to
// upper case, freed of a leading "SIG", tried as a real-time name and last looked up in
// `sigNameMap`, so "SIGRTMIN+2" is understood as well.
std::optional<int64_t> ProcpsSignal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    std::optional<int64_t> n = Decimal(text);
    if (!n || *n > kRtMax) return std::nullopt;
    return n;
  }
  std::string name(text);
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (name.starts_with("SIG")) name.erase(0, 3);
  // RTMIN, RTMIN+N, RTMAX, RTMAX-N.
  for (auto [base, sign, rt] : {std::tuple{"RTMIN", '+', kRtMin}, {"RTMAX", '-', kRtMax}}) {
    std::string_view rest(name);
    if (!rest.starts_with(base)) continue;
    rest.remove_prefix(std::string_view(base).size());
    if (rest.empty()) return rt;
    if (rest[0] != sign) return std::nullopt;
    std::optional<int64_t> n = Decimal(rest.substr(1));
    // `Decimal` accepts a sign of its own, so "RTMIN+-1" arrives as -1 and is stopped here. With
    // 30 as the limit, "RTMIN+2" is 34 + 2 = 36 and "RTMIN+30" reaches 64.
    if (!n || *n < 0 || *n > kRtMax - kRtMin) return std::nullopt;
    return sign == '+' ? rt + *n : rt - *n;
  }
  auto it = sigNameMap.find(name);
  if (it == sigNameMap.end()) return std::nullopt;
  return it->second;
}

// Puts together the parts a tool has and then the part common to all three. The tests on `tool`
// have to follow the masks in `kRows`, as for -v and -w, which pkill lacks in both.
std::string ProcpsUsage(ProcpsTool tool) {
  std::string text = "\nUsage:\n " + std::string(ProcpsToolName(tool)) + " [options] <pattern>\n";
  text += "\nOptions:\n";
  if (tool == ProcpsTool::kPkill) {
    text += " -<sig>, --signal <sig>    signal to send (either number or name)\n";
    text += " -q, --queue <value>       integer value to be sent with the signal\n";
    text += " -e, --echo                display what is killed\n";
  }
  if (tool == ProcpsTool::kPidwait)
    text += " -e, --echo                display PIDs before waiting\n";
  if (tool == ProcpsTool::kPgrep) {
    text +=
        " -d, --delimiter <string>  specify output delimiter\n"
        " -l, --list-name           list PID and process name\n"
        " -a, --list-full           list PID and full command line\n";
  }
  if (tool != ProcpsTool::kPkill) {
    text +=
        " -v, --inverse             negates the matching\n"
        " -w, --lightweight         list all TID\n";
  }
  text +=
      " -c, --count               count of matching processes\n"
      " -f, --full                use full process name to match\n"
      " -g, --pgroup <PGID,...>   match listed process group IDs\n"
      " -G, --group <GID,...>     match real group IDs\n"
      " -i, --ignore-case         match case insensitively\n"
      " -n, --newest              select most recently started\n"
      " -o, --oldest              select least recently started\n"
      " -O, --older <seconds>     select where older than seconds\n"
      " -P, --parent <PPID,...>   match only child processes of the given parent\n"
      " -s, --session <SID,...>   match session IDs\n"
      " -t, --terminal <tty,...>  match by controlling terminal\n"
      " -u, --euid <ID,...>       match by effective IDs\n"
      " -U, --uid <ID,...>        match by real IDs\n"
      " -x, --exact               match exactly with the command name\n"
      " -F, --pidfile <file>      read PIDs from file\n"
      " -L, --logpidfile          fail if PID file is not locked\n"
      " -r, --runstates <state>   match runstates [D,S,Z,...]\n"
      " -A, --ignore-ancestors    exclude our ancestors from results\n"
      " --cgroup <grp,...>        match by cgroup v2 names\n"
      " --ns <PID>                match the processes that belong to the same\n"
      "                           namespace as <pid>\n"
      " --nslist <ns,...>         list which namespaces will be considered for\n"
      "                           the --ns option.\n"
      "                           Available namespaces: ipc, mnt, net, pid, user, uts\n"
      "\n"
      " -h, --help     display this help and exit\n"
      " -V, --version  output version information and exit\n"
      "\n"
      "For more details see pgrep(1).\n";
  return text;
}

}  // namespace vantrel
