// The run's logger: one table of destinations keyed by identifier, each message handed to
// every destination in the table.
//
//   RunLogger log(args.DoDebug, "Vantrel", AccountDb::Default());
//   if (MaybeError err = log.AddDestination("default", header, candidates)) ...fatal
//   if (MaybeError err = log.Setup()) ...fatal
//   log.Info("main: Vantrel version %v", version);
//   ...
//   log.Shutdown();
//
// Adding a destination chooses its kind (destination_choice.h), gives it the prefix, sets
// it up and announces it at debug level; `Setup` sets every destination up again.
//
// Thread-safety: `Debug`, `Info` and `Err` may be called from many threads at once once the
// destinations are in place; `AddDestination`, `Setup` and `Shutdown` are for the owner
// alone, while nothing else logs. Lines logged after `Shutdown` are dropped.
//
// Errors: `AddDestination` returns the error of its first failing step, and the destination
// is then not kept. `Setup` returns, for each destination that fails, "error on Setup for
// logger <id>; follows (may be out of order):" followed by the destination's own error.
// `Shutdown` returns the destinations' failures. A destination that can no longer deliver
// does not return at all: it calls the fatal exit.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "linux/accounts.h"
#include "linux/system.h"
#include "log/destination.h"
#include "log/destination_choice.h"
#include "log/line_layout.h"

namespace vantrel {

class RunLogger final : public Logger {
 public:
  // `sys` decides, through its effective UID, how the log file is opened and its folders
  // made (destination_choice.h), and gives every destination its clock, identity and
  // descriptors; it must outlive the logger. Without `fatal`, DefaultFatalExit through `sys`.
  RunLogger(bool debug, std::string prefix, const AccountDb& accounts, const System& sys,
            LogPaths paths = {}, FatalExit fatal = nullptr);
  ~RunLogger() override;

  MaybeError AddDestination(std::string id, HeaderSetting header,
                            const std::vector<std::string>& candidates);
  MaybeError Setup();
  MaybeError Shutdown();

  // The kind name of destination `id` ("journal", "syslog", "file", "stream"), or empty.
  std::string_view DestinationKind(std::string_view id) const;

 protected:
  void Write(LogLevel level, std::string_view message) override;

 private:
  const std::string prefix_;
  const AccountDb& accounts_;
  const LogPaths paths_;
  const FatalExit fatal_;
  const System& sys_;
  std::vector<std::pair<std::string, std::unique_ptr<Destination>>> destinations_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace vantrel
