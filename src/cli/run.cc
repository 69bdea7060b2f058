#include "cli/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "args/stage_records.h"
#include "cli/options.h"
#include "cli/selectors.h"
#include "common/environment.h"
#include "common/format.h"
#include "common/time_text.h"
#include "display/echo.h"
#include "display/process_list.h"
#include "display/signal_display.h"
#include "linux/accounts.h"
#include "linux/host.h"
#include "linux/linux_proc_source.h"
#include "linux/system.h"
#include "log/run_logger.h"
#include "output/report_file.h"
#include "output/standard_output.h"
#include "report/report.h"
#include "report/reviewed_report.h"
#include "scan/scan.h"
#include "signal/ancestry.h"
#include "signal/follow_up.h"
#include "signal/signal.h"
#include "version/version.h"

namespace vantrel {
namespace {

constexpr std::string_view kPrefix = "Vantrel";

// The accounts as the run's environment describes its caller: the real UID of the
// process, and $USER and $HOME for an account that the passwd file does not hold.
AccountDbOptions AccountsOf(const std::vector<std::string>& env, const System& sys) {
  AccountDbOptions o;
  o.self_uid = sys.Getuid();
  std::string value;
  if (LookupEnv(env, "USER", &value)) o.user = value;
  if (LookupEnv(env, "HOME", &value)) o.home = value;
  return o;
}

const std::vector<std::string> kLogCandidates = {"/var/log/vantrel/vantrel.log",
                                                 "~/logs/vantrel.log"};

// The one way a run ends on an error: the dated line, the clean-up registered so far in
// reverse order, status 2. The step's own error-level message is logged by the caller.
// The process file system (HOST_PROC or /proc), for a run whose context names no source.
std::unique_ptr<ProcHost> ProcFiles(const std::vector<std::string>& env, Logger& log) {
  LinuxProcSourceOptions opts;
  opts.root = LinuxProcSource::RootFromEnvironment(env);
  opts.log = &log;
  return std::make_unique<LinuxProcSource>(opts);
}

class Driver {
 public:
  Driver(const RunContext& ctx, System& sys) : ctx_(ctx), sys_(sys) {}

  // The error's text may carry process data and paths that other users chose, and standard
  // error is often a terminal: its unprintable characters are escaped, keeping only the
  // line feeds between the members of an aggregate.
  int Fatal(const Error& error) {
    Dated(EscapedErrorText(error));
    CleanUp();
    return 2;
  }

  // One line on standard error, dated as the fatal line is, after the refused deliveries'
  // lines.
  void Dated(std::string_view text) {
    if (err_lines_) err_lines_->Close();
    const std::string stamp = LogDateTime(sys_.LocalZone(), sys_.Now());
    *err_ << stamp << ' ' << text << '\n';
    err_->flush();
  }

  // The processes still running after the follow-up, in the log and on standard error.
  void TellRemaining(const std::vector<int32_t>& remaining) {
    std::string pids;
    for (int32_t pid : remaining) {
      if (!pids.empty()) pids += ", ";
      pids += std::to_string(pid);
    }
    const std::string text =
        Sprintf("%d %s still running after the wait: PIDs %s", remaining.size(),
                remaining.size() == 1 ? "process is" : "processes are", pids);
    if (logger_) logger_->Err("main: %s", text);
    Dated(text);
  }

  // Root's processes that the root rule alone left out, told once: always in the log, and
  // on standard error when a person sees it there. A run that shows the selection or makes
  // its status depend on it must not leave them out without a word.
  void TellRootLeftOut(size_t count, Logger& log) {
    const std::string text =
        Sprintf("%d %s owned by root matched and %s left out: add -R to include them", count,
                count == 1 ? "process" : "processes", count == 1 ? "was" : "were");
    log.Info("main: %s.", text);
    if (!ErrTerminal().is_terminal) return;
    *err_ << text << '\n';
    err_->flush();
  }

  // Ends standard output's lines: those queued so far reach it, or fail within its stall
  // deadline. A failure is logged and told on standard error once. Returns whether there was
  // one.
  bool CloseLines() {
    if (!lines_) return false;
    lines_->Close();
    std::optional<Error> failure = lines_->failure();
    if (failure && !told_lines_failure_) {
      told_lines_failure_ = true;
      if (logger_) logger_->Err("main: Received error writing to standard output: %v", *failure);
      Dated(EscapedErrorText(*failure));
    }
    return failure.has_value();
  }

