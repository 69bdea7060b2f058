// The values of the selection options that name something by text: terminals
// (ParseTerminal, and TerminalName, which the scan compares them with), namespace lists
// (ParseNamespaceKinds) and units (ParseUnitName).
//
// Input: the first byte picks the parser; the rest is the value (for TerminalName, four
// bytes of a device number).
//
// Checks, besides never crashing: each value is taken exactly when a plain reading of it
// takes it (forms, digits, bounds, names), and what is taken is what that reading gives. A
// terminal's name reads back to itself, with or without "/dev/", and so does the name of any
// device number, also from its "MAJOR:MINOR" form. A list holds exactly the kinds it names.
// A unit's name is found again as the unit of a path that holds it.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/quote.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "select/cgroup.h"
#include "select/namespaces.h"
#include "select/terminal.h"
#include "support/plain_text.h"

namespace {

using vantrel::testing::AllDigits;
using vantrel::testing::Split;

constexpr uint32_t kMaxMinor = 0xfffff;
constexpr uint32_t kMaxPts = 7 * 256 + kMaxMinor;  // majors 136 to 143

// Decimal digits for a number of at most `max`.
std::optional<uint32_t> Number(std::string_view s, uint32_t max) {
  if (!AllDigits(s)) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > 9) return std::nullopt;
  uint32_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  if (n > max) return std::nullopt;
  return n;
}

// The name `text` gives, read the plain way: a name form with its number, or MAJOR:MINOR,
// which only says that some name is given.
std::optional<std::string> ReferenceTerminal(std::string_view text, bool* device_number) {
  *device_number = false;
  std::string_view s = text;
  const bool dev = s.starts_with("/dev/");
  if (dev) s.remove_prefix(5);
  const struct {
    std::string_view prefix;
    uint32_t max;
  } forms[] = {{"pts/", kMaxPts}, {"ttyS", kMaxMinor - 64}, {"tty", 63}};
  for (const auto& f : forms) {
    if (!s.starts_with(f.prefix)) continue;
    const std::optional<uint32_t> n = Number(s.substr(f.prefix.size()), f.max);
    if (!n) return std::nullopt;
    return std::string(f.prefix) + std::to_string(*n);
  }
  const std::vector<std::string_view> parts = Split(s, ':');
  if (dev || parts.size() < 2) return std::nullopt;
  const std::optional<uint32_t> major = Number(parts[0], 0xfff);
  const std::optional<uint32_t> minor = Number(s.substr(parts[0].size() + 1), kMaxMinor);
  if (!major || !minor || (*major == 0 && *minor == 0)) return std::nullopt;
  *device_number = true;
  return "";
}

// A name of a device file reads back after "/dev/" too ("MAJOR:MINOR" names none).
void CheckUnderDev(const std::string& name) {
  if (name.find(':') != std::string::npos) return;
  const vantrel::Result<std::string> dev = vantrel::ParseTerminal("/dev/" + name);
  FUZZ_CHECK(dev.ok() && *dev == name, name);
}

void CheckTerminal(std::string_view text) {
  const vantrel::Result<std::string> name = vantrel::ParseTerminal(text);
  bool device_number = false;
  const std::optional<std::string> want = ReferenceTerminal(text, &device_number);
  FUZZ_CHECK(name.ok() == want.has_value(), text);
  if (!name.ok()) {
    FUZZ_CHECK(
        name.error().text().starts_with("terminal: parsing " + vantrel::QuoteText(text) + ": "),
        name.error().text());
    return;
  }
  if (!device_number) FUZZ_CHECK(*name == *want, *name);
  const vantrel::Result<std::string> again = vantrel::ParseTerminal(*name);
  FUZZ_CHECK(again.ok() && *again == *name, *name);
  CheckUnderDev(*name);
}

// The name of a device number reads back, and so does the number's MAJOR:MINOR.
void CheckTerminalName(uint32_t tty_nr) {
  const std::optional<std::string> name = vantrel::TerminalName(tty_nr);
  FUZZ_CHECK(name.has_value() == (tty_nr != 0), std::to_string(tty_nr));
  if (!name) return;
  const vantrel::Result<std::string> again = vantrel::ParseTerminal(*name);
  FUZZ_CHECK(again.ok() && *again == *name, *name);
  const uint32_t major = (tty_nr >> 8) & 0xfff;
  const uint32_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  const vantrel::Result<std::string> numbers =
      vantrel::ParseTerminal(std::to_string(major) + ":" + std::to_string(minor));
  FUZZ_CHECK(numbers.ok() && *numbers == *name, *name);
  CheckUnderDev(*name);
}

void CheckNamespaceList(std::string_view text) {
  constexpr std::string_view kNames[] = {"pid", "mnt", "net", "ipc", "uts", "user", "cgroup"};
  static_assert(std::size(kNames) == vantrel::kNamespaceKindCount);
  const vantrel::Result<vantrel::NamespaceKinds> kinds = vantrel::ParseNamespaceKinds(text);
  bool known = true;
  bool named[std::size(kNames)] = {};
  for (std::string_view item : Split(text, ',')) {
    bool found = false;
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (item == kNames[i]) named[i] = found = true;
    }
    known = known && found;
  }
  FUZZ_CHECK(kinds.ok() == known, text);
  if (!kinds.ok()) {
    FUZZ_CHECK(kinds.error().text().starts_with("namespace list: parsing " +
                                                vantrel::QuoteText(text) + ": "),
               kinds.error().text());
    return;
  }
  for (size_t i = 0; i < std::size(kNames); ++i) {
    const auto kind = static_cast<vantrel::NamespaceKind>(i);
    FUZZ_CHECK(vantrel::NamespaceKindName(kind) == kNames[i], kNames[i]);
    FUZZ_CHECK(kinds->Contains(kind) == named[i], kNames[i]);
  }
}

void CheckUnitName(std::string_view text) {
  const vantrel::Result<std::string> unit = vantrel::ParseUnitName(text);
  FUZZ_CHECK(unit.ok() == (!text.empty() && text.find('/') == std::string_view::npos), text);
  if (!unit.ok()) {
    FUZZ_CHECK(unit.error().text().starts_with("unit: parsing " + vantrel::QuoteText(text) + ": "),
               unit.error().text());
    return;
  }
  bool has_suffix = false;
  for (std::string_view suffix : {".service", ".scope", ".socket"}) {
    has_suffix = has_suffix || (text.size() > suffix.size() && text.ends_with(suffix));
  }
  FUZZ_CHECK(*unit == (has_suffix ? std::string(text) : std::string(text) + ".service"), *unit);
  const vantrel::Result<std::string> again = vantrel::ParseUnitName(*unit);
  FUZZ_CHECK(again.ok() && *again == *unit, *unit);
  for (const std::string& path :
       {"/system.slice/" + *unit, "/" + *unit + "/sub", "/user.slice/user-1.slice/" + *unit}) {
    const std::optional<std::string_view> found = vantrel::CgroupUnit(path);
    FUZZ_CHECK(found && *found == *unit, path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::Input in(data, size);
  switch (in.Byte() % 4) {
    case 0:
      CheckTerminal(in.rest());
      break;
    case 1:
      CheckTerminalName(in.Number<uint32_t>());
      break;
    case 2:
      CheckNamespaceList(in.rest());
      break;
    case 3:
      CheckUnitName(in.rest());
      break;
  }
  return 0;
}
