// Choosing where the log goes, once, when the destination is added: the journal if one
// listens, else syslog if the syslog socket path exists and is not a regular file, else the
// first candidate file that can be opened for appending (its directory created when
// missing) and is the program's own regular file, else the standard streams.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "linux/accounts.h"
#include "linux/system.h"
#include "log/destination.h"
#include "log/line_layout.h"

namespace vantrel {

// Every path the logger touches, so that tests can point them elsewhere.
struct LogPaths {
  std::string journal_socket = "/run/systemd/journal/socket";
  // Its presence (as anything but a regular file) selects syslog.
  std::string dev_log = "/dev/log";
  // Where syslog connections are tried, in order.
  std::vector<std::string> syslog_sockets = {"/dev/log", "/var/run/syslog", "/var/run/log"};
};

// Creates `dir` and every missing directory above it with `mode` less the umask. Fails
// when a component exists but is not a directory, or cannot be created.
MaybeError MakeDirectories(const std::string& dir, mode_t mode, const System& sys);

// The mode of the folders made for the log: 0777 less the umask, except that root's never
// give write to group or others, whatever the umask, so that no user can put a link or a
// pipe in place of root's log file.
mode_t LogFolderMode(const System& sys);

// The canonical path of the first usable candidate: it is canonicalised, its directory
// made, and the file opened by OpenLogFile (line_destination.h) and closed again. A
// candidate that fails is skipped silently; nothing usable gives an empty result.
std::optional<std::string> FirstUsableLogFile(const std::vector<std::string>& candidates,
                                              const AccountDb& accounts, const System& sys);

// The chosen destination, not yet given its prefix nor set up. Fails only when the syslog
// path exists but its status cannot be read.
Result<std::unique_ptr<Destination>> ChooseDestination(bool debug, const HeaderSetting& header,
                                                       const std::vector<std::string>& candidates,
                                                       const AccountDb& accounts,
                                                       const LogPaths& paths,
                                                       const FatalExit& fatal, const System& sys);

}  // namespace vantrel
