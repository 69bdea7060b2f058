/*
 * Expands a format in one pass: Format copies the literal stretches and hands each verb to the
 * next argument, whose AppendTo picks the output by the type it holds and then by the verb. Text
 * and error arguments go through escaping when the caller asks for it, while the format's literal
 * parts do not. An unfinished verb or a missing argument leaves a marker in the output instead of
 * failing.
 */
#include "common/format.h"

#include <charconv>

#include "common/quote.h"

namespace vantrel {
namespace {

template <class T>
void AppendNumber(std::string& out, T v) {
  // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so the
  // conversion fits and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void AppendEscapedError(std::string& out, const Error& e) {
  if (e.member_texts().empty()) return AppendEscapedText(out, e.text());
  bool first = true;
  // Escaping the joined text would also escape the line feeds between members, so they are escaped
  // one by one.
  for (const std::string& m : e.member_texts()) {
    if (!first) out.push_back('\n');
    first = false;
    AppendEscapedText(out, m);
  }
}

}  // namespace

std::string EscapedErrorText(const Error& e) {
  std::string out;
  AppendEscapedError(out, e);
  return out;
}

void FmtArg::AppendTo(std::string& out, char verb, bool alt, ArgTexts texts) const {
  // Any verb other than 'd' gets the text form, and 'd' changes nothing for texts and errors.
  const bool numeric = verb == 'd';
  const bool escaped = texts == ArgTexts::kEscaped;
  if (auto* i = std::get_if<int64_t>(&v_)) return AppendNumber(out, *i);
  if (auto* u = std::get_if<uint64_t>(&v_)) return AppendNumber(out, *u);
  if (auto* s = std::get_if<std::string_view>(&v_)) {
    if (escaped) return AppendEscapedText(out, *s);
    out.append(*s);
    return;
  }
  if (auto* e = std::get_if<const Error*>(&v_)) {
    if (escaped) return AppendEscapedError(out, **e);
    out.append((*e)->text());
    return;
  }
  if (auto* v = std::get_if<Verbatim>(&v_)) {
    out.append(v->text);
    return;
  }
  if (auto* d = std::get_if<Duration>(&v_)) {
    if (numeric) return AppendNumber(out, d->count());
    out.append(DurationString(*d));
    return;
  }
  if (auto* sig = std::get_if<SignalNum>(&v_)) {
    if (numeric || alt) return AppendNumber(out, sig->value);
    out.append(SignalDescription(sig->value));
    return;
  }
  const FileMode m = std::get<FileMode>(v_);
  if (numeric) return AppendNumber(out, m.value);
  out.append(FileModeString(m));
}

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args, ArgTexts texts) {
  std::string out;
  out.reserve(fmt.size() + 32 * args.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= fmt.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    bool alt = false;
    if (fmt[i] == '#') {
      alt = true;
      ++i;
      if (i >= fmt.size()) {
        out.append("%!(NOVERB)");
        break;
      }
    }
    const char verb = fmt[i++];
    // Tested before the arguments are looked at, so %% uses none up.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out.append("%!");
      out.push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    (next++)->AppendTo(out, verb, alt, texts);
  }
  return out;
}

}  // namespace vantrel
