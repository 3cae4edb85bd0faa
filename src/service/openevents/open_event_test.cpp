/*
 * Checks the parsing of single open-event lines, the choice of an event's start time, and the
 * reading of whole bodies. The suite runs in a fixed time zone so that local times have known
 * texts, and FixedNow stands in for the clock wherever the recorded time matters. Tests on bodies
 * also read back the counts that the parser leaves in the fixture's registry.
 */
#include "service/openevents/open_event.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"
#include "testing/far_times.hpp"

namespace qel::openevents {
namespace {

namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
using namespace std::chrono_literals;

// 2023-11-14T23:13:20.071Z, which is 2023-11-15T00:13:20 in Amsterdam.
constexpr auto kNow = std::chrono::sys_seconds(1700003600s) + 71ms;
// Passed as the parser's clock, so that the recorded time can be compared exactly.
base::Time FixedNow() { return base::Time::Local(kNow); }

// GoogleTest builds a new fixture object for each test, so each has its own registry and its
// counts start at zero. The time zone, in contrast, belongs to the process and is set once for the
// suite.
class OpenEventTest : public ::testing::Test {
 protected:
  // The C library takes up a changed TZ when tzset is called. Amsterdam is one hour ahead of UTC
  // in winter and two in summer, which the expected texts rely on.
  static void SetUpTestSuite() {
    // A zone east of UTC shows which times are local and which UTC.
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
  }
  // Keeps later suites in the same process from running in Amsterdam time.
  static void TearDownTestSuite() {
    ::unsetenv("TZ");
    ::tzset();
  }
  // The title must be the one the parser counts under; with another title this would read a
  // different rate.
  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("FromRS_Diagbox", subtitle)->GetValue();
  }

