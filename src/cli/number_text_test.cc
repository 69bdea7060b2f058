/*
 * Runs tables of texts through ParseUnsignedInt and ParseSignedInt and compares either the value
 * or the complete error text. A row's failure pointer picks the branch: null expects a value,
 * otherwise it supplies the end of the expected message. Rows do not depend on one another, so a
 * new case is just a new line.
 */
#include "cli/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// Tails of the messages; a syntax error reported as a range error therefore fails the comparison.
constexpr const char* kSyntax = "invalid syntax";
constexpr const char* kRange = "value out of range";

// In failing rows the value is a filler 0 that the failure branch does not read.
struct UnsignedCase {
  std::string text;
  int bits;
  uint64_t value;
  const char* failure;  // nullptr when the text converts
};

TEST(ParseUnsignedInt, PrefixesUnderscoresAndRange) {
  // Octal rows give the expected value as a C++ octal literal: 0600 is 384, unlike the decimal 600
  // of the first row. Limits are tested in pairs, such as 4294967295 and 4294967296 at 32 bits.
  const UnsignedCase cases[] = {
      {"600", 32, 600, nullptr},  // a plain number is decimal, not octal
      {"0600", 32, 0600, nullptr},
      {"0o600", 32, 0600, nullptr},
      {"0O600", 32, 0600, nullptr},
      {"0o0640", 32, 0640, nullptr},
      {"0x1F", 32, 31, nullptr},
      {"0XfF", 32, 255, nullptr},
      {"0b101", 32, 5, nullptr},
      {"0B11", 32, 3, nullptr},
      {"0", 32, 0, nullptr},
      {"00", 32, 0, nullptr},
      {"1_000", 32, 1000, nullptr},
      {"0x_ff", 32, 255, nullptr},  // an underscore may follow the prefix
      {"0_17", 32, 017, nullptr},
      {"0b_1_0", 32, 2, nullptr},
      {"4294967295", 32, 4294967295u, nullptr},
      {"18446744073709551615", 64, UINT64_MAX, nullptr},
      {"0xffffffffffffffff", 64, UINT64_MAX, nullptr},
      {"4294967296", 32, 0, kRange},
      {"0x1_0000_0000", 32, 0, kRange},
      {"18446744073709551616", 64, 0, kRange},
      {"99999999999999999999999", 64, 0, kRange},
      {"", 32, 0, kSyntax},
      {"08", 32, 0, kSyntax},  // a leading 0 is octal
      {"0x", 32, 0, kSyntax},
      {"0b", 32, 0, kSyntax},
      {"0b2", 32, 0, kSyntax},
      {"0o8", 32, 0, kSyntax},
      {"0xg", 32, 0, kSyntax},
      {"+1", 32, 0, kSyntax},  // no sign on an unsigned option
      {"-1", 64, 0, kSyntax},
      {" 1", 32, 0, kSyntax},
      {"1 ", 32, 0, kSyntax},
      {"1e3", 32, 0, kSyntax},
      {"1.0", 32, 0, kSyntax},
      {"_1", 32, 0, kSyntax},
      {"1_", 32, 0, kSyntax},
      {"1__0", 32, 0, kSyntax},
      {"0x__1", 32, 0, kSyntax},
      {"0x_", 32, 0, kSyntax},
      {"_", 32, 0, kSyntax},
  };
  for (const UnsignedCase& c : cases) {
    // The rows share the same assertions, so the trace tells which text failed; the quotes keep an
    // empty text or outer spaces visible.
    SCOPED_TRACE("\"" + c.text + "\"");
    Result<uint64_t> r = ParseUnsignedInt(c.text, c.bits);
    if (c.failure == nullptr) {
      // ASSERT rather than EXPECT, because *r must not be read when the conversion failed.
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().text(), "parseUint: parsing \"" + c.text + "\": " + c.failure);
    }
  }
}

struct SignedCase {
  std::string text;
  int bits;
  int64_t value;
  const char* failure;
};

TEST(ParseSignedInt, SignPrefixesAndRange) {
  // One sign is taken, so --1 and +-1 leave a sign where a digit must stand, and -_1 leaves a
  // leading underscore.
  const SignedCase cases[] = {
      {"1", 32, 1, nullptr},
      {"-1", 32, -1, nullptr},
      {"+15", 32, 15, nullptr},
      {"010", 32, 8, nullptr},
      {"0x10", 32, 16, nullptr},
      {"-0x10", 32, -16, nullptr},
      {"-0b1_1", 32, -3, nullptr},
      {"+0o17", 32, 15, nullptr},
      {"2147483647", 32, 2147483647, nullptr},
      {"-2147483648", 32, -2147483648LL, nullptr},
      {"-9223372036854775808", 64, INT64_MIN, nullptr},
      {"2147483648", 32, 0, kRange},
      {"-2147483649", 32, 0, kRange},
      {"9223372036854775808", 64, 0, kRange},
      {"08", 32, 0, kSyntax},
      {"-", 32, 0, kSyntax},
      {"+", 32, 0, kSyntax},
      {"", 32, 0, kSyntax},
      {"--1", 32, 0, kSyntax},
      {"+-1", 32, 0, kSyntax},
      {"-_1", 32, 0, kSyntax},
      {"1_", 32, 0, kSyntax},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    Result<int64_t> r = ParseSignedInt(c.text, c.bits);
    if (c.failure == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      // The expected text still has its sign, which ParseSignedInt strips for reading but keeps
      // for the message.
      EXPECT_EQ(r.error().text(), "parseInt: parsing \"" + c.text + "\": " + c.failure);
    }
  }
}

}  // namespace
}  // namespace vantrel
