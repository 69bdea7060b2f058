// The start of a short file that tells root what to act on (a pidfile), read by the
// program's one policy for opening files (linux/open_file.h): as root, the path is walked
// through safe links only and its last component opened without following a link.
//
// Only a regular file is read, opened without waiting, so that a FIFO or a device put in
// the file's place can neither hold the run nor feed it without end. Root may also ask that
// the whole path be trusted (OpenPolicy::trust) before a byte is read.
//
// Errors read as those of OpenFile ("open <path>: <why>", "stat <path>: ..."), or
// "read <path>: <system text>".
//
// Thread-safety: reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "linux/safe_path.h"
#include "linux/system.h"

namespace vantrel {

struct FileHead {
  // The file's first bytes: through its first line feed, or up to the limit, or all of it.
  std::string text;
  // Set when the limit ended the read before a line feed and the file goes on: `text` is then
  // only the start of a longer first line.
  bool cut = false;
  uint32_t owner = 0;  // the UID that owns the file opened, from its descriptor
};

// Reads the absolute, clean `path` (as path canonicalisation leaves it): at most `limit`
// bytes, and nothing after the first line feed. `trust`, when given, applies to root's open.
Result<FileHead> ReadFileHead(const System& sys, const std::string& path, size_t limit,
                              const PathTrust* trust = nullptr);

}  // namespace vantrel
