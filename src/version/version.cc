#include "version/version.h"

#include <cstdio>
#include <limits>
#include <string>

#include "version/build_strings.h"
#include "version/semver.h"

namespace vantrel {

namespace {

bool IsSpaceRune(uint32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// Whether `s` is empty once white space (Unicode's, as the build strings are UTF-8) is
// trimmed from both ends, i.e. whether it holds nothing but white space.
bool IsBlank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t r;
    size_t len;
    if (b < 0x80) {
      r = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      r = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      r = b & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte runes are no white space; invalid bytes neither
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      r = (r << 6) | (c & 0x3F);
    }
    if (!IsSpaceRune(r)) return false;
    i += len;
  }
  return true;
}

// `s` in double quotes, with quotes, backslashes and control characters escaped, so that an
// error shows exactly what was read.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

struct IntReading {
  int64_t value = 0;
  std::optional<std::string> error;
};

std::string ParseIntError(std::string_view text, std::string_view why) {
  return "parseInt: parsing " + Quote(text) + ": " + std::string(why);
}

// A signed decimal integer: an optional sign, then digits, nothing else; within 64 bits.
IntReading ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {0, ParseIntError(text, "invalid syntax")};
  // Accumulated as a magnitude so that the most negative value fits.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, ParseIntError(text, "invalid syntax")};
    const auto d = static_cast<uint64_t>(c - '0');
    if (overflow || magnitude > (limit - d) / 10) {
      overflow = true;  // keep going: a later non-digit is still a syntax error
      continue;
    }
    magnitude = magnitude * 10 + d;
  }
  if (overflow) return {0, ParseIntError(text, "value out of range")};
  const int64_t value =
      negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {value, std::nullopt};
}

// A decimal number of a valid version, which is digits only; 0 when it does not fit.
uint64_t VersionNumber(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// The `n`th (from 0) piece of `s` split at ".", or "" when there are fewer pieces.
std::string_view DotPiece(std::string_view s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
  return s.substr(0, s.find('.'));
}

}  // namespace

VersionResult VersionFrom(const std::map<std::string, std::string>& given) {
  auto info = std::make_shared<BuildInfo>();
  for (std::string_view key : kBuildStringKeys) {
    auto it = given.find(std::string(key));
    info->raw[std::string(key)] = it == given.end() ? std::string() : it->second;
  }
  const auto& raw = info->raw;

  info->SourceControl = raw.at("sourceControl");
  info->TagVersion = raw.at("tag");
  info->CommitHash = raw.at("hash");
  info->CommitId = raw.at("shortHash");
  info->BuildUser = raw.at("user");
  info->RealBuildUser = raw.at("sudoUser");
  info->BuildHost = raw.at("host");

  std::optional<std::string> pending;
  if (const std::string& text = raw.at("postTagCommits"); !IsBlank(text)) {
    IntReading r = ParseInt(text);
    if (!r.error && r.value < 0) {
      // A count cannot be negative; a build that supplies one is broken.
      r.error = ParseIntError(text, "value out of range");
    }
    if (r.error) {
      pending = std::move(r.error);
    } else {
      info->PostTagCommits = static_cast<uint64_t>(r.value);
    }
  }
  if (const std::string& text = raw.at("time"); !IsBlank(text)) {
    IntReading r = ParseInt(text);
    if (r.error) {
      pending = std::move(r.error);
    } else {
      info->BuildTime = BuildTimePoint(std::chrono::seconds(r.value));
      pending.reset();
    }
  }

  std::string dirty = raw.at("dirty");
  for (char& c : dirty) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  info->Dirty = dirty == "1";

  const bool tagged = !info->TagVersion.empty();
  std::string short_text = tagged ? info->TagVersion : info->SourceControl;
  bool has_pre = true;
  if (!tagged) {
    info->Pre = info->CommitHash;
  } else if (info->PostTagCommits > 0) {
    info->Pre = info->CommitId;
  } else {
    has_pre = false;
  }
  if (has_pre) short_text += "-" + info->Pre;
  if (info->PostTagCommits > 0 || info->Dirty) {
    info->Build = std::to_string(info->PostTagCommits);
    if (info->Dirty) info->Build += ".dirty";
    short_text += "+" + info->Build;
  }
  info->short_ = std::move(short_text);

  if (SemverIsValid(info->short_)) {
    const std::string canonical = SemverCanonical(info->short_);
    // Canonical: "v" MAJOR "." MINOR "." PATCH [pre-release].
    info->Major = VersionNumber(DotPiece(std::string_view(canonical).substr(1), 0));
    info->Minor = VersionNumber(DotPiece(canonical, 1));
    if (auto patch = MatchPatchReIsolated(DotPiece(canonical, 2))) {
      info->Patch = VersionNumber(*patch);
    }
    pending.reset();
  }

  info->isDefined = true;
  return {std::move(info), std::move(pending)};
}

VersionResult Version() { return VersionFrom(CompiledBuildStrings()); }

}  // namespace vantrel
