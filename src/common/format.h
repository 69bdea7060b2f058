// printf-style message formatting with the program's placeholders.
//
//   %d   a decimal number (a signal's number, a duration's nanoseconds, a mode's value)
//   %s   a text unchanged (also any other argument's %v text)
//   %v   a text unchanged; an error's text; a duration's text form (1h30m0s); a signal's
//        description ("terminated"); a file mode's permission notation (-rw-r-----)
//   %#v  like %v, except a signal prints its decimal number
//   %%   a percent sign
//
// A missing argument prints as "%!d(MISSING)" (with the verb's letter); arguments beyond
// the verbs are ignored. Formatting is pure and thread-safe.
//
// Texts that reach a terminal or a log line are formatted with ArgTexts::kEscaped: every
// text argument (and an error's text) then has its unprintable characters escaped
// (common/quote.h), so a process name cannot start a line or send a terminal sequence;
// the format itself, its line feeds included, and `Verbatim` arguments stay as they are.
// An aggregate error keeps the line feeds between its members.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "common/duration.h"
#include "common/error.h"
#include "common/file_mode.h"
#include "common/signals.h"

namespace vantrel {

// How text arguments are written: unchanged, or with unprintable characters escaped.
enum class ArgTexts { kRaw, kEscaped };

// A text the program composes itself, line feeds included (the detailed version text, the
// Args dump, whose values are quoted already): written unchanged in either mode.
struct Verbatim {
  std::string_view text;
};

class FmtArg {
 public:
  template <std::signed_integral T>
  FmtArg(T v) : v_(static_cast<int64_t>(v)) {}  // NOLINT: implicit by design
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FmtArg(T v) : v_(static_cast<uint64_t>(v)) {}  // NOLINT
  FmtArg(bool v) : v_(std::string_view(v ? "true" : "false")) {}                  // NOLINT
  FmtArg(std::string_view v) : v_(v) {}                                           // NOLINT
  FmtArg(const std::string& v) : v_(std::string_view(v)) {}                       // NOLINT
  FmtArg(const char* v) : v_(std::string_view(v)) {}                              // NOLINT
  FmtArg(const Error& e) : v_(&e) {}                                              // NOLINT
  FmtArg(Verbatim v) : v_(v) {}                                                   // NOLINT
  FmtArg(Duration d) : v_(d) {}                                                   // NOLINT
  FmtArg(SignalNum s) : v_(s) {}                                                  // NOLINT
  FmtArg(FileMode m) : v_(m) {}                                                   // NOLINT

  // Appends the argument as the verb `verb` ('d', 's', 'v'; `alt` for "%#v") prints it.
  void AppendTo(std::string& out, char verb, bool alt, ArgTexts texts = ArgTexts::kRaw) const;

 private:
  std::variant<int64_t, uint64_t, std::string_view, const Error*, Verbatim, Duration, SignalNum,
               FileMode>
      v_;
};

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args,
                   ArgTexts texts = ArgTexts::kRaw);

// The text of `e` as the fatal line and the log lines show it: each member of an aggregate
// (or the whole text of any other error) escaped, the members joined by "\n".
std::string EscapedErrorText(const Error& e);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  return Format(fmt, {FmtArg(args)...});
}

}  // namespace vantrel
