#include "procps/front.h"

#include <re2/re2.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "args/stage_records.h"
#include "cli/selectors.h"
#include "common/result.h"
#include "linux/accounts.h"
#include "linux/linux_proc_source.h"
#include "linux/system.h"
#include "scan/scan.h"
#include "scan/selectors.h"
#include "select/id_value.h"
#include "select/run_state.h"
#include "select/start_order.h"
#include "select/terminal.h"
#include "signal/ancestry.h"
#include "signal/follow_up.h"
#include "signal/signal.h"
#include "version/version.h"

namespace vantrel {
namespace {

using Records = std::vector<std::shared_ptr<ProcInfo>>;

// The classic tools keep no log; the front end's runs are as quiet.
class QuietLogger final : public Logger {
 public:
  QuietLogger() : Logger(false) {}

 protected:
  void Write(LogLevel, std::string_view) override {}
};

// A terminal name that no process's terminal has: what a name that names no device
// becomes, so that it matches nothing, as with the classic tools.
constexpr std::string_view kNoTerminal = "?";

// A name or a command line as a line of output: control characters become "?", so that a
// process cannot write a line of its own (a PID a script would act on) into the list.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

// The part of a process's name the kernel keeps, which the classic tools match and show;
// the record's name is longer when the command line told the rest.
constexpr size_t kNameBytes = 15;

std::string ShortName(const ProcInfo& pi) {
  return pi.Name ? pi.Name->substr(0, kNameBytes) : std::string();
}

// What -f matches and -a shows: the command line, or the name in brackets for a process
// that has none (a kernel thread, a zombie, marked as one).
std::string FullText(const ProcInfo& pi) {
  if (pi.Cmd && !pi.Cmd->empty()) return *pi.Cmd;
  return "[" + ShortName(pi) + "]" + (pi.state == 'Z' ? " <defunct>" : "");
}

bool IsNumber(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the engine's selectors cannot take as the classic tools give it: state letters and
// terminal names that name nothing match nothing, where the engine's own options refuse
// them. True when the run state letters name no state at all: then nothing matches.
bool NarrowSelectors(const ProcpsCommand& cmd, Selectors& sel) {
  if (cmd.runstates) {
    std::string letters;
    for (char c : *cmd.runstates) {
      if (ParseRunStates(std::string(1, c))) letters += c;
    }
    // Letters that name no state match nothing, as with the classic tools.
    if (!letters.empty()) sel.state = *ParseRunStates(letters);
  }
  if (cmd.terminal) {
    std::vector<std::string> names;
    for (const std::string& t : *cmd.terminal) {
      // The classic tools name a terminal as /dev/ lists it, without the folder: the engine's
      // other forms ("/dev/pts/3", "136:3") name nothing here.
      Result<std::string> name = ParseTerminal(t);
      const bool plain = !t.starts_with("/dev/") && t.find(':') == std::string::npos;
      names.push_back(name && plain ? *name : std::string(kNoTerminal));
    }
    sel.terminal = std::move(names);
  }
  return cmd.runstates.has_value() && !sel.state;
}

class Front {
 public:
  Front(ProcpsTool tool, const RunContext& ctx, System& sys)
      : tool_(tool),
        ctx_(ctx),
        sys_(sys),
        out_(ctx.out ? *ctx.out : std::cout),
        err_(ctx.err ? *ctx.err : std::cerr),
        accounts_(ctx.accounts ? *ctx.accounts : AccountDb::Default()),
        name_(ProcpsToolName(tool)) {}

  int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env);

 private:
  int Syntax(const std::string& message, bool usage) {
    if (!message.empty()) err_ << name_ << ": " << message << '\n';
    if (usage) {
      err_ << ProcpsUsage(tool_);
    } else {
      err_ << "Try `" << name_ << " --help' for more information.\n";
    }
    err_.flush();
    return 2;
  }

  // Each line of `text` on standard error, after the tool's name.
  void ErrLines(std::string_view text) {
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      err_ << name_ << ": " << Printable(text.substr(0, nl)) << '\n';
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    err_.flush();
  }

  // Whether the scan's records can be acted on: with none and an error, the process table
  // could not be read.
  bool Usable(const ScanResult& scan);

  int Fail(const std::string& message, int status) {
    err_ << name_ << ": " << message << '\n';
    err_.flush();
    return status;
  }

  // The status of a run that asks for what the front end does not provide, with its message.
  std::optional<int> Refuse(const ProcpsCommand& cmd);

  // The scan's settings for `cmd`, or the status of a run that ends before the scan.
  std::optional<int> Settings(const ProcpsCommand& cmd, Args& args);

  // The selection of the inverted run: every process that the criteria do not select.
  Records Inverse(const Records& all, const ScanFilter& criteria, Logger& log);

  // The processes the criteria select (inverted with -v), narrowed by -f's last test and by
  // -n or -o, in the order of their PIDs.
  Result<Records> Select(const ProcpsCommand& cmd, const ScanFilter& filter, bool nothing,
                         ProcHost& source, Logger& log);

  int List(const ProcpsCommand& cmd, const Records& procs);
  int Kill(const ProcpsCommand& cmd, const Records& procs, ProcHost& source,
           const Ancestry& ancestry, Logger& log);
  int Wait(const ProcpsCommand& cmd, const Records& procs, ProcHost& source,
           const Ancestry& ancestry, Logger& log);

  const ProcpsTool tool_;
  const RunContext& ctx_;
  System& sys_;
  std::ostream& out_;
  std::ostream& err_;
  const AccountDb& accounts_;
  const std::string_view name_;
  std::optional<RegexArg> pattern_;
  // Set when a criterion can match no process (an ID no process can hold, PID 0's
  // namespaces): then nothing matches, and with -v everything.
  bool matches_nothing_ = false;

  // A list of user or group IDs without the numbers no process can hold (4294967295 and up,
  // which the system calls' "no ID" value and the wrap of a longer number would make root's
  // or nobody's); when none is left, the run matches nothing.
  std::optional<std::vector<std::string>> Ids(
      const std::optional<std::vector<std::string>>& given) {
    if (!given) return std::nullopt;
    std::vector<std::string> kept;
    for (const std::string& v : *given) {
      if (!IsNumber(v) || (v.size() <= 10 && std::stoull(v) < UINT32_MAX)) kept.push_back(v);
    }
    if (kept.empty()) {
      matches_nothing_ = true;
      return std::nullopt;
    }
    return kept;
  }
};

std::optional<int> Front::Settings(const ProcpsCommand& cmd, Args& args) {
  // Every process is the classic tools' to find, whoever owns it: neither the rule for a
  // caller that is not root nor the one that spares root's processes applies. The system
  // itself still refuses a signal to a process that is not the caller's.
  args.ForceAllowRoot = true;
  args.ForceAllowNonRoot = true;
  if (cmd.older) {
    args.MaxAge = std::chrono::duration_cast<Duration>(
        std::chrono::seconds(std::min<uint64_t>(*cmd.older, UINT32_MAX)));
  }
  args.Parent = cmd.parent;
  args.Pgroup = cmd.pgroup;
  args.Session = cmd.session;
  const IdNameLookup users = UserNames(accounts_);
  const IdNameLookup groups = GroupNames(accounts_);
  for (const auto* list : {&cmd.euid, &cmd.uid}) {
    if (!*list) continue;
    for (const std::string& v : **list) {
      if (!IsNumber(v) && !users(v)) return Fail("invalid user name: " + v, 2);
    }
  }
  if (cmd.group) {
    for (const std::string& v : *cmd.group) {
      if (!IsNumber(v) && !groups(v)) return Fail("invalid group name: " + v, 2);
    }
  }
  args.Uid = Ids(cmd.euid);
  args.Ruid = Ids(cmd.uid);
  args.Gid = Ids(cmd.group);
  // PID 0 has no namespaces to share.
  if (cmd.ns == 0) matches_nothing_ = true;
  if (cmd.ns > 0) {
    args.Ns = cmd.ns;
    if (cmd.nslist) {
      if (!ParseNamespaceKinds(*cmd.nslist)) return Fail("invalid namespace list", 2);
      args.NsList = cmd.nslist;
    }
  }
  if (cmd.pidfile) args.Pidfile = std::vector<std::string>{*cmd.pidfile};
  if (cmd.cgroup) {
    std::string alternatives;
    for (const std::string& name : *cmd.cgroup) {
      if (!alternatives.empty()) alternatives += '|';
      alternatives += RE2::QuoteMeta(name);
    }
    RegexArg cgroup;
    if (MaybeError e = cgroup.UnmarshalFlag("^(?:" + alternatives + ")$")) {
      return Fail("invalid cgroup name", 2);
    }
    args.Cgroup = std::move(cgroup);
  }
  if (cmd.pattern) {
    RegexArg re;
    if (MaybeError e = re.UnmarshalPosix(*cmd.pattern, cmd.ignore_case, cmd.exact,
                                         cmd.full ? std::string_view::npos : kNameBytes)) {
      return Fail("regex error: " + e->text(), 2);
    }
    pattern_ = re;
    // The scan reads only what the pattern needs, and matches it on its workers. With -f a
    // process without a command line is matched here on its name in brackets, so the scan
    // lets the empty command line through as well; the user's pattern compiled on its own,
    // so its parentheses are balanced and the alternative cannot change its meaning.
    RegexArg scanned = re;
    if (cmd.full) {
      (void)scanned.UnmarshalPosix("(" + *cmd.pattern + ")|^$", cmd.ignore_case, cmd.exact);
      args.FilterCmd = scanned;
    } else {
      args.FilterName = scanned;
    }
  }
  return std::nullopt;
}

Records Front::Inverse(const Records& all, const ScanFilter& criteria, Logger& log) {
  const SelectorScope scope{criteria.selectors, log, false, std::nullopt, nullptr};
  const auto now = sys_.Now();
  Records out;
  for (const auto& pi : all) {
    bool selected = !filterAge(criteria.filters.MinAge, criteria.filters.MaxAge, pi->Start, now) &&
                    PassSelectors(scope, *pi, nullptr);
    if (selected && pattern_) {
      const RegexArg& re = *pattern_;
      selected =
          criteria.filters.FilterCmd ? re.Matches(FullText(*pi)) : re.Matches(ShortName(*pi));
    }
    if (!selected) out.push_back(pi);
  }
  return out;
}

int Front::List(const ProcpsCommand& cmd, const Records& procs) {
  if (cmd.count) {
    out_ << procs.size() << '\n';
  } else if (!procs.empty()) {
    std::string text;
    for (size_t i = 0; i < procs.size(); ++i) {
      if (i > 0) text += cmd.delimiter;
      const ProcInfo& pi = *procs[i];
      text += std::to_string(pi.PID);
      if (cmd.list_full) {
        text += ' ' + Printable(FullText(pi));
      } else if (cmd.list_name) {
        text += ' ' + Printable(ShortName(pi));
      }
    }
    out_ << text << '\n';
  }
  out_.flush();
  return procs.empty() ? 1 : 0;
}

int Front::Kill(const ProcpsCommand& cmd, const Records& procs, ProcHost& source,
                const Ancestry& ancestry, Logger& log) {
  const std::optional<Records> selection = procs.empty() ? std::nullopt : std::optional(procs);
  SignalOutcome sent = sendSignal(selection, cmd.signal, log, source, ancestry);
  if (cmd.echo) {
    Records signalled = sent.signalled;
    std::sort(signalled.begin(), signalled.end(),
              [](const auto& a, const auto& b) { return a->PID < b->PID; });
    for (const auto& pi : signalled) {
      out_ << Printable(ShortName(*pi)) << " killed (pid " << pi->PID << ")\n";
    }
  }
  if (cmd.count) out_ << procs.size() << '\n';
  out_.flush();
  if (sent.err) ErrLines(sent.err->text());  // one line per failed delivery
  return sent.signalled.empty() ? 1 : 0;
}

int Front::Wait(const ProcpsCommand& cmd, const Records& procs, ProcHost& source,
                const Ancestry& ancestry, Logger& log) {
  if (cmd.echo) {
    for (const auto& pi : procs) {
      out_ << "waiting for " << Printable(ShortName(*pi)) << " (pid " << pi->PID << ")\n";
    }
  }
  if (cmd.count) out_ << procs.size() << '\n';
  out_.flush();
  if (procs.empty()) return 1;
  // Until every one has ended, through the handles the scan read them by: a process that
  // takes one of their PIDs over is not waited for.
  (void)waitForExit(procs, FollowUpPlan{Duration::max(), std::nullopt, true},
                    FollowUpReach{source, accounts_, ancestry}, FollowUpTell{log});
  return 0;
}

std::optional<int> Front::Refuse(const ProcpsCommand& cmd) {
  if (cmd.lightweight) return Fail("-w: threads are not listed by this front end", 2);
  if (cmd.queue) return Fail("-q: a value with the signal is not sent by this front end", 2);
  // The inverted selection decides on records alone, which carry neither the cgroup nor
  // the namespaces.
  if (cmd.inverse && (cmd.cgroup || cmd.ns)) {
    return Fail("-v with --cgroup or --ns is not provided by this front end", 2);
  }
  if (cmd.logpidfile) return Fail("-L: the lock of a PID file is not checked by this front end", 2);
  return std::nullopt;
}

int Front::Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  ProcpsParse parsed = ParseProcps(tool_, words);
  if (parsed.error) return Syntax(*parsed.error, parsed.usage);
  const ProcpsCommand& cmd = parsed.command;
  if (cmd.help) {
    out_ << ProcpsUsage(tool_);
    out_.flush();
    return 0;
  }
  if (cmd.version) {
    VersionResult version = Version();
    out_ << name_ << " from vantrel " << version.info->Short() << '\n';
    out_.flush();
    return 0;
  }
  if (std::optional<int> status = Refuse(cmd)) return *status;
  Args args;
  if (std::optional<int> status = Settings(cmd, args)) return *status;

