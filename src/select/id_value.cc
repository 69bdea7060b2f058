/*
 * Turns a user or group given as text into a number. Text made of digits alone is read as the ID
 * itself and never reaches the lookup, so a name such as "1000" cannot be found by name; anything
 * else is left to the caller's lookup function.
 */
#include "select/id_value.h"

#include <string>

#include "common/quote.h"

namespace vantrel {
namespace {

constexpr uint64_t kMaxId = 4294967294;

Error IdError(std::string_view text, IdKind kind, std::string_view why) {
  const bool user = kind == IdKind::kUser;
  std::string t = user ? "user ID: parsing " : "group ID: parsing ";
  t += QuoteText(text);
  t += ": ";
  t += why;
  t += user ? "; expected a number from 0 to 4294967294 or an account name"
            : "; expected a number from 0 to 4294967294 or a group name";
  return Error(std::move(t));
}

}  // namespace

Result<uint32_t> ParseIdValue(std::string_view text, IdKind kind, const IdNameLookup& lookup_name) {
  if (text.empty()) return IdError(text, kind, "empty");
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t n = 0;
    for (char c : text) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so n is at most kMaxId before the next multiplication and cannot
      // overflow 64 bits, however long the text.
      if (n > kMaxId) return IdError(text, kind, "value out of range");
    }
    return static_cast<uint32_t>(n);
  }
  if (std::optional<uint32_t> id = lookup_name(text)) return *id;
  return IdError(text, kind, kind == IdKind::kUser ? "no such user" : "no such group");
}

}  // namespace vantrel
