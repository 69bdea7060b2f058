#include "args/regex_arg.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

// The literal that every match of `text` begins the searched text with, read off the source
// text, or nothing where that is not plain: the source must begin with "^", which outside
// (?m) matches only at the start, and hold no "|" anywhere, which could start another way
// to match. The literal runs over plain ASCII characters and escaped punctuation up to the
// first other character; a character that a "?", "*" or "{" makes optional is left out.
std::string RequiredStart(std::string_view text) {
  if (text.empty() || text.front() != '^' || text.find('|') != std::string_view::npos) return {};
  static constexpr std::string_view kSpecial = "\\.+*?()[]{}^$|";
  std::string literal;
  size_t i = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 || std::isalnum(next) || !std::ispunct(next)) break;
      literal.push_back(static_cast<char>(next));
      i += 2;
      continue;
    }
    if (c >= 0x80 || c < 0x20 || kSpecial.find(static_cast<char>(c)) != std::string_view::npos) {
      break;
    }
    literal.push_back(static_cast<char>(c));
    ++i;
  }
  if (i < text.size() && !literal.empty() && (text[i] == '?' || text[i] == '*' || text[i] == '{')) {
    literal.pop_back();
  }
  return literal;
}

}  // namespace

MaybeError RegexArg::UnmarshalFlag(std::string_view text) {
  RE2::Options opts;  // Perl-like syntax, UTF-8, case-sensitive, leftmost-first.
  // RE2 would otherwise print pattern errors to standard error beside our own message.
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), opts);
  if (!re->ok()) return Error("error parsing regexp: " + re->error());
  source_.assign(text);
  re_ = std::move(re);
  required_start_ = RequiredStart(text);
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
  // The text of a POSIX pattern is not read for a required start: any name may need its
  // whole length.
  required_start_.clear();
  whole_ = whole;
  leading_ = leading;
  return std::nullopt;
}

bool RegexArg::CouldMatchSomeTextBeginningWith(std::string_view start) const {
  if (!re_) return false;
  const std::string_view need = required_start_;
  return start.starts_with(need) || need.starts_with(start);
}

bool RegexArg::Matches(std::string_view text) const {
  if (!re_) return false;
  const re2::StringPiece piece(text.data(), std::min(text.size(), leading_));
  return whole_ ? RE2::FullMatch(piece, *re_) : RE2::PartialMatch(piece, *re_);
}

}  // namespace vantrel
