// The four readers behind ParseReviewedReport, and what they share. Internal to the reader.
//
// Each reader takes the report's bytes as they are read, in pieces, and returns the listed
// processes, or an Error whose text begins with the format's name and says where ("JSON,
// processes[2].pid: ...", "YAML, line 4, column 3: ..."). None lets an exception out. What
// a reader keeps is the PID and creation time of each process, so memory does not grow with
// the file: it is bounded by the structure instead (the bounds below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sha256.h"
#include "linux/proc_files.h"
#include "scan/reviewed.h"

namespace vantrel::reviewed {

using Entries = std::vector<ReviewedProcs::Entry>;

// How deep a document may nest: the reports nest five levels, so anything near this is no
// report, and a bound keeps a crafted file from costing the parsers unbounded memory.
inline constexpr int kMaxDepth = 64;

// How many processes a report may list. A host that runs more than a million processes at
// once is out of reach of any real machine (each takes kernel memory of its own), and the
// list the reader keeps stays at 24 MiB.
inline constexpr size_t kMaxProcesses = size_t{1} << 20;

// The longest command line a record holds: the scan reads no more of any process's
// (procfs::kCommandLineBound), so each report the program writes stays within the bounds
// below and reads back. The name, which may come from the command line, is no longer.
inline constexpr size_t kLongestCommandLine = procfs::kCommandLineBound;

// How long one value may be, as the file writes it: above the longest the program itself
// writes, a command line of kLongestCommandLine bytes that each take an escape of six
// characters (\ufffd, \u0001, &quot;), with its quotes.
inline constexpr size_t kMaxValueBytes = size_t{40} << 20;
static_assert(kMaxValueBytes >= 6 * kLongestCommandLine + 2);

// The blanks, punctuation and look-ahead that a value may carry with it as the parsers read
// it, on top of kMaxValueBytes, before the reading stops for a value that never ends.
inline constexpr size_t kMaxGapBytes = size_t{1} << 20;

// TOML is read into a tree, which takes many times the text when the text is made of tiny
// values (measured: 42 MB for 1 MiB of empty inline tables): only this much of it is read,
// so that no TOML file costs more than the other formats' bounds allow.
inline constexpr size_t kMaxTomlBytes = size_t{1} << 20;

// The report's bytes, handed to a parser in pieces as they are read and hashed on the way.
//
// Memory stays bounded whatever the file holds: a reader marks each value the parser hands
// over (ValueSeen); the bytes between two marks may be at most kMaxValueBytes +
// kMaxGapBytes, past which the input ends with a failure (TooLong) that the reader reports.
class Input {
 public:
  // Fills the buffer with up to `size` bytes; 0 at the end of the file.
  using ReadFn = std::function<Result<size_t>(char* buf, size_t size)>;

  explicit Input(ReadFn read);
  // Over a text in memory, for the parse of a text.
  static Input OfText(std::string_view text);

  // The first character that is not blank, a byte order mark or part of a "#" comment line,
  // found by looking ahead (nothing is consumed); -1 when there is none. An error when the
  // file cannot be read, or holds more than kMaxValueBytes before that character.
  Result<int> FirstSignificant();

  // Up to `size` bytes; 0 at the end of the file or on a failure (failure(), TooLong()).
  size_t Read(char* buf, size_t size);
  // One byte as an unsigned char, or -1 at the end or on a failure.
  int Get();
  // Puts back the byte that the last call of Get gave, which Get gives again.
  void Unget();

  // The parser has handed over a value or a mark-up event: what follows starts afresh.
  void ValueSeen() { since_value_ = 0; }
  // The bytes consumed since then.
  size_t SinceValue() const { return since_value_; }

  // The input stopped because a value ran past the bound.
  bool TooLong() const { return too_long_; }
  // The file could not be read.
  const MaybeError& failure() const { return failure_; }
  // True when nothing is left to read (reads ahead to find out).
  bool AtEnd();

  // The SHA-256 of every byte read from the file so far, in lower-case hexadecimal.
  std::string Sha256Hex();

 private:
  // Reads more into the buffer, after what it holds; false at the end or on a failure.
  bool Fill();
  // How many of `size` bytes may be consumed before the bound is reached; sets TooLong
  // when none may.
  size_t Allowed(size_t size);

  ReadFn read_;
  std::string buf_;  // bytes read and not yet consumed: buf_[pos_, buf_.size())
  size_t pos_ = 0;
  bool eof_ = false;
  MaybeError failure_;
  size_t since_value_ = 0;
  bool too_long_ = false;
  Sha256 sha_;
};

Result<Entries> ReadJson(Input& in);
Result<Entries> ReadXml(Input& in);
Result<Entries> ReadYaml(Input& in);
// TOML is read whole, up to kMaxTomlBytes.
Result<Entries> ReadToml(Input& in);

// "<format>: a value longer than 40 MiB".
Error ValueTooLong(std::string_view format);
// "<format>: more than 1048576 processes".
Error TooManyProcesses(std::string_view format);
// "<format>: nested deeper than 64 levels".
Error TooDeep(std::string_view format);

// A PID as the XML and YAML reports write it: decimal digits, 1 to 2147483647.
std::optional<int32_t> PidFromText(std::string_view text);
// A PID as JSON and TOML carry it: an integer in the same range.
std::optional<int32_t> PidFromInteger(int64_t value);

// A value from the file, fit for a message: quoted with escapes, long ones cut.
std::string Shown(std::string_view value);

// The parts one after the other: messages that name the report's keys.
std::string Cat(std::initializer_list<std::string_view> parts);

}  // namespace vantrel::reviewed
