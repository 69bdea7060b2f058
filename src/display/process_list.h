// The selection as people read it: the table of --list and the line of --count.
//
// Pure functions of the records, the run's clock reading and the account database; any
// number may run at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/duration.h"
#include "linux/accounts.h"
#include "survey/proc_info.h"

namespace vantrel {

struct ListLayout {
  bool headers = true;
  // The columns of the terminal on standard output, to which every line is cut; 0 when it
  // is no terminal, where lines are whole.
  size_t width = 0;
};

// One line per record, in PID order, under the header line "PID PPID USER STATE AGE NAME
// COMMAND" (columns lined up; a name wider than the cap of display/table.h moves only its
// own line): the PID and the parent's PID; the effective user's account name, or the UID
// where it has no account; the run state letter; the age at `now` (AgeText); the name and
// the command line, with every character that is not printable escaped as the log escapes
// it. A value the record lacks shows as "-". Null records are passed over.
std::string ProcessList(const std::vector<std::shared_ptr<ProcInfo>>& procs,
                        std::chrono::system_clock::time_point now, const AccountDb& accounts,
                        const ListLayout& layout);

// An age in at most two units, the larger first: "45s" below a minute, "12m" below an
// hour, "3h05m" below a day, "2d04h" from a day on; a negative age (a clock set back) is
// "0s". Each counts whole units, rounded down.
std::string AgeText(Duration age);

// The number of processes, alone on a line.
std::string CountLine(size_t count);

// The PIDs of the records in PID order, `delimiter` between two of them and a line feed after
// the last, as a shell's $(...) or xargs takes them; nothing at all when there are none, so
// that `kill $(vantrel ... --pids)` names no PID rather than an empty one. Null records are
// passed over.
std::string PidsText(const std::vector<std::shared_ptr<ProcInfo>>& procs,
                     std::string_view delimiter);

}  // namespace vantrel