  QuietLogger log;
  std::unique_ptr<ProcHost> own_source;
  if (!ctx_.source) {
    LinuxProcSourceOptions opts;
    opts.root = LinuxProcSource::RootFromEnvironment(env);
    opts.log = &log;
    own_source = std::make_unique<LinuxProcSource>(opts);
  }
  ProcHost& source = ctx_.source ? *ctx_.source : *own_source;

  // The program never finds itself; with -A, nor its ancestors.
  const Ancestry ancestry = ReadAncestry(source);
  std::vector<int32_t> left_out;
  if (std::optional<int32_t> self = source.AncestryStart()) left_out.push_back(*self);
  if (cmd.ignore_ancestors) {
    // The walk stops short of PID 1 (see signal/ancestry.h), which is every process's
    // ancestor all the same.
    left_out.insert(left_out.end(), ancestry.pids.begin(), ancestry.pids.end());
    left_out.push_back(1);
  }
  args.ExcludePids = left_out;

  Result<ScanFilter> resolved = ScanFilterFor(args, sys_, accounts_, log);
  if (!resolved) {
    // A PID file that names no process: nothing to match.
    if (cmd.pidfile) return Fail("pidfile not valid", 1);
    return Fail(Printable(resolved.error().text()), 3);
  }
  ScanFilter filter = std::move(*resolved);
  const bool nothing = NarrowSelectors(cmd, filter.selectors) || matches_nothing_;
  // pkill and pidwait act on the very processes the scan read.
  filter.keep_folders = tool_ != ProcpsTool::kPgrep;
  // What is shown of a process, or matched again here, needs its record whole; a list of
  // PIDs or a count needs no more than what identifies each.
  filter.whole_records = cmd.list_name || cmd.list_full || cmd.inverse || cmd.full || cmd.echo;

