/*
 * Checks the signed and unsigned decimal parsers against tables of text, width, expected value and
 * expected error. Both tests run the same loop: rows marked kOk must give the value, and the
 * others must fail with exactly the given text.
 */
#include "platform/amqp/builders/decimal.hpp"

#include <gtest/gtest.h>

namespace platform::amqp::builders {
namespace {

// Marks a row that must succeed; the loops tell the two sorts of row apart by error.empty(). The
// value in a failing row is not looked at.
constexpr std::string_view kOk = "";

TEST(DecimalTest, Signed) {
  struct Case {
    std::string_view text;
    int bits;
    std::int64_t value;
    std::string_view error;
  };
  // Limits come in pairs around the edge, such as -128 and -129 for 8 bits. 9223372036854775808 is
  // 2^63, so it fails even at 64 bits, where the 64-bit parse itself must report the range error.
  // Leading zeros and "-0" are valid, but a sign alone or two signs are not.
  const Case cases[] = {
      {"-128", 8, -128, kOk},
      {"+7", 8, 7, kOk},
      {"007", 8, 7, kOk},
      {"-0", 8, 0, kOk},
      {"127", 8, 127, kOk},
      {"128", 8, 0, "parsing \"128\": value out of range"},
      {"-129", 8, 0, "parsing \"-129\": value out of range"},
      {"-32768", 16, -32768, kOk},
      {"2147483648", 32, 0, "parsing \"2147483648\": value out of range"},
      {"-9223372036854775808", 64, INT64_MIN, kOk},
      {"9223372036854775808", 64, 0, "parsing \"9223372036854775808\": value out of range"},
      {"", 8, 0, "parsing \"\": invalid syntax"},
      {"+", 8, 0, "parsing \"+\": invalid syntax"},
      {"+-5", 8, 0, "parsing \"+-5\": invalid syntax"},
      {" 5", 8, 0, "parsing \" 5\": invalid syntax"},
      {"5 ", 8, 0, "parsing \"5 \": invalid syntax"},
      {"0x10", 32, 0, "parsing \"0x10\": invalid syntax"},
      {"1_000", 32, 0, "parsing \"1_000\": invalid syntax"},
      {"1.0", 32, 0, "parsing \"1.0\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto value = ParseSignedDecimal(c.text, c.bits);
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.text << ": " << value.error().Text();
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error().Text(), c.error);
    }
  }
}

TEST(DecimalTest, Unsigned) {
  struct Case {
    std::string_view text;
    int bits;
    std::uint64_t value;
    std::string_view error;
  };
  // 70000 fits in 64 bits but not in 16, so it reaches the width check, while 2^64 already fails
  // in the parse. "-0" is refused although its value would fit, because unsigned text may not have
  // a sign.
  const Case cases[] = {
      {"255", 8, 255, kOk},
      {"0", 8, 0, kOk},
      {"256", 8, 0, "parsing \"256\": value out of range"},
      {"65535", 16, 65535, kOk},
      {"70000", 16, 0, "parsing \"70000\": value out of range"},
      {"4294967296", 32, 0, "parsing \"4294967296\": value out of range"},
      {"18446744073709551615", 64, UINT64_MAX, kOk},
      {"18446744073709551616", 64, 0, "parsing \"18446744073709551616\": value out of range"},
      {"+1", 8, 0, "parsing \"+1\": invalid syntax"},
      {"-0", 8, 0, "parsing \"-0\": invalid syntax"},
      {"", 8, 0, "parsing \"\": invalid syntax"},
      {" 5", 16, 0, "parsing \" 5\": invalid syntax"},
      {"0b1", 8, 0, "parsing \"0b1\": invalid syntax"},
      {"1_0", 8, 0, "parsing \"1_0\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto value = ParseUnsignedDecimal(c.text, c.bits);
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.text << ": " << value.error().Text();
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace platform::amqp::builders
