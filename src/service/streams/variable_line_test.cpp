/*
 * Runs ParseVariableLine and TrimSpace over tables of inputs and compares each result with the one
 * written beside it. The two are checked apart because the parser does not trim: a space left at
 * the end of a line is an error there, and removing it is TrimSpace's work. Each check prints the
 * input of its row, so a failure names the case.
 */
#include "service/streams/variable_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/time.hpp"
#include "service/streams/text.hpp"

namespace qel::streams {
namespace {

using platform::base::Time;
using platform::base::Zone;

// Builds the expected time in the local zone, as the parser does, so the table holds in whatever
// zone the machine runs.
Time LocalSeconds(std::int64_t seconds) {
  return Time::Local(Time::Clock::time_point(std::chrono::seconds(seconds)));
}

// `seconds` is what the first 10 of the timestamp's 13 characters must give.
struct GoodLine {
  std::string_view line;
  std::string name;
  std::string value;
  std::int64_t seconds;
};

TEST(ParseVariableLineTest, ReadsNameValueAndWholeSeconds) {
  // A sign takes one of the ten places: "+170000000000" is cut to "+170000000", so one digit fewer
  // remains, and "-000000001000" is cut to "-000000001", which is -1.
  const GoodLine cases[] = {
      {"speed,80.5,1700000000123", "speed", "80.5", 1700000000},
      {"speed,80.5,1700000000999", "speed", "80.5", 1700000000},  // the milliseconds are dropped
      {"a,b,1700000000xyz", "a", "b", 1700000000},                // and not looked at
      {",,1700000000000", "", "", 1700000000},
      {" a , b ,1700000000000", " a ", " b ", 1700000000},  // fields are not trimmed
      {"a,b,+170000000000", "a", "b", 170000000},
      {"a,b,-000000001000", "a", "b", -1},
      {"a,b,0000000000000", "a", "b", 0},
      {"a,b,9223372036000", "a", "b", 9223372036},  // the last second a time point holds
  };
  for (const GoodLine& c : cases) {
    // Read before the call, so that `recorded` can be held between two clock readings; its exact
    // value cannot be known.
    const Time before = Time::Now();
    const auto result = ParseVariableLine(c.line);
    ASSERT_TRUE(result.has_value()) << c.line << ": " << result.error().Text();
    EXPECT_EQ(result->name, c.name) << c.line;
    EXPECT_EQ(result->string_value, c.value) << c.line;
    EXPECT_EQ(result->timestamp, LocalSeconds(c.seconds)) << c.line;
    EXPECT_EQ(result->recorded.GetZone(), Zone::kLocal);
    EXPECT_GE(result->recorded.Instant(), before.Instant());
    EXPECT_LE(result->recorded.Instant(), Time::Now().Instant());
  }
  // The table's expected times go through the same conversion as the parser's, so an error common
  // to both would not show. This fixed UTC text pins the instant itself, and that no fraction is
  // left of the 123 milliseconds.
  EXPECT_EQ(ParseVariableLine("a,b,1700000000123")->timestamp.In(Zone::kUtc).Rfc3339(),
            "2023-11-14T22:13:20Z");
}

// The rows follow the parser's order of checks: commas, length, integer, range. The token count is
// the commas plus one, so an empty line has 1 and ",,,," has 5. An integer error quotes the ten
// characters of the seconds alone: "17000000a0000" is reported as "17000000a0".
TEST(ParseVariableLineTest, RejectsWithTheReason) {
  const struct {
    std::string_view line;
    std::string error;
  } cases[] = {
      {"", "failed to parse variable line, expected 3 tokens but got 1"},
      {"a,1700000000000", "failed to parse variable line, expected 3 tokens but got 2"},
      {"a,b,c,1700000000000", "failed to parse variable line, expected 3 tokens but got 4"},
      {"a,1,5,1700000000000",
       "failed to parse variable line, expected 3 tokens but got 4"},  // comma in value
      {",,,,", "failed to parse variable line, expected 3 tokens but got 5"},
      {"a,b,1700000000", "invalid timestamp"},      // seconds only
      {"a,b,17000000000000", "invalid timestamp"},  // 14 characters
      {"a,b,1700000000000 ", "invalid timestamp"},  // the caller trims, not the parser
      {"a,b,9223372037000", "invalid timestamp"},   // beyond the year 2262
      {"a,b,17000000a0000", R"(parsing "17000000a0": invalid syntax)"},
      {"a,b, 170000000000", R"(parsing " 170000000": invalid syntax)"},
      {"a,b,+-12345678000", R"(parsing "+-12345678": invalid syntax)"},
      {"a,b,1_00000000000", R"(parsing "1_00000000": invalid syntax)"},
  };
  for (const auto& c : cases) {
    const auto result = ParseVariableLine(c.line);
    // Stops the test here on a success, as the next line reads the error.
    ASSERT_FALSE(result.has_value()) << c.line;
    EXPECT_EQ(result.error().Text(), c.error) << c.line;
  }
}

// Mixed runs matter as much as single characters: in "x\xC2\xA0 \xE3\x80\x80 " the end loses one,
// three, one and two bytes in turn, down to "x". Bytes that only resemble part of a white-space
// sequence must stay.
TEST(TrimSpaceTest, RemovesAsciiAndUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"abc", "abc"},
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t a b \r\n", "a b"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                      // U+0085, U+00A0, U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},              // U+202F, U+205F, U+3000
      {"x\xC2\xA0 \xE3\x80\x80 ", "x"},
      {"a\xC2\xA0z", "a\xC2\xA0z"},                                // inside stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
      {"\xA0x\xA0", "\xA0x\xA0"},                                  // stray continuation bytes
      {"\xC2x\xE2\x80", "\xC2x\xE2\x80"},                          // truncated sequences
      {"\xC3\xA9", "\xC3\xA9"},                                    // e with acute accent
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace qel::streams
