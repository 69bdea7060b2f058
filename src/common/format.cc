#include "common/format.h"

#include <charconv>

namespace vantrel {
namespace {

template <class T>
void AppendNumber(std::string& out, T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

void FmtArg::AppendTo(std::string& out, char verb, bool alt) const {
  const bool numeric = verb == 'd';
  if (auto* i = std::get_if<int64_t>(&v_)) return AppendNumber(out, *i);
  if (auto* u = std::get_if<uint64_t>(&v_)) return AppendNumber(out, *u);
  if (auto* s = std::get_if<std::string_view>(&v_)) {
    out.append(*s);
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

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args) {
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
    (next++)->AppendTo(out, verb, alt);
  }
  return out;
}

}  // namespace vantrel