  // The writer of standard output's lines, made at the first of them.
  LineWriter& Lines() {
    if (!lines_) {
      if (ctx_.out_fd || !ctx_.out) {
        stdout_.emplace(sys_, ctx_.out_fd.value_or(kStandardOutput),
                        ctx_.stall_limit.value_or(kReaderStallLimit));
        lines_.emplace([this](std::string_view lines) { return stdout_->Write(lines); });
      } else {
        lines_.emplace(*out_);
      }
    }
    return *lines_;
  }

  void CleanUp() {
    // The list, the count and the echo lines queued so far reach standard output whatever
    // ends the run.
    (void)CloseLines();
    if (err_lines_) err_lines_->Close();
    if (output_ && output_->opened()) (void)output_->Close();
    if (logger_) (void)logger_->Shutdown();
    logger_ = nullptr;
  }

  int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env);

 private:
  // The parse into `parsed`, the version options and the refusal of a signal run that
  // chooses nothing, all before any log exists: the exit status when the run ends there.
  std::optional<int> Parse(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const AccountDb& accounts,
                           ParseOutcome& parsed);

  // The version options, answered before any log exists: the exit status when one was
  // given, or when the version record failed.
  std::optional<int> AnswerVersion(const Args& args);

  // Creates the log's destination and sets it up, then logs the version and the options.
  MaybeError StartLog(RunLogger& log, const Args& args);

  // In a root run whose files SUDO_UID's user may decide (a reviewed report, the report's
  // destination), the info line that names that user: whatever root shell passed the
  // variable on, the log shows whom the run trusted.
  void TellOperator(const Args& args, const std::vector<std::string>& env, Logger& log,
                    const AccountDb& accounts);

  // The reviewed report of --reviewed, read before anything is scanned, so that a file that
  // is no report ends the run before any signal; nothing without the option.
  Result<std::optional<ReviewedReport>> ReadReviewed(const Args& args,
                                                     const std::vector<std::string>& env,
                                                     Logger& log, const AccountDb& accounts);

  // The signal, and with --wait the follow-up, whose remaining PIDs go to `remaining`; with
  // --wait and no signal, the wait alone, on what a signal would have reached. A delivery
  // that failed does not release the processes that did get the signal from the wait the
  // operator asked for: they are followed through, and those that remain named, before the
  // run ends on the error, which is returned.
  MaybeError ActOnSelection(const Args& args, const ScanResult& scan, Logger& log, ProcHost& source,
                            const AccountDb& accounts, const Ancestry& ancestry,
                            std::vector<int32_t>& remaining);

  // The list, the count and the PIDs of the selection on standard output, as --list,
  // --count and --pids ask: what a signal would reach, without the program and its ancestors.
  void ShowSelection(const Args& args, const std::vector<std::shared_ptr<ProcInfo>>& shown,
                     const AccountDb& accounts);

  // Standard output and standard error as terminals, asked once each.
  TerminalState OutTerminal();
  TerminalState ErrTerminal();

  // Encodes the report and writes it to `output`.
  MaybeError WriteReport(const Args& args, const ScanResult& scan,
                         const std::vector<int32_t>& remaining, ReportOutput& output,
                         const ReportFile& file, Logger& log, const AccountDb& accounts);

  // The run's status once every stage has run (3, 1 or 0), told and logged as it ends.
  int Finish(const Args& args, const ScanResult& scan, const std::vector<int32_t>& remaining,
             ProcControl& source, const Ancestry& ancestry, Logger& log);

