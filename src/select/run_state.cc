/*
 * Keeps a set of state letters as bits, where bit i stands for kStateLetters[i]. Parsing sets the
 * bits, and Contains and Letters read them back through the same string.
 */
#include "select/run_state.h"

#include "common/quote.h"

namespace vantrel {
namespace {

// The order fixes both the bit of each letter and the order of Letters.
constexpr std::string_view kStateLetters = "RSDZTtWXxKPI";

Error StateError(std::string_view text, std::string_view why) {
  std::string t = "state: parsing " + QuoteText(text) + ": ";
  t += why;
  t += "; expected one or more of the letters R S D Z T t W X x K P I";
  return Error(std::move(t));
}

}  // namespace

bool RunStates::Contains(char letter) const {
  size_t i = kStateLetters.find(letter);
  return i != std::string_view::npos && (bits_ >> i & 1U) != 0;
}

std::string RunStates::Letters() const {
  std::string out;
  for (size_t i = 0; i < kStateLetters.size(); ++i) {
    if ((bits_ >> i & 1U) != 0) out.push_back(kStateLetters[i]);
  }
  return out;
}

Result<RunStates> ParseRunStates(std::string_view text) {
  if (text.empty()) return StateError(text, "no state letter");
  RunStates states;
  for (char c : text) {
    size_t i = kStateLetters.find(c);
    if (i == std::string_view::npos) {
      return StateError(text, "unknown state letter " + QuoteText(std::string_view(&c, 1)));
    }
    // "DZ" sets bits 2 and 3, giving 4 | 8 = 12; a repeated letter sets its bit again to no
    // effect.
    states.bits_ |= 1U << i;
  }
  return states;
}

}  // namespace vantrel
