// RegexArg: one compiled regular expression of a filter option.
//
// The syntax is RE2's Perl-like mode: negated classes and \S may match a line feed; "^" and
// "$" match only at the ends of the text unless (?m); "." does not match a line feed unless
// (?s); case matters unless (?i). Matching is an unanchored, leftmost-first search.
//
// The compiled expression is immutable and shared: copies of a RegexArg share it, and any
// number of threads may match with it at once without locking.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace re2 {
class RE2;
}

namespace vantrel {

class RegexArg {
 public:
  RegexArg() = default;

  // Compiles `text`. On failure the value is left unchanged and the compiler's error is
  // returned.
  MaybeError UnmarshalFlag(std::string_view text);
  MaybeError UnmarshalText(std::string_view text) { return UnmarshalFlag(text); }

  // Compiles `text` as a POSIX extended expression over bytes, as the classic process
  // finders read their pattern: longest match, "^" and "$" at the ends of the text only, "."
  // and negated classes matching a line feed, \w \s \b and their capitals as in the C
  // library (and \d as a digit), no other Perl syntax; `ignore_case` as its
  // name says; with `whole`, a match must cover the whole text; of a longer text, only the
  // first `leading` bytes are matched (the part of a process name the kernel keeps). The
  // error is the compiler's text alone.
  MaybeError UnmarshalPosix(std::string_view text, bool ignore_case, bool whole,
                            size_t leading = std::string_view::npos);

  // The source text exactly as given.
  const std::string& String() const { return source_; }
  std::string MarshalFlag() const { return source_; }
  std::string MarshalText() const { return source_; }

  // True when the expression matches anywhere in `text` (all of it, for a whole match).
  bool Matches(std::string_view text) const;

  // Whether some text that begins with `start` could match: false only where the expression
  // is anchored at the start of the text with a literal that `start` departs from (as
  // "^nginx$" from "averylongprocna"), so that no text made by adding to `start` matches.
  bool CouldMatchSomeTextBeginningWith(std::string_view start) const;

 private:
  std::string source_;
  // What every text the expression matches begins with, when the source text says so
  // plainly: "^" and a literal, with no alternation anywhere; empty when unknown.
  std::string required_start_;
  std::shared_ptr<const re2::RE2> re_;
  bool whole_ = false;
  size_t leading_ = std::string_view::npos;
};

}  // namespace vantrel
