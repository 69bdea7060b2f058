#include "display/signal_display.h"

#include <algorithm>
#include <chrono>

#include "common/signals.h"

namespace vantrel {

SignalDisplay::SignalDisplay(const SignalDisplayOptions& options, std::optional<LineWriter>& lines,
                             std::optional<LineWriter>& err_lines, std::ostream& out,
                             std::ostream& err)
    : err_(err),
      shared_terminal_(options.out_is_terminal),
      echo_(options.echo),
      signalled_(options.signalled) {
  if (echo_ && !lines) lines.emplace(out);
  if (echo_ && !err_lines) err_lines.emplace(err);
  if (lines) lines_ = &*lines;
  if (err_lines) err_lines_ = &*err_lines;
  if (echo_) {
    events_.delivered = [this](const ProcInfo& rec, int64_t sig) {
      lines_->Write(EchoLine(SignalName(sig), rec.PID, rec.Name));
    };
    // From the signal stage's workers, before the wait shows anything, or from the thread
    // that waits, whose line in place makes room for it.
    events_.refused = [this](const ProcInfo& rec, int64_t sig, const Error& error) {
      if (progress_) progress_->Clear();
      err_lines_->Write(RefusedLine(SignalName(sig), rec.PID, rec.Name, error));
    };
  }
  if (options.waits && options.err_is_terminal) {
    progress_.emplace(err, options.err_width);
    events_.waiting = [this](const WaitProgress& p) { ShowWait(p); };
  }
}

void SignalDisplay::ShowWait(const WaitProgress& p) {
  if (p.done) {
    progress_->Clear();
    return;
  }
  // The list's and the echo lines on the same terminal would land inside the line shown in
  // place, so the line waits until they are out; never the wait itself, though, which goes
  // on whatever standard output's reader does. No line is made during a round.
  if (shared_terminal_ && lines_ && !lines_->Idle()) return;
  if (err_lines_ && !err_lines_->Idle()) return;
  progress_->Show(ProgressText(p.elapsed, p.wait, p.running, p.total),
                  std::chrono::steady_clock::now());
}

void SignalDisplay::FollowedUp(size_t followed, const FollowUpOutcome& follow) {
  if (echo_) {
    for (const auto& rec : follow.remaining) {
      lines_->Write(EchoLine("remaining", rec->PID, rec->Name));
    }
  }
  if (!progress_) return;
  progress_->Clear();
  if (shared_terminal_ && lines_) lines_->Flush();
  if (err_lines_) err_lines_->Flush();
  const size_t remain = follow.remaining.size();
  const size_t ended = followed - std::min(remain, followed);
  err_ << (signalled_ ? SummaryLine(followed, ended, follow.escalated, remain)
                      : WaitSummaryLine(followed, ended, remain));
  err_.flush();
}

}  // namespace vantrel
