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
  FmtArg(const Error& e) : v_(std::string_view(e.text())) {}                      // NOLINT
  FmtArg(Duration d) : v_(d) {}                                                   // NOLINT
  FmtArg(SignalNum s) : v_(s) {}                                                  // NOLINT
  FmtArg(FileMode m) : v_(m) {}                                                   // NOLINT

  // Appends the argument as the verb `verb` ('d', 's', 'v'; `alt` for "%#v") prints it.
  void AppendTo(std::string& out, char verb, bool alt) const;

 private:
  std::variant<int64_t, uint64_t, std::string_view, Duration, SignalNum, FileMode> v_;
};

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  return Format(fmt, {FmtArg(args)...});
}

}  // namespace vantrel
