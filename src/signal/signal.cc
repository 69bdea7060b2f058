#include "signal/signal.h"

#include <variant>

#include "survey/record_fanout.h"

namespace vantrel {
namespace {

// What one delivery yields: the error that is counted, or the record that was signalled.
using Delivery = RecordYield<>;

std::optional<Delivery> SignalOne(const std::shared_ptr<ProcInfo>& rec, int64_t sig, Logger& log,
                                  ProcControl& source, const Ancestry& ancestry) {
  if (!rec) return std::nullopt;
  const SignalNum num{sig};
  log.Debug("sendSignal: Sending signal %v to PID %d.", num, rec->PID);
  // A record without a handle is found again by its PID.
  const ProcTarget target = TargetOf(*rec);
  switch (WhySpared(target, source, ancestry)) {
    case Spared::kOwnProcess:
      log.Debug("sendSignal: Refusing to send signal %d to PID %d; that is our own process!", num,
                rec->PID);
      return std::nullopt;
    case Spared::kAncestor:
      log.Debug(
          "sendSignal: Refusing to send signal %d to PID %d; it is an ancestor of our own "
          "process.",
          num, rec->PID);
      return std::nullopt;
    case Spared::kNone:
      break;
  }
  MaybeError err = source.SendSignal(target, sig);
  if (!err) return Delivery(rec);
  log.Err("sendSignal: Received error sending signal '%d' to PID '%d': %v", num, rec->PID, *err);
  // A process that is gone needs no signal any more.
  if (err->IsNotExist()) return std::nullopt;
  return Delivery(std::move(*err));
}

}  // namespace

SignalOutcome sendSignal(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                         int64_t sig, Logger& log, ProcControl& source) {
  return sendSignal(procs, sig, log, source, ReadAncestry(source));
}

SignalOutcome sendSignal(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                         int64_t sig, Logger& log, ProcControl& source, const Ancestry& ancestry,
                         const SignalEvents* events) {
  const SignalNum num{sig};
  const size_t n = procs ? procs->size() : 0;
  log.Info("sendSignal: Sending signal '%v' ('%#v') to %d processes.", num, num, n);

  FannedOut<> deliveries = FanOutRecords(n, [&](size_t i) -> std::optional<Delivery> {
    std::optional<Delivery> d = SignalOne((*procs)[i], sig, log, source, ancestry);
    if (d && events) {
      if (const auto* rec = std::get_if<std::shared_ptr<ProcInfo>>(&*d)) {
        if (events->delivered) events->delivered(**rec, sig);
      } else if (events->refused) {
        events->refused(*(*procs)[i], sig, std::get<Error>(*d));
      }
    }
    return d;
  });

  SignalOutcome outcome;
  outcome.signalled = std::move(deliveries.records);
  if (!deliveries.errors.empty()) {
    outcome.err = deliveries.errors.ToError();
    return outcome;
  }
  log.Debug("sendSignal: Sent signal '%v' ('%#v') to %d processes with %d errors.", num, num, n, 0);
  return outcome;
}

}  // namespace vantrel