  // Where the parser counts.
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
};

TEST_F(OpenEventTest, LinesAndTheirStartTimes) {
  struct Case {
    std::string line;
    std::string id;
    std::optional<std::string> start;  // RFC 3339 in the local zone; nullopt: no start time
  };
  // A negative count lies before 1970: -1000 is 1969-12-31T23:59:59Z, an hour later on the local
  // clock. The count ending in 999 has the same text as the one ending in 000, because the text
  // shows whole seconds.
  const Case cases[] = {
      {"E7,1700000000000,,,,,,", "E7", "2023-11-14T23:13:20+01:00"},
      {"E7,+1700000000999,x,y,z,u,v,w", "E7", "2023-11-14T23:13:20+01:00"},  // fields 3 to 8 unchecked
      {"E7,-1000,,,,,,", "E7", "1970-01-01T00:59:59+01:00"},
      {"E7,1689847200000,,,,,,", "E7", "2023-07-20T12:00:00+02:00"},  // summer time
      {"E7,,,,,,,", "E7", std::nullopt},
      {" E 7 ,,,,,,,", " E 7 ", std::nullopt},  // the identifier stands as written
      {",,,,,,,", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const base::Result<OpenEvent> event = ParseOpenEventsLine(c.line, &FixedNow);
    ASSERT_TRUE(event) << event.error().Text();
    EXPECT_EQ(event->event_id, c.id);
    EXPECT_EQ(event->recorded, FixedNow());
    if (c.start) {
      ASSERT_TRUE(event->start_time.has_value());
      EXPECT_EQ(event->start_time->GetZone(), base::Zone::kLocal);
      EXPECT_EQ(event->start_time->Rfc3339(), *c.start);
      EXPECT_EQ(event->GetStartTime(), *event->start_time);
    } else {
      EXPECT_FALSE(event->start_time.has_value());
      // Without a start time the event falls back to the time it was recorded, here the fixed
      // clock.
      EXPECT_EQ(event->GetStartTime(), FixedNow());
    }
  }
  // Checks the milliseconds as a number, since the texts above cannot show whether the 999 was
  // kept.
  const base::Result<OpenEvent> millis = ParseOpenEventsLine("E7,1700000000999,,,,,,");
  ASSERT_TRUE(millis);
  EXPECT_EQ(millis->start_time->UnixMilli(), 1700000000999);
}

TEST_F(OpenEventTest, MalformedLines) {
  // The field count is checked before the start time is read, so the first three lines report only
  // their count. The last number is 2^63, one more than a signed 64-bit integer can hold.
  const std::pair<std::string, std::string> cases[] = {
      {"E7,,", "failed to parse openevent line, expected 8 tokens but got 3"},
      {"E7,,,,,,,,", "failed to parse openevent line, expected 8 tokens but got 9"},
      {"", "failed to parse openevent line, expected 8 tokens but got 1"},
      {"E7,abc,,,,,,", R"(parsing "abc": invalid syntax)"},
      {"E7,0x10,,,,,,", R"(parsing "0x10": invalid syntax)"},  // decimal only
      {"E7, 1,,,,,,", R"(parsing " 1": invalid syntax)"},
      {"E7,9223372036854775808,,,,,,", R"(parsing "9223372036854775808": value out of range)"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    const base::Result<OpenEvent> event = ParseOpenEventsLine(line);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().Text(), error);
  }
}

// A start time far from today is kept, in the local zone, and no longer rejects the snapshot.
TEST_F(OpenEventTest, StartTimesFarFromToday) {
  // Each far time must survive unchanged as a millisecond count, and also give the expected text
  // in UTC and in the gateway's form.
  for (const qel::testing::FarTime& far : qel::testing::kFarTimes) {
    SCOPED_TRACE(far.milliseconds);
    const base::Result<OpenEvent> event = ParseOpenEventsLine(fmt::format("Y,{},,,,,,", far.milliseconds));
    ASSERT_TRUE(event) << event.error().Text();
    EXPECT_EQ(event->start_time->UnixMilli(), far.milliseconds);
    EXPECT_EQ(event->start_time->GetZone(), base::Zone::kLocal);
    EXPECT_EQ(event->GetStartTime().In(base::Zone::kUtc).Rfc3339(), far.rfc3339);
    EXPECT_EQ(platform::vx::pseudotime::PseudoIso8601Time(event->GetStartTime()).PseudoIso8601String(),
              far.gateway);
  }
  // The snapshot of the report: year 3000, whole.
  base::StringSource source("Y3000,32516769600000,,,,,,\nE1,1700000000000,,,,,,\n", 7);
  const base::Result<std::vector<OpenEvent>> events = ParseBody(registry_, source, FixedNow);
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 2u);
  // The count is 12:00 UTC on 1 June 3000; the local text shows that summer time is applied that
  // far ahead too.
  EXPECT_EQ((*events)[0].start_time->Rfc3339(), "3000-06-01T14:00:00+02:00");
}

TEST_F(OpenEventTest, GetStartTimeFallsBack) {
  const base::Time start = base::Time::Local(std::chrono::sys_seconds(1700000000s));
  // The fields are given in the order identifier, start time, recorded time. The three cases are a
  // usable start time, a zero one and none at all; the last two must give the recorded time.
  EXPECT_EQ((OpenEvent{"E", start, FixedNow()}.GetStartTime()), start);
  EXPECT_EQ((OpenEvent{"E", base::Time(), FixedNow()}.GetStartTime()), FixedNow());
  EXPECT_EQ((OpenEvent{"E", std::nullopt, FixedNow()}.GetStartTime()), FixedNow());
  const auto before = std::chrono::system_clock::now();
  // With both times zero the result is the current time, which cannot be known exactly, so it must
  // lie between two readings of the system clock.
  const base::Time now = OpenEvent{"E", base::Time(), base::Time()}.GetStartTime();
  EXPECT_FALSE(now.IsZero());
  EXPECT_GE(now.Instant(), before);
  EXPECT_LE(now.Instant(), std::chrono::system_clock::now());
}

TEST_F(OpenEventTest, BodySkipsBlankLinesAndKeepsOrder) {
  // Mixes empty lines, a line holding only a tab, outer spaces, a CRLF line end and a last line
  // without an end. Three events remain, with the repeated "E2" kept in its place.
  const std::string body = "\n  E2,1700000000000,,,,,, \r\n\n\t\nE1,,,,,,,\nE2,1700000001000,,,,,,";
  base::StringSource source(body, 5);
  const base::Result<std::vector<OpenEvent>> events = ParseBody(registry_, source, &FixedNow);
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].event_id, "E2");
  EXPECT_EQ((*events)[1].event_id, "E1");
  EXPECT_EQ((*events)[2].event_id, "E2");
  EXPECT_EQ((*events)[2].start_time->UnixMilli(), 1700000001000);
  EXPECT_EQ(Counted("openevents_received_ok"), 3u);
  EXPECT_EQ(Counted("openevents_received_nok"), 0u);
}

TEST_F(OpenEventTest, BodyWithABadLineFailsWhole) {
  // The "E1" line is counted as ok before the bad line rejects the body; the good "E2" line after
  // it adds nothing.
  base::StringSource source("E1,,,,,,,\nE7,,\nE2,,,,,,,\n");
  const base::Result<std::vector<OpenEvent>> events = ParseBody(registry_, source);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().Text(), "failed to parse openevent line, expected 8 tokens but got 3");
  EXPECT_EQ(Counted("openevents_received_ok"), 1u);
  EXPECT_EQ(Counted("openevents_received_nok"), 1u);
}

TEST_F(OpenEventTest, LineTooLongEndsTheBodySilently) {
  // The long line has the required eight fields, so only its length, over the 64 KiB limit, can
  // stop the reading. The valid "E2" line behind it is never reached.
  const std::string body = "E1,,,,,,,\n" + std::string(70000, 'x') + ",,,,,,,\nE2,,,,,,,\n";
  base::StringSource source(body);
  const base::Result<std::vector<OpenEvent>> events = ParseBody(registry_, source);
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].event_id, "E1");
}

}  // namespace
}  // namespace qel::openevents