  const RunContext& ctx_;
  System& sys_;
  std::ostream* out_ = ctx_.out ? ctx_.out : &std::cout;
  std::ostream* err_ = ctx_.err ? ctx_.err : &std::cerr;
  RunLogger* logger_ = nullptr;  // set once the logger's shut-down is registered
  ReportOutput* output_ = nullptr;
  // The program's version record, read once by the version options' step.
  std::shared_ptr<const BuildInfo> version_;
  std::optional<TerminalState> out_terminal_ = ctx_.out_terminal;
  // Standard output's descriptor for the lines below, unless the run was handed a stream.
  std::optional<StandardOutput> stdout_;
  // What --list, --count and --echo write, in that order, through one thread of its own, so
  // that a reader of standard output that stops reading holds up no stage: the signal, the
  // wait and the escalation go on. Made when the first of them is written (Lines()).
  std::optional<LineWriter> lines_;
  bool told_lines_failure_ = false;
  // The lines --echo writes on standard error for the refused deliveries, in the same way.
  std::optional<LineWriter> err_lines_;
  std::optional<TerminalState> err_terminal_ = ctx_.err_terminal;
};

std::optional<int> Driver::Parse(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const AccountDb& accounts,
                                 ParseOutcome& parsed) {
  const int width = ctx_.terminal_width >= 0 ? ctx_.terminal_width : StdinTerminalWidth();
  parsed = ParseArgs(argv, env, width, accounts, *out_, *err_);
  if (parsed.error) {
    if (parsed.error->kind == ParseErrorKind::kHelp) return 0;
    return Fatal(Error(parsed.error->message));
  }
  if (std::optional<int> status = AnswerVersion(parsed.args)) return status;
  // Told as a parse error is: the message, then the dated line.
  if (std::optional<ParseError> refused = RefuseSignallingEverything(parsed)) {
    *err_ << refused->message << '\n';
    return Fatal(Error(refused->message));
  }
  return std::nullopt;
}

std::optional<int> Driver::AnswerVersion(const Args& args) {
  VersionResult version = Version();
  version_ = version.info;
  if (version.error) return Fatal(Error(*version.error));
  if (args.Version) {
    *out_ << version_->Short() << '\n';
    return 0;
  }
  if (args.DetailVersion) {
    *out_ << version_->Detail() << '\n';
    return 0;
  }
  return std::nullopt;
}

MaybeError Driver::StartLog(RunLogger& log, const Args& args) {
  HeaderSetting header;
  header.source_location = args.DoDebug;
  if (MaybeError e = log.AddDestination("default", header, kLogCandidates)) return e;
  if (MaybeError e = log.Setup()) return e;

  log.Info("main: Vantrel version %v", version_->Short());
  log.Debug("main: Vantrel version (extended):\n%v", Verbatim{version_->Detail()});
  logger_ = &log;

  log.Debug("main: Initialized with args:\n%v", Verbatim{DumpArgs(args)});
  return std::nullopt;
}

void Driver::TellOperator(const Args& args, const std::vector<std::string>& env, Logger& log,
                          const AccountDb& accounts) {
  if (sys_.Geteuid() != 0 || !(args.Reviewed || args.Pidfile || (args.Fmt && args.OutFile))) {
    return;
  }
  const std::optional<uint32_t> operator_uid = SudoUid(env);
  if (!operator_uid || *operator_uid == 0) return;
  const std::optional<Account> account = accounts.LookupUid(*operator_uid);
  log.Info(
      "main: Trusting UID %d (%s) as the operator, from SUDO_UID: files of that user may "
      "decide what this run reviews, which PID files it reads and where its report goes.",
      *operator_uid, account ? std::string_view(account->name) : std::string_view("(?)"));
}

Result<std::optional<ReviewedReport>> Driver::ReadReviewed(const Args& args,
                                                           const std::vector<std::string>& env,
                                                           Logger& log, const AccountDb& accounts) {
  if (!args.Reviewed) return std::optional<ReviewedReport>();
  // As root, the report must be one that only root, or the operator who started the run
  // through sudo, can change: a user must not decide what root's run signals.
  Result<ReviewedReport> read = ReadReviewedReport(*args.Reviewed, accounts, sys_, SudoUid(env));
  if (!read) {
    log.Err("main: Received error reading the reviewed report: %v", read.error());
    return std::move(read).error();
  }
  const ReviewedReport& reviewed = *read;
  // The audit trail: which file, whose, and exactly which bytes the run acts on.
  log.Info("main: Acting on reviewed report '%s' owned by UID %d, SHA-256 %s.", reviewed.path,
           reviewed.owner_uid, reviewed.sha256);
  log.Debug("main: Reviewed report '%s' (%s) lists %d processes.", reviewed.path, reviewed.format,
            reviewed.procs.size());
  return std::optional<ReviewedReport>(std::move(*read));
}

MaybeError Driver::ActOnSelection(const Args& args, const ScanResult& scan, Logger& log,
                                  ProcHost& source, const AccountDb& accounts,
                                  const Ancestry& ancestry, std::vector<int32_t>& remaining) {
  const TerminalState err_terminal = args.Wait ? ErrTerminal() : TerminalState{};
  SignalDisplayOptions shown;
  shown.echo = args.Echo;
  shown.signalled = args.Signal.has_value();
  shown.waits = args.Wait.has_value();
  shown.err_is_terminal = err_terminal.is_terminal;
  shown.err_width = static_cast<size_t>(std::max(err_terminal.width, 0));
  shown.out_is_terminal = err_terminal.is_terminal && OutTerminal().is_terminal;
  // The echo's lines go to standard output through its writer, made before any delivery.
  if (args.Echo) (void)Lines();
  SignalDisplay display(shown, lines_, err_lines_, *out_, *err_);
  MaybeError err;
  std::vector<std::shared_ptr<ProcInfo>> followed;
  if (args.Signal) {
    SignalOutcome sent =
        sendSignal(scan.procs, args.Signal->ToNative(), log, source, ancestry, display.events());
    if (sent.err) log.Err("main: Received error sending signal: %v", *sent.err);
    err = std::move(sent.err);
    followed = std::move(sent.signalled);
  } else {
    // Waiting alone: on what the signal would have reached.
    followed = Unspared(scan.procs, source, ancestry);
  }
  if (args.Wait) {
    FollowUpPlan plan{*args.Wait, std::nullopt, args.ForceAllowRoot};
    if (args.Escalate) plan.escalate = Escalation(args.Escalate->ToNative(), args.EscalateWait);
    FollowUpOutcome follow =
        waitForExit(followed, plan, {source, accounts, ancestry}, {log, display.events()});
    for (const auto& rec : follow.remaining) remaining.push_back(rec->PID);
    display.FollowedUp(followed.size(), follow);
  }
  if (err && !remaining.empty()) TellRemaining(remaining);
  return err;
}

// What `fd` is, asked once into `known`; a stream the run was handed instead is no terminal.
TerminalState TerminalOf(std::optional<TerminalState>& known, bool handed_a_stream, int fd) {
  if (!known) {
    known = TerminalState{};
    if (!handed_a_stream && IsTerminal(fd)) known = TerminalState{true, TerminalWidth(fd)};
  }
  return *known;
}

TerminalState Driver::OutTerminal() {
  return TerminalOf(out_terminal_, ctx_.out != nullptr, kStandardOutput);
}

TerminalState Driver::ErrTerminal() {
  return TerminalOf(err_terminal_, ctx_.err != nullptr, kStandardError);
}

void Driver::ShowSelection(const Args& args, const std::vector<std::shared_ptr<ProcInfo>>& shown,
                           const AccountDb& accounts) {
  // The writer holds SIGPIPE back: a reader that went away (`vantrel --list -s TERM | head -3`)
  // fails the write instead of ending the run before the signal it asked for.
  LineWriter& lines = Lines();
  if (args.List) {
    const TerminalState out = OutTerminal();
    const ListLayout layout{!args.NoHeaders,
                            out.is_terminal ? static_cast<size_t>(std::max(out.width, 0)) : 0};
    lines.Write(ProcessList(shown, sys_.Now(), accounts, layout));
  }
  if (args.Count) lines.Write(CountLine(shown.size()));
  if (args.Pids) lines.Write(PidsText(shown, args.Delimiter.value_or("\n")));
}

MaybeError Driver::WriteReport(const Args& args, const ScanResult& scan,
                               const std::vector<int32_t>& remaining, ReportOutput& output,
                               const ReportFile& file, Logger& log, const AccountDb& accounts) {
  Result<std::string> report = encodeReport(*args.Fmt, ReportHeaderOf(args), scan.procs,
                                            sys_.LocalZone(), args.Wait ? &remaining : nullptr);
  if (!report.ok()) {
    log.Err(ReportFailureMessage(*args.Fmt), report.error());
    return std::move(report).error();
  }
  return output.Write(*report, file, log, sys_, accounts);
}

int Driver::Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The report's default owner is read before anything else.
  uint64_t owner_uid = sys_.Geteuid();
  uint64_t owner_gid = sys_.Getegid();

