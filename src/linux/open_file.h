// The one way the program opens its own files: the log file, the report file and the
// reviewed report.
//
// Who opens decides how. Run as root (effective UID 0), the path is walked through safe
// links only (linux/safe_path.h), with the last component opened without following a
// link, without waiting for a pipe's other end and without taking a terminal; a file that
// decides what root does (`OpenPolicy::trust`) must in addition be trusted all along its
// path. Anyone else opens the path as the kernel resolves it: an ordinary user's open
// reaches no further than that user's own rights.
//
// Then what was opened is checked against the policy, through the descriptor itself (never
// the path again): a regular file only, of the effective UID or root only. Refused
// descriptors are closed before the error returns. Every operation goes through `System`,
// so that tests can fake the opens, the closes and a file swapped in between.
//
// Errors read "open <path>: <why>" ("stat <path>: ..." when the opened file cannot be
// examined, "truncate <path>: ...", "fcntl <path>: ..."), or, for a file that is not
// trusted, "<subject> <path> <why>: <advice>" (safe_path.h).
//
// Thread-safety: reentrant.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/result.h"
#include "linux/fd.h"
#include "linux/safe_path.h"
#include "linux/system.h"

namespace vantrel {

// What an open is for. Every descriptor is closed on exec.
enum class OpenMode {
  kRead,
  // Writes that append, to a file created when missing (with `OpenPolicy::mode`) and never
  // reached through a link at its last component.
  kAppendCreate,
};

struct OpenPolicy {
  OpenMode open = OpenMode::kRead;
  mode_t mode = 0;  // the creation mode, with kAppendCreate
  // Empties a regular file once it has been seen to be one. An ordinary user's open
  // truncates as it opens, as a plain open would.
  bool truncate = false;
  // Writes to a pipe, a terminal or a device wait as they would after a plain open. Without
  // it, an ordinary user's open does not wait for a pipe's other end either.
  bool blocking = false;
  // Refuses anything but a regular file: "open <path>: not a regular file".
  bool regular_only = false;
  // Refuses a file of neither the effective UID nor root.
  bool own_or_roots = false;
  // Root's open of an existing file whose contents decide what root does: the whole path
  // must be trusted. Ignored in anyone else's open.
  const PathTrust* trust = nullptr;
};

// Opens the absolute, clean `path` (as path canonicalisation leaves it) by `policy`.
Result<Fd> OpenFile(const System& sys, const std::string& path, const OpenPolicy& policy);

}  // namespace vantrel
