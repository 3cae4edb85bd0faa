/*
 * Runs ParseDuration and FormatDuration over tables of inputs and expected outcomes. Accepted
 * texts are compared by value, refused texts by the full wording of their error, and durations by
 * their written text, which is then parsed again. kMax and kMin appear in both the parsing and the
 * formatting tables, so both directions are held to the same limits.
 */
#include "platform/base/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// As int64 nanoseconds this is 9223372036854775807, or 2562047h47m16.854775807s; one nanosecond
// more must be refused.
constexpr Duration kMax = Duration(std::numeric_limits<std::int64_t>::max());
// Its magnitude is one greater than that of kMax, so a parser that builds a positive int64 and
// negates it last would fail on this value.
constexpr Duration kMin = Duration(std::numeric_limits<std::int64_t>::min());

// Fractions are the delicate part. 0.830103483285477580700h is 2988.3725398277... seconds, and the
// expected 372539827 ns has the rest cut off, not rounded up to 828. 0.3333333333333333333h falls
// a tiny fraction of a nanosecond short of 20 minutes, yet exactly 20 minutes is expected, so
// truncating the exact product would miss by one nanosecond.
TEST(ParseDurationTest, ReadsNumbersWithUnits) {
  const std::pair<std::string_view, Duration> cases[] = {
      {"0", Duration::zero()},
      {"-0", Duration::zero()},
      {"+0", Duration::zero()},
      {"0s", Duration::zero()},
      {"5s", seconds(5)},
      {"+5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.0040s", milliseconds(1004)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},  // micro sign
      {"12\u03bcs", microseconds(12)},  // Greek mu
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"1.5h", minutes(90)},
      {"3h30m", minutes(210)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},  // units in any order, added up
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"9007199254740993ns", nanoseconds(9007199254740993)},  // 2^53 + 1: no detour through double
      {"0.3333333333333333333h", minutes(20)},                // fraction digits beyond precision
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"1.0000000009s", seconds(1)},  // below a nanosecond: truncated
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& [text, expected] : cases) {
    const Result<Duration> parsed = ParseDuration(text);
    // A failed parse ends the test here, because dereferencing a Result without a value is
    // undefined; error() is called only when the assertion fails.
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().Text();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

// A unit runs on to the next digit, which is why "1s-1s" reports "s-": a sign counts only at the
// front. The limit applies to the sum too: in 9223372036854ms775us808ns each part fits, but the
// total is 9223372036854775808, one above kMax.
TEST(ParseDurationTest, RejectsWithTheReason) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".", R"(invalid duration ".")"},
      {"-.", R"(invalid duration "-.")"},
      {".s", R"(invalid duration ".s")"},
      {"+.s", R"(invalid duration "+.s")"},
      {"1s-1s", R"(unknown unit "s-" in duration "1s-1s")"},
      {" 1s", R"(invalid duration " 1s")"},
      {"3", R"(missing unit in duration "3")"},
      {"1h30", R"(missing unit in duration "1h30")"},
      {"00", R"(missing unit in duration "00")"},
      {"1d", R"(unknown unit "d" in duration "1d")"},
      {"1S", R"(unknown unit "S" in duration "1S")"},
      {"1s ", R"(unknown unit "s " in duration "1s ")"},
      {"1.5\u00b5m", R"(unknown unit "\xc2\xb5m" in duration "1.5\xc2\xb5m")"},
      {"\xff"
       "ff",
       R"(invalid duration "\xffff")"},
      {"\"\\\n", R"(invalid duration "\"\\\x0a")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
      {"9223372036854776us", R"(invalid duration "9223372036854776us")"},
      {"9223372036854775.808us", R"(invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(invalid duration "9223372036854ms775us808ns")"},
      {"3000000h", R"(invalid duration "3000000h")"},
      {"99999999999999999999ns", R"(invalid duration "99999999999999999999ns")"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Duration> parsed = ParseDuration(text);
    // error() is undefined on a Result that holds a value, so a text accepted by mistake must stop
    // the test first.
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().Text(), message);
  }
}

TEST(FormatDurationTest, WritesTheShortestReadableFormAndReadsBack) {
  const std::pair<Duration, std::string_view> cases[] = {
      {Duration::zero(), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(-1), "-1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\u00b5s"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(2500), "2.5ms"},
      {microseconds(999999), "999.999ms"},
      {seconds(1), "1s"},
      {milliseconds(3300), "3.3s"},
      {seconds(90), "1m30s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(2), "2h0m0s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {-(minutes(1) + milliseconds(500)), "-1m0.5s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(FormatDuration(duration), text);
    // Parsing the expected text, not the formatter's output, keeps the two checks independent; a
    // failed parse compares unequal.
    EXPECT_EQ(ParseDuration(text), duration) << text;
  }
}

}  // namespace
}  // namespace platform::base
