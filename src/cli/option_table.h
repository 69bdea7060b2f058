// The option table: every command-line option with its names, environment variable, field
// of `Args`, value kind, default, choices and help text. The parse, the environment pass,
// the help screen and the `Args` dump all walk this one table, so they cannot drift apart.
//
// The table is constant data; any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/args.h"
#include "common/error.h"
#include "select/id_value.h"

namespace vantrel {

enum class ValueKind {
  kFlag,              // bool; set by its mere presence on the command line
  kChoice,            // optional text, one of the option's choices
  kText,              // optional text
  kUint32,            // unsigned 32-bit integer with base prefixes
  kUint64,            // optional unsigned 64-bit integer with base prefixes
  kInt32List,         // signed 32-bit integers; every occurrence appends one
  kPidList,           // PIDs from the row's lowest_pid to the highest; every occurrence appends one
  kPid,               // one optional PID from the row's lowest_pid to the highest
  kPidOrNsFile,       // as kPid; a value with a "/" is a namespace file's path (Args::NsFile)
  kTextList,          // texts; every occurrence appends one
  kDuration,          // optional duration
  kPositiveDuration,  // optional duration longer than zero
  kRegex,             // optional RegexArg
  kSignal,            // optional SigArg
  kSendableSignal,    // optional SigArg of a signal the system can send (not 0)
};

// The field of `Args` that an option fills; std::monostate for the help option, which
// fills none.
using ArgsField =
    std::variant<std::monostate, bool Args::*, std::optional<std::string> Args::*, uint32_t Args::*,
                 std::optional<uint64_t> Args::*, std::optional<std::vector<int32_t>> Args::*,
                 std::optional<Duration> Args::*, std::optional<RegexArg> Args::*,
                 std::optional<SigArg> Args::*, std::optional<int32_t> Args::*,
                 std::optional<std::vector<std::string>> Args::*>;

// The help screen's groups, in the order it shows them; the help option follows them all.
enum class OptionGroup {
  kApplication,  // "Application Options"
  kSelection,    // "Selection Options": which processes, by family, terminal, IDs, state, ...
  kDisplay,      // "Display Options": what a person sees on standard output and error
  kFollowUp,     // "Follow-up Options": what happens after the signal, and what may get it
};

// Where a value's check looks names up: the account database's users and groups.
struct NameLookups {
  IdNameLookup user;
  IdNameLookup group;
};

// A check of a text value's form, made as the value is read, so that a value the run could
// not use fails the parse: nothing when the text is fine, else what is wrong with it.
using ValueCheck = MaybeError (*)(std::string_view text, const NameLookups& names);

struct OptionRow {
  char short_name;              // '\0' when the option has none
  std::string_view long_name;   // without the dashes
  std::string_view env_var;     // empty when the option has none
  std::string_view field_name;  // the `Args` field's name, for the dump
  ArgsField field;
  ValueKind kind;
  // What the value is, as conversion errors say what they expected: "a PID", "a duration
  // such as 90s".
  std::string_view value_name;
  std::string_view default_text;              // empty when the option has no default
  std::span<const std::string_view> choices;  // empty unless kind is kChoice
  std::string_view help;
  OptionGroup group = OptionGroup::kApplication;
  // Checks every text value of a kText or kTextList option; none: any text is taken.
  ValueCheck check = nullptr;
  // The least PID a kPidList or kPid option takes: 0 where 0 means something (the program's
  // own process group, no parent), 1 where the value must name a process.
  int32_t lowest_pid = 0;

  bool TakesValue() const { return kind != ValueKind::kFlag; }
  // Options whose next word may be a negative number such as -1 or -5m. A PID option takes
  // one too, so that it can say that a PID is never negative.
  bool TakesSignedNumber() const {
    return kind == ValueKind::kInt32List || kind == ValueKind::kPidList ||
           kind == ValueKind::kPid || kind == ValueKind::kPidOrNsFile ||
           kind == ValueKind::kDuration || kind == ValueKind::kPositiveDuration ||
           kind == ValueKind::kSignal || kind == ValueKind::kSendableSignal;
  }
};

// The options in table order: the order of the help screen, the environment pass and the
// dump. One entry per field of `Args`, in the record's field order; the rows of each group
// stand together, the application options first, then the selection, the display and the
// follow-up options.
std::span<const OptionRow> OptionTable();

// The built-in help option, -h/--help. It sits in a group of its own after the table.
const OptionRow& HelpOption();

// "-s, --signal", or "--out-mode" for an option without a short name.
std::string DisplayName(const OptionRow& opt);

// The heading of a group in the help screen, without its colon.
std::string_view GroupHeading(OptionGroup group);

}  // namespace vantrel