  // The accounts of the run's own identity and environment, unless the caller gave some.
  std::optional<AccountDb> own_accounts;
  if (!ctx_.accounts) own_accounts.emplace(AccountsOf(env, sys_));
  const AccountDb& accounts = ctx_.accounts ? *ctx_.accounts : *own_accounts;
  ParseOutcome parsed;
  if (std::optional<int> status = Parse(argv, env, accounts, parsed)) return *status;
  const Args& args = parsed.args;

  if (args.OutUid) owner_uid = *args.OutUid;
  if (args.OutGid) owner_gid = *args.OutGid;

  RunLogger log(args.DoDebug, std::string(kPrefix), accounts, sys_);
  if (MaybeError e = StartLog(log, args)) return Fatal(*e);

  TellOperator(args, env, log, accounts);

  // The report's destination is made ready before anything is read or scanned, so that a
  // path that cannot be written ends the run before any process is touched. Nothing at the
  // path changes before the report is written, so a reviewed report at the same path still
  // reads as the operator left it.
  ReportOutput output(kStandardOutput, ctx_.stall_limit.value_or(kReaderStallLimit));
  const ReportFile file{args.OutFile, FileMode{args.OutFileMode}, owner_uid, owner_gid,
                        SudoUid(env)};
  if (args.Fmt && args.OutFile) {
    output_ = &output;
    if (MaybeError e = output.Open(file, log, sys_, accounts)) return Fatal(*e);
  }

