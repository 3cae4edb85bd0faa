/*
 * Checks ParseEventLine and the two time conversions by their results: the parsed fields, the
 * complete error texts, and the zone and instant of the times. Comparing whole error texts fixes
 * both their wording and which of several bad fields is reported. The tables stream the input line
 * into their assertions, so a failure names its case.
 */
#include "service/streams/event_line.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"
#include "testing/far_times.hpp"

namespace qel::streams {
namespace {

using platform::base::Time;
using platform::base::Zone;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

TEST(ParseEventLineTest, ReadsEveryField) {
  // Taken before the call as a lower bound for the recorded time, which comes from the clock and
  // has no fixed value to compare with.
  const Time before = Time::Now();
  const auto event = ParseEventLine("E1,1700000000000,1700000005123,52.1,5.1,x y,80.5,1");
  ASSERT_TRUE(event.has_value()) << event.error().Text();
  EXPECT_EQ(event->event_id, "E1");
  ASSERT_TRUE(event->start_time.has_value());
  EXPECT_EQ(event->start_time->Rfc3339(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(event->start_time->GetZone(), Zone::kUtc);
  ASSERT_TRUE(event->close_time.has_value());
  // The close time has a fraction of a second (123 ms), so it is compared as a millisecond count.
  EXPECT_EQ(event->close_time->UnixMilli(), 1700000005123);
  ASSERT_TRUE(event->gps.has_value());
  // The f suffix matters: the field is read as a 32-bit float, and 52.1 as a double is a different
  // number.
  EXPECT_EQ(event->gps->latitude, 52.1f);
  EXPECT_EQ(event->gps->longitude, 5.1f);
  EXPECT_EQ(event->speed, 80.5f);
  EXPECT_EQ(event->sequence_number, 1);
  // The recorded time is in the local zone while the parsed times are in UTC, so the next check
  // compares instants and not texts.
  EXPECT_EQ(event->recorded.GetZone(), Zone::kLocal);
  EXPECT_GE(event->recorded.Instant(), before.Instant());
}

// What makes a position is that both fields have text, not their values: "-0,0" is a position at
// zero, while one coordinate alone is dropped.
TEST(ParseEventLineTest, EmptyFieldsAreAbsent) {
  const struct {
    std::string_view line;
    bool has_gps;
  } cases[] = {
      {",,,,,,,", false},
      {"E,,,52.1,,,,", false},  // a latitude without a longitude is no position, and no error
      {"E,,,,5.1,,,", false},
      {"E,,,-0,0,,,", true},
  };
  for (const auto& c : cases) {
    const auto event = ParseEventLine(c.line);
    ASSERT_TRUE(event.has_value()) << c.line << ": " << event.error().Text();
    EXPECT_FALSE(event->start_time.has_value()) << c.line;
    EXPECT_FALSE(event->close_time.has_value()) << c.line;
    EXPECT_EQ(event->gps.has_value(), c.has_gps) << c.line;
    EXPECT_FALSE(event->speed.has_value()) << c.line;
    // The sequence number is a plain integer, so an absent one cannot be told from a given 0.
    EXPECT_EQ(event->sequence_number, 0) << c.line;
  }
}

// The last three cases hold several bad fields at once and fix the order of the checks: start time
// before sequence number, close time before latitude, latitude before longitude.
TEST(ParseEventLineTest, RejectsWithTheFirstFieldThatFails) {
  const struct {
    std::string_view line;
    std::string error;
  } cases[] = {
      {"", "failed to parse event line, expected 8 tokens but got 1"},
      {"E1,1,2,3,4,5,6", "failed to parse event line, expected 8 tokens but got 7"},
      {"E1,1,2,3,4,5,6,7,8", "failed to parse event line, expected 8 tokens but got 9"},
      {"E1, 1700000000000,,,,,,", R"(parsing " 1700000000000": invalid syntax)"},  // fields are not trimmed
      {"E1,1.5,,,,,,", R"(parsing "1.5": invalid syntax)"},
      {"E1,,0x10,,,,,", R"(parsing "0x10": invalid syntax)"},
      {"E1,,99999999999999999999,,,,,", R"(parsing "99999999999999999999": value out of range)"},
      {"E1,,,north,5,,,", R"(parsing "north": invalid syntax)"},
      {"E1,,,52,east,,,", R"(parsing "east": invalid syntax)"},
      {"E1,,,52,5,,fast,", R"(parsing "fast": invalid syntax)"},
      {"E1,,,52,5,,1e39,", R"(parsing "1e39": value out of range)"},  // beyond a 32-bit float
      {"E1,,,,,,,1.0", "cannot parse sequence number\nparsing \"1.0\": invalid syntax"},
      {"E1,,,,,,,1_0", "cannot parse sequence number\nparsing \"1_0\": invalid syntax"},
      {"E1,x,,,,,,y", R"(parsing "x": invalid syntax)"},  // the start time before the sequence number
      {"E1,,x,n,5,,s,", R"(parsing "x": invalid syntax)"},
      {"E1,,,n,e,,s,y", R"(parsing "n": invalid syntax)"},
  };
  for (const auto& c : cases) {
    const auto event = ParseEventLine(c.line);
    ASSERT_FALSE(event.has_value()) << c.line;
    EXPECT_EQ(event.error().Text(), c.error) << c.line;
  }
}

TEST(MsSinceEpochToTimeTest, EveryCountConvertsInUtc) {
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{1700000000123}, std::int64_t{-1},
                                std::int64_t{-1001}, kInt64Max, kInt64Min}) {
    const Time time = MsSinceEpochToTime(ms);
    EXPECT_EQ(time.UnixMilli(), ms);
    EXPECT_EQ(time.GetZone(), Zone::kUtc);
    EXPECT_FALSE(time.IsZero());  // 1970 itself is a time, not the zero time
  }
  // One millisecond before 1970 is 23:59:59.999, and the text rounds down to the whole second.
  // Rounding towards zero would give 1970-01-01T00:00:00Z.
  EXPECT_EQ(MsSinceEpochToTime(-1).Rfc3339(), "1969-12-31T23:59:59Z");
  EXPECT_EQ(MsSinceEpochToTime(-1001).Instant(), Time::Clock::time_point(std::chrono::milliseconds(-1001)));
}

// Start and close times far from today are read, not refused: the event keeps its millisecond count and
// shows the documented texts on the gateway and in AMQP bodies.
TEST(ParseEventLineTest, StartAndCloseTimesFarFromToday) {
  for (const qel::testing::FarTime& far : qel::testing::kFarTimes) {
    SCOPED_TRACE(far.milliseconds);
    // The same count fills both time fields, and the commas after it complete the eight fields
    // with sequence number 1.
    const std::string line = fmt::format("E1,{0},{0},,,,,1", far.milliseconds);
    const auto event = ParseEventLine(line);
    ASSERT_TRUE(event.has_value()) << event.error().Text();
    for (const Time& time : {*event->start_time, *event->close_time}) {
      EXPECT_EQ(time.UnixMilli(), far.milliseconds);
      EXPECT_EQ(platform::vx::pseudotime::PseudoIso8601Time(time).PseudoIso8601String(), far.gateway);
      EXPECT_EQ(time.Rfc3339(), far.rfc3339);
    }
  }
}

TEST(ParseOptionalUnixMsTimeTest, EmptyTextIsNoTime) {
  // The outer value() opens the result and would throw on an error, so this shows that empty text
  // is a success without a time.
  EXPECT_EQ(ParseOptionalUnixMsTime("").value(), std::nullopt);
  EXPECT_EQ(ParseOptionalUnixMsTime("+1700000000123").value()->UnixMilli(), 1700000000123);
  EXPECT_EQ(ParseOptionalUnixMsTime("-5").value()->UnixMilli(), -5);
  EXPECT_EQ(ParseOptionalUnixMsTime("5ms").error().Text(), R"(parsing "5ms": invalid syntax)");
}

}  // namespace
}  // namespace qel::streams
