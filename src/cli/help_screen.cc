// The help screen and the dump of `Args`, both generated from the option table.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/option_table.h"
#include "cli/options.h"
#include "common/duration.h"
#include "common/quote.h"

namespace vantrel {
namespace {

constexpr int kDefaultTerminalWidth = 80;
// Must stay at two or more: Wrap cuts a long word after width - 1 characters, and at width 1 that
// would be none, so its loop would not end.
constexpr size_t kMinDescriptionWidth = 10;
constexpr std::string_view kAbsent = "<absent>";  // an optional field's value in the dump

// The last path component, as in "/usr/bin/vantrel" -> "vantrel"; "." for an empty path.
std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The path was nothing but slashes, such as "///", which the loop above leaves as one; splitting
  // at it would give an empty name.
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// "[json|cjson|xml|cxml|yml|toml]" for the choice option, empty for any other.
std::string ChoiceBrackets(const OptionRow& opt) {
  if (opt.choices.empty()) return "";
  std::string s = "[";
  for (size_t i = 0; i < opt.choices.size(); ++i) {
    if (i > 0) s += '|';
    s += opt.choices[i];
  }
  return s + "]";
}

// Greedy wrapping: break at the last blank within `width` characters; a word longer than
// that is cut after width - 1 characters and marked with "-".
std::string Wrap(std::string_view text, size_t width, size_t indent) {
  std::string out;
  std::string_view rest = TrimBlanks(text);
  bool first = true;
  // The first piece continues the line the entry already stands on; each later one starts a new
  // line, indented to the description column.
  auto emit = [&](std::string_view piece) {
    if (!first) {
      out += '\n';
      out.append(indent, ' ');
    }
    first = false;
    out += piece;
  };
  while (rest.size() > width) {
    // The blank has to lie inside the first `width` characters, so a word that ends exactly at the
    // width still moves to the next line when more text follows. Only the last piece, which the
    // loop does not touch, may fill the width.
    size_t cut = rest.substr(0, width).rfind(' ');
    if (cut == std::string_view::npos || cut == 0) {
      cut = width - 1;
      emit(std::string(TrimBlanks(rest.substr(0, cut))) + "-");
    } else {
      emit(TrimBlanks(rest.substr(0, cut)));
    }
    // Trimming drops the blank at the cut, so that the next piece starts with a word.
    rest = TrimBlanks(rest.substr(cut));
  }
  if (!rest.empty()) emit(rest);
  return out;
}

// The description starts at `column`, and its later lines are indented to the same place. The
// default and the environment variable join the help text before the wrapping, so a line can break
// inside "(default: 0o0640)".
void AppendEntry(std::string& out, const OptionRow& opt, size_t column, size_t width) {
  std::string entry = "  ";
  if (opt.short_name != '\0') {
    entry += '-';
    entry += opt.short_name;
    entry += ", ";
  } else {
    entry += "    ";
  }
  entry += "--";
  entry += opt.long_name;
  if (opt.TakesValue()) entry += '=' + ChoiceBrackets(opt);
  out += entry;
  // An entry as wide as the column or wider gets no padding; the test keeps the unsigned
  // difference from wrapping around.
  out.append(column > entry.size() ? column - entry.size() : 0, ' ');
  std::string desc(opt.help);
  if (!opt.default_text.empty()) {
    desc += " (default: ";
    desc += opt.default_text;
    desc += ')';
  }
  if (!opt.env_var.empty()) {
    desc += " [$";
    desc += opt.env_var;
    desc += ']';
  }
  out += Wrap(desc, width, column);
  out += '\n';
}

// Callers name T themselves, because it cannot be deduced through a lambda that has yet to convert
// to the function pointer. For the same reason the lambdas capture nothing.
template <class T>
std::string Optional(const std::optional<T>& v, std::string (*show)(const T&)) {
  return v ? show(*v) : std::string(kAbsent);
}

// The kind picks which member pointer is read from opt.field, so a table row's kind and field type
// must agree: std::get throws when they do not. Kinds that differ only in how they are parsed
// share a case.
std::string FieldText(const Args& args, const OptionRow& opt) {
  switch (opt.kind) {
    case ValueKind::kFlag:
      return args.*std::get<bool Args::*>(opt.field) ? "true" : "false";
    case ValueKind::kChoice:
    case ValueKind::kText:
      return Optional<std::string>(args.*std::get<std::optional<std::string> Args::*>(opt.field),
                                   [](const std::string& s) { return QuoteText(s); });
    case ValueKind::kUint32: {
      const uint32_t v = args.*std::get<uint32_t Args::*>(opt.field);
      // A 32-bit value takes at most 11 octal digits, so the buffer has room to spare. 0640 shows
      // as "0o640 (416)".
      char oct[16];
      std::snprintf(oct, sizeof oct, "%o", v);
      return "0o" + std::string(oct) + " (" + std::to_string(v) + ")";
    }
    case ValueKind::kUint64:
      return Optional<uint64_t>(args.*std::get<std::optional<uint64_t> Args::*>(opt.field),
                                [](const uint64_t& v) { return std::to_string(v); });
    case ValueKind::kInt32List:
    case ValueKind::kPidList:
      return Optional<std::vector<int32_t>>(
          args.*std::get<std::optional<std::vector<int32_t>> Args::*>(opt.field),
          [](const std::vector<int32_t>& list) {
            std::string s = "[";
            for (size_t i = 0; i < list.size(); ++i) {
              if (i > 0) s += ", ";
              s += std::to_string(list[i]);
            }
            return s + "]";
          });
    case ValueKind::kPid:
      return Optional<int32_t>(args.*std::get<std::optional<int32_t> Args::*>(opt.field),
                               [](const int32_t& pid) { return std::to_string(pid); });
    case ValueKind::kPidOrNsFile:
      // A namespace file given to the option is held in NsFile, apart from the PID field, and is
      // shown in its place.
      if (args.NsFile) return QuoteText(*args.NsFile);
      return Optional<int32_t>(args.*std::get<std::optional<int32_t> Args::*>(opt.field),
                               [](const int32_t& pid) { return std::to_string(pid); });
    case ValueKind::kTextList:
      return Optional<std::vector<std::string>>(
          args.*std::get<std::optional<std::vector<std::string>> Args::*>(opt.field),
          [](const std::vector<std::string>& list) {
            std::string s = "[";
            for (size_t i = 0; i < list.size(); ++i) {
              if (i > 0) s += ", ";
              s += QuoteText(list[i]);
            }
            return s + "]";
          });
    case ValueKind::kDuration:
    case ValueKind::kPositiveDuration:
      return Optional<Duration>(args.*std::get<std::optional<Duration> Args::*>(opt.field),
                                [](const Duration& d) { return DurationString(d); });
    case ValueKind::kRegex:
      return Optional<RegexArg>(args.*std::get<std::optional<RegexArg> Args::*>(opt.field),
                                [](const RegexArg& re) { return QuoteText(re.String()); });
    case ValueKind::kSignal:
    case ValueKind::kSendableSignal:
      return Optional<SigArg>(
          args.*std::get<std::optional<SigArg> Args::*>(opt.field), [](const SigArg& sig) {
            return std::to_string(sig.ToNative()) + " (" + SignalDescription(sig.ToNative()) + ")";
          });
  }
  return "";
}

}  // namespace

std::string HelpScreen(std::string_view program_path, int terminal_width) {
  // The help option is no row of the table, so it is measured here and printed on its own at the
  // end.
  size_t longest = HelpOption().long_name.size();
  for (const OptionRow& opt : OptionTable()) {
    longest = std::max(longest, opt.long_name.size() + ChoiceBrackets(opt).size());
  }
  // The description column: the longest long name with its choices, plus ten.
  const size_t column = longest + 10;
  const size_t columns =
      static_cast<size_t>(terminal_width > 0 ? terminal_width : kDefaultTerminalWidth);
  // The comparison comes first because the unsigned difference would wrap to a huge width on a
  // narrow terminal. With the column at 50, 120 columns leave 70, 60 leave 10, and 40 fall back to
  // the floor.
  const size_t width =
      columns > column ? std::max(columns - column, kMinDescriptionWidth) : kMinDescriptionWidth;

  std::string out = "Usage:\n  ";
  out += BaseName(program_path);
  out += " [OPTIONS]\n";
  const auto table = OptionTable();
  for (size_t i = 0; i < table.size(); ++i) {
    // A heading is written whenever the group differs from the row before, so the rows of a group
    // must stand together in the table or its heading would appear twice.
    if (i == 0 || table[i].group != table[i - 1].group) {
      out += '\n';
      out += GroupHeading(table[i].group);
      out += ":\n";
    }
    AppendEntry(out, table[i], column, width);
  }
  out += "\nHelp Options:\n";
  AppendEntry(out, HelpOption(), column, width);
  return out;
}

std::string DumpArgs(const Args& args) {
  std::string out = "Args{\n";
  for (const OptionRow& opt : OptionTable()) {
    // The follow-up and selection fields show only when set, so that a run without those
    // options logs what it always has.
    const std::string value = FieldText(args, opt);
    // Comparing the shown text is enough: a text option whose value is literally <absent> comes
    // back from QuoteText in quotes and so differs from kAbsent.
    if (opt.group != OptionGroup::kApplication &&
        (value == kAbsent || (opt.kind == ValueKind::kFlag && value == "false"))) {
      continue;
    }
    out += "  ";
    out += opt.field_name;
    out += ": ";
    out += value;
    out += '\n';
  }
  out += '}';
  return out;
}

}  // namespace vantrel
