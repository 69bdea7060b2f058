#include "args/regex_arg.h"

#include <re2/re2.h>

#include <algorithm>

namespace vantrel {

MaybeError RegexArg::UnmarshalFlag(std::string_view text) {
  RE2::Options opts;  // Perl-like syntax, UTF-8, case-sensitive, leftmost-first.
  // RE2 would otherwise print pattern errors to standard error beside our own message.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), opts);
  if (!re->ok()) return Error("error parsing regexp: " + re->error());
  source_.assign(text);
  re_ = std::move(re);
  whole_ = false;
  leading_ = std::string_view::npos;
  return std::nullopt;
}

MaybeError RegexArg::UnmarshalPosix(std::string_view text, bool ignore_case, bool whole,
                                    size_t leading) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_posix_syntax(true);
  opts.set_longest_match(true);
  // The C library's \w, \W, \s, \S, \b and \B, which patterns written for it use.
  opts.set_perl_classes(true);
  opts.set_word_boundary(true);
  opts.set_one_line(true);
  opts.set_dot_nl(true);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_case_sensitive(!ignore_case);
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), opts);
  if (!re->ok()) return Error(re->error());
  source_.assign(text);
  re_ = std::move(re);
  whole_ = whole;
  leading_ = leading;
  return std::nullopt;
}

bool RegexArg::Matches(std::string_view text) const {
  if (!re_) return false;
  const re2::StringPiece piece(text.data(), std::min(text.size(), leading_));
  return whole_ ? RE2::FullMatch(piece, *re_) : RE2::PartialMatch(piece, *re_);
}

}  // namespace vantrel