  Result<std::optional<ReviewedReport>> reviewed = ReadReviewed(args, env, log, accounts);
  if (!reviewed) return Fatal(reviewed.error());

  // The selection options' values resolved, and their PID files read, before the scan.
  Result<ScanFilter> filter = ScanFilterFor(args, sys_, accounts, log, SudoUid(env));
  if (!filter) return Fatal(filter.error());

  log.Debug("main: Fetching procs.");

  std::unique_ptr<ProcHost> own_source;
  if (!ctx_.source) own_source = ProcFiles(env, log);
  ProcHost& source = ctx_.source ? *ctx_.source : *own_source;

  // Read once, so that the pick, every stage and the status spare the same processes.
  Ancestry ancestry;
  const bool shows = args.List || args.Count || args.Pids;
  if (args.Signal || args.Wait || args.RequireMatch || shows || filter->selectors.pick) {
    ancestry = ReadAncestry(source);
  }
  if (filter->selectors.pick) filter->selectors.never_picked = SparedBy(source, ancestry);

  ScanResult scan = getFilteredProcs(*filter, log, source, sys_, accounts,
                                     *reviewed ? &(*reviewed)->procs : nullptr);
  if (scan.err) {
    log.Err("main: Received error fetching procs: %v", *scan.err);
    return Fatal(*scan.err);
  }

  if (scan.root_left_out > 0) TellRootLeftOut(scan.root_left_out, log);
  // What the run would act on, shown before it acts.
  if (shows) ShowSelection(args, Unspared(scan.procs, source, ancestry), accounts);

  // The PIDs still running after the follow-up, kept while their records are.
  std::vector<int32_t> remaining;
  if (args.Signal || args.Wait) {
    if (MaybeError e = ActOnSelection(args, scan, log, source, accounts, ancestry, remaining)) {
      return Fatal(*e);
    }
  }
  if (args.Fmt) {
    if (MaybeError e = WriteReport(args, scan, remaining, output, file, log, accounts)) {
      return Fatal(*e);
    }
  }

  return Finish(args, scan, remaining, source, ancestry, log);
}

int Driver::Finish(const Args& args, const ScanResult& scan, const std::vector<int32_t>& remaining,
                   ProcControl& source, const Ancestry& ancestry, Logger& log) {
  int status = FinishedStatus(args, !remaining.empty(),
                              args.RequireMatch && SelectsOthers(scan.procs, source, ancestry));
  if (status == 3) TellRemaining(remaining);
  if (status == 1) {
    log.Info("main: No process was selected other than our own process and its ancestors.");
  }
  // Every stage has run whatever standard output's reader did; lines it did not take make
  // the run a failure, so that `n=$(vantrel --count ...)` cannot take a failure for a count.
  // Its line comes last, as the reason for the status.
  if (CloseLines()) status = 2;
  if (status == 0) log.Debug("main: Finished.");
  CleanUp();
  return status;
}

}  // namespace

int FinishedStatus(const Args& args, bool processes_remain, bool selected_others) {
  if (processes_remain) return 3;
  if (args.RequireMatch && !selected_others) return 1;
  return 0;
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const RunContext& ctx) {
  LinuxSystem real_system;
  System& sys = ctx.system ? *ctx.system : real_system;
  Driver driver(ctx, sys);
  return driver.Run(argv, env);
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, System& system) {
  RunContext ctx;
  ctx.system = &system;
  return Run(argv, env, ctx);
}

}  // namespace vantrel
