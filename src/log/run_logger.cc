/*
 * Hands each message to every destination in an ordered table and decides whether argument texts
 * are escaped. A destination enters the table only after it has taken the prefix and been set up,
 * so a failed AddDestination leaves the table as it was. Setup and Shutdown go on past a failing
 * destination and return the gathered errors. Both also switch the flag that makes Write drop
 * messages.
 */
#include "log/run_logger.h"

#include "common/format.h"

namespace vantrel {

RunLogger::RunLogger(bool debug, std::string prefix, const AccountDb& accounts, const System& sys,
                     LogPaths paths, FatalExit fatal)
    : Logger(debug),
      prefix_(std::move(prefix)),
      accounts_(accounts),
      paths_(std::move(paths)),
      fatal_(fatal ? std::move(fatal)
                   : FatalExit([&sys](const std::string& text) { DefaultFatalExit(text, sys); })),
      sys_(sys) {}

RunLogger::~RunLogger() = default;

MaybeError RunLogger::AddDestination(std::string id, HeaderSetting header,
                                     const std::vector<std::string>& candidates) {
  Result<std::unique_ptr<Destination>> chosen =
      ChooseDestination(debug_enabled(), header, candidates, accounts_, paths_, fatal_, sys_);
  if (!chosen.ok()) return std::move(chosen).error();
  std::unique_ptr<Destination> dest = std::move(*chosen);
  if (MaybeError err = dest->SetPrefix(prefix_)) return err;
  if (MaybeError err = dest->Setup()) return err;
  // Written to the new destination alone, after its set-up. It shows the prefix as the destination
  // holds it, which may differ from `prefix_`.
  dest->Write(LogLevel::kDebug, Sprintf("logger initialized of type %s with prefix %v",
                                        dest->KindName(), dest->prefix()));
  bool replaced = false;
  for (auto& [key, existing] : destinations_) {
    if (key == id) {
      existing = std::move(dest);
      replaced = true;
    }
  }
  if (!replaced) destinations_.emplace_back(std::move(id), std::move(dest));
  // Argument texts go raw only when every destination keeps raw bytes safely.
  bool all_raw = true;
  // A message is formatted once for the whole table, so a single destination that needs escaping,
  // such as a file beside the journal, decides for all of them.
  for (const auto& [key, d] : destinations_) all_raw = all_raw && d->KeepsRawText();
  set_arg_texts(all_raw ? ArgTexts::kRaw : ArgTexts::kEscaped);
  return std::nullopt;
}

MaybeError RunLogger::Setup() {
  ErrorAggregate errs;
  for (auto& [id, dest] : destinations_) {
    if (MaybeError err = dest->Setup()) {
      errs.Add(Error(Sprintf("error on Setup for logger %v; follows (may be out of order):", id)));
      errs.Add(std::move(*err));
    }
  }
  shut_down_.store(false, std::memory_order_relaxed);
  return errs.ToError();
}

MaybeError RunLogger::Shutdown() {
  // Set before the first destination is closed, so that a later message is dropped here and does
  // not reach a closed one.
  shut_down_.store(true, std::memory_order_relaxed);
  ErrorAggregate errs;
  for (auto& [id, dest] : destinations_) {
    if (MaybeError err = dest->Shutdown()) errs.Add(std::move(*err));
  }
  return errs.ToError();
}

std::string_view RunLogger::DestinationKind(std::string_view id) const {
  for (const auto& [key, dest] : destinations_) {
    if (key == id) return dest->KindName();
  }
  return {};
}

void RunLogger::Write(LogLevel level, std::string_view message) {
  if (shut_down_.load(std::memory_order_relaxed)) return;
  for (auto& [id, dest] : destinations_) dest->Write(level, message);
}

}  // namespace vantrel
