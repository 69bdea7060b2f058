// Reading a reviewed report: a report that Vantrel wrote earlier, in any of its formats, whose
// processes bound what a later run may act on (--reviewed).
//
// The file is input that an ordinary user may have written, so it is read as hostile: only a
// regular file, read once in pieces through well-kept parsers (nlohmann-json, expat and
// libyaml on their event interfaces, toml++ into a tree), with what they may hold bounded by
// the structure: nesting depth, the number of processes, the length of one value (and, for
// TOML, whose parser builds a tree, the size of the file). The bytes are hashed as they are
// read, so the digest is that of exactly what was acted on. No parser exception leaves this
// module: every failure is an Error whose text says what is wrong and where, as in
//   reviewed report "/var/tmp/r.json": JSON, processes[2].pid: "x" is not a PID
//
// The format is told by the content, not the name: after blanks (and "#" comment lines) the
// first character is "{" for JSON, "<" for XML, "[" for TOML; anything else is read as YAML.
// A report is the document the encoders write: the filter section and the process list must
// be there, and every listed process must carry its PID and its creation time (which may be
// null or missing where the format writes an unknown time so). Keys the reader does not
// need are passed over, so reports with more keys (those of --reviewed and --wait) read as
// well as those without. An empty process list lists nothing, which is not an error.
//
// Thread-safety: no shared state; any number of reads may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "linux/accounts.h"
#include "linux/system.h"
#include "scan/reviewed.h"

namespace vantrel {

struct ReviewedReport {
  std::string path;         // canonical
  std::string_view format;  // "JSON", "XML", "YAML" or "TOML"
  ReviewedProcs procs;
  std::string sha256;      // of every byte of the file, lower-case hexadecimal
  uint32_t owner_uid = 0;  // the file's owner; 0 for a report parsed from a text
};

// Reads the report at `path` (canonicalised as -o is: "~" expands, relative paths join the
// working directory). As root, a link on the way is followed only where the report file's
// safe walk allows it (linux/safe_path.h); a refused link reads "refused to follow the
// link ...". As root, the report must also be one that no one but root and `sudo_uid` (the
// operator who started the run through sudo) can change: the file, every folder on its
// path and every link followed belong to one of them, and no folder can be written to by
// others unless it is sticky. Otherwise the error says what is not and whose it is:
//   reviewed report /home/alice/r.yml belongs to UID 1000: as root, review from a file
//   that only root, or you through sudo, can change
Result<ReviewedReport> ReadReviewedReport(std::string_view path, const AccountDb& accounts,
                                          const System& sys,
                                          std::optional<uint32_t> sudo_uid = std::nullopt);

// The pure part: the processes listed in `text`, and its format. Errors read
// "<format>, <where>: <what>" or "no Vantrel report: <why>".
Result<ReviewedReport> ParseReviewedReport(std::string_view text);

}  // namespace vantrel
