#include "log/run_logger.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "common/format.h"
#include "common/time_text.h"
#include "log/line_destination.h"

namespace vantrel {

void DefaultFatalExit(const std::string& text) {
  // Several workers may find the destination gone at once: only the first writes its line,
  // the others wait for the end it brings.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  std::string line = LogDateTime(std::chrono::system_clock::now());
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
  // Not exit(): worker threads may still be logging, and static destructors must not run
  // under them.
  ::_exit(2);
}

RunLogger::RunLogger(bool debug, std::string prefix, const AccountDb& accounts, LogPaths paths,
                     FatalExit fatal)
    : Logger(debug),
      prefix_(std::move(prefix)),
      accounts_(accounts),
      paths_(std::move(paths)),
      fatal_(std::move(fatal)) {}

RunLogger::~RunLogger() = default;

MaybeError RunLogger::AddDestination(std::string id, HeaderSetting header,
                                     std::vector<std::string> candidates) {
  Result<std::unique_ptr<Destination>> chosen =
      ChooseDestination(debug_enabled(), header, candidates, accounts_, paths_, fatal_);
  if (!chosen.ok()) return std::move(chosen).error();
  std::unique_ptr<Destination> dest = std::move(*chosen);
  if (MaybeError err = dest->SetPrefix(prefix_)) return err;
  if (MaybeError err = dest->Setup()) return err;
  dest->Write(LogLevel::kDebug, Sprintf("logger initialized of type %s with prefix %v",
                                        dest->KindName(), dest->prefix()));
  for (auto& [key, existing] : destinations_) {
    if (key == id) {
      existing = std::move(dest);
      return std::nullopt;
    }
  }
  destinations_.emplace_back(std::move(id), std::move(dest));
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
