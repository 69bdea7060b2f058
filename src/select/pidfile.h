// Pidfiles: the PID a pidfile names, and whose process a pidfile may name when root reads it.
//
// Pure functions; any number may run at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace vantrel {

// The largest PID the kernel hands out (its limit for pid_max).
constexpr int32_t kMaxPid = 4194304;

// The PID on the first line of a pidfile: decimal digits, 1 to kMaxPid, with blanks
// (spaces, tabs, a carriage return) allowed around them. Later lines are not read, so a
// file that goes on with more data after the PID's line still names its PID. An empty file
// or first line, anything else on it, zero, a negative number or one above kMaxPid fails,
// with a text that says what is wrong (the line quoted, long lines cut).
Result<int32_t> ParsePidfile(std::string_view content);

// Whether a pidfile owned by `file_owner` may name a process with real UID `process_ruid`
// and saved UID `process_suid`, for a caller running as root (a caller that is not root may
// select only its own processes anyway). Root's pidfiles may name any process; any other
// owner's only a process that owner could signal itself, one whose real or saved UID is the
// owner's (the kernel's rule for kill(2)), so that a user who can write a pidfile cannot
// point root at another user's process, nor at one that runs with her effective UID alone
// (a worker that a root service started for her). A service's pidfile, owned by the
// service's account, names the service.
bool PidfileMayName(uint32_t file_owner, uint32_t process_ruid, uint32_t process_suid);

}  // namespace vantrel