  Result<Records> selected = Select(cmd, filter, nothing, source, log);
  if (!selected) return Fail(Printable(selected.error().text()), 3);
  Records& procs = *selected;
  // Nothing matched a pattern longer than the part of a name the kernel keeps: the likely
  // reason, and the option that would have found it.
  if (procs.empty() && cmd.pattern && !cmd.full && cmd.pattern->size() > kNameBytes) {
    err_ << name_
         << ": pattern that searches for process name longer than 15 characters will result in "
            "zero matches\nTry `"
         << name_ << " -f' option to match against the complete command line.\n";
    err_.flush();
  }

  switch (tool_) {
    case ProcpsTool::kPkill:
      return Kill(cmd, procs, source, ancestry, log);
    case ProcpsTool::kPidwait:
      return Wait(cmd, procs, source, ancestry, log);
    case ProcpsTool::kPgrep:
      break;
  }
  return List(cmd, procs);
}

bool Front::Usable(const ScanResult& scan) {
  if (!scan.err) return true;
  if (!scan.procs) return false;
  // Processes whose records could not be built are told of, and the rest is acted on, as the
  // classic tools pass over a process they cannot read.
  ErrLines(scan.err->text());
  return true;
}

Result<Records> Front::Select(const ProcpsCommand& cmd, const ScanFilter& filter, bool nothing,
                              ProcHost& source, Logger& log) {
  Records procs;
  if (cmd.inverse) {
    Filters everything;
    everything.ForceAllowRoot = true;
    everything.ForceAllowNonRoot = true;
    everything.ExcludePids = filter.filters.ExcludePids;
    ScanFilter all{everything};
    all.keep_folders = filter.keep_folders;
    ScanResult scan = getFilteredProcs(all, log, source, sys_, accounts_);
    if (!Usable(scan)) return std::move(*scan.err);
    if (scan.procs) procs = nothing ? *scan.procs : Inverse(*scan.procs, filter, log);
  } else if (!nothing) {
    ScanResult scan = getFilteredProcs(filter, log, source, sys_, accounts_);
    if (!Usable(scan)) return std::move(*scan.err);
    if (scan.procs) procs = std::move(*scan.procs);
    if (cmd.full && pattern_) {
      const RegexArg& re = *pattern_;
      std::erase_if(procs, [&](const auto& pi) { return !re.Matches(FullText(*pi)); });
    }
  }
  // The newest or oldest of what matched; -f decides its last processes here, so the pick
  // comes after it.
  if (cmd.newest || cmd.oldest) {
    std::vector<StartRecord> starts;
    for (const auto& pi : procs) starts.push_back({pi->PID, TargetOf(*pi).start_ticks()});
    std::optional<size_t> pick =
        PickByStart(starts, cmd.newest ? StartPick::kNewest : StartPick::kOldest);
    procs = pick ? Records{procs[*pick]} : Records{};
  }
  // The classic tools list in the order of the process table.
  std::sort(procs.begin(), procs.end(),
            [](const auto& a, const auto& b) { return a->PID < b->PID; });
  return procs;
}

}  // namespace

int RunProcps(ProcpsTool tool, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const RunContext& ctx) {
  LinuxSystem real_system;
  System& sys = ctx.system ? *ctx.system : real_system;
  Front front(tool, ctx, sys);
  return front.Run(argv, env);
}

}  // namespace vantrel
