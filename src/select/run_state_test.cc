/*
 * Checks that state letters parse into the right set and that bad text fails with the exact
 * message. Each accepted set is read back in two ways, as text through Letters and letter by
 * letter through Contains, so the two must agree.
 */
#include "select/run_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(ParseRunStates, LettersRepeatsAndCase) {
  // The expected letters are in the set's own order, not the input's: "ZD" comes back as "DZ", and
  // the reversed full list in its normal order.
  const struct {
    std::string text, letters;
  } cases[] = {
      {"D", "D"},  {"DZ", "DZ"}, {"ZD", "DZ"},
      {"SS", "S"}, {"T", "T"},  // stopped only: the tracing stop is a letter of its own
      {"t", "t"},  {"Xx", "Xx"}, {"IPKxXWtTZDSR", "RSDZTtWXxKPI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<RunStates> r = ParseRunStates(c.text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Letters(), c.letters);
    // Goes through all twelve letters, so that one wrongly added is noticed as well as one
    // missing.
    for (char letter : std::string("RSDZTtWXxKPI")) {
      EXPECT_EQ(r->Contains(letter), c.letters.find(letter) != std::string::npos) << letter;
    }
    // Letters of no state, which a malformed stat file could hold, are never in a set.
    for (char other : {'r', 's', 'z', 'A', '?', ' ', '\0'}) EXPECT_FALSE(r->Contains(other));
  }
}

TEST(ParseRunStates, FailuresSayWhatIsExpected) {
  // Parsing goes byte by byte, so the two bytes of "ß" are not seen as one character: the message
  // quotes the whole text readably but names only the first byte, "\xc3".
  const struct {
    std::string text, error;
  } cases[] = {
      {"", R"(state: parsing "": no state letter)"},
      {"z", R"(state: parsing "z": unknown state letter "z")"},
      {"DQ", R"(state: parsing "DQ": unknown state letter "Q")"},
      {"D,Z", R"(state: parsing "D,Z": unknown state letter ",")"},
      {"D Z", R"(state: parsing "D Z": unknown state letter " ")"},
      {std::string("D\0", 2), R"(state: parsing "D\x00": unknown state letter "\x00")"},
      {"\xc3\x9f", R"(state: parsing "ß": unknown state letter "\xc3")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<RunStates> r = ParseRunStates(c.text);
    ASSERT_FALSE(r.ok()) << r->Letters();
    EXPECT_EQ(r.error().text(),
              c.error + "; expected one or more of the letters R S D Z T t W X x K P I");
  }
}

}  // namespace
}  // namespace vantrel
