#include "args/regex_arg.h"

#include <re2/re2.h>

namespace vantrel {

MaybeError RegexArg::UnmarshalFlag(std::string_view text) {
  RE2::Options opts;  // Perl-like syntax, UTF-8, case-sensitive, leftmost-first.
  // RE2 would otherwise print pattern errors to standard error beside our own message.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), opts);
  if (!re->ok()) return Error("error parsing regexp: " + re->error());
  source_.assign(text);
  re_ = std::move(re);
  return std::nullopt;
}

bool RegexArg::Matches(std::string_view text) const {
  if (!re_) return false;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace vantrel
