/*
 * Runs MessageBuilder's call chain and checks the message that Build hands out: its properties,
 * application properties and body. The order of the calls matters in these chains, because
 * WithExpiration counts from a creation time that is already set and from the current time
 * otherwise. Expected times are a fixed instant, raw millisecond counts out to the ends of the
 * 64-bit range, or clock readings taken around the call. Failing builds are compared by their full
 * error text, so a reworded error breaks them.
 */
#include "platform/amqp/message_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::amqp {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// A whole number of seconds, so rounding to milliseconds loses nothing and the creation time can
// be compared for equality.
const Clock::time_point kTenOClock = Clock::time_point(seconds(1709287200));  // 2024-03-01T10:00:00Z

TEST(MessageBuilderTest, BuildsTheEnvelope) {
  Map root;
  Set(root, "code", "E1");
  // The creation time goes in before the expiration, so the expiry is 10:00 plus ten minutes and
  // can be checked exactly.
  base::Result<Message> message = NewMessageBuilder()
                                      .WithSubject("pubsub/zant/toshore/1234/qel/events/v1")
                                      .WithCreationTimestamp(base::Time::Utc(kTenOClock))
                                      .WithExpiration(minutes(10))
                                      .WithProperty("x-generated-by", "qel_kvor")
                                      .WithProperty("sequence", std::int64_t{7})
                                      .WithProperty("designation", std::uint16_t{1234})
                                      .WithPayload(root)
                                      .Build();
  ASSERT_TRUE(message) << message.error().Text();
  const Properties& properties = *message->properties;
  EXPECT_EQ(properties.subject, "pubsub/zant/toshore/1234/qel/events/v1");
  EXPECT_EQ(properties.creation_time, kTenOClock);
  EXPECT_EQ(properties.absolute_expiry_time, kTenOClock + minutes(10));  // 10:10:00 whenever it is sent
  const Map expected_properties = {
      {"x-generated-by", "qel_kvor"}, {"sequence", std::int64_t{7}}, {"designation", std::uint16_t{1234}}};
  EXPECT_EQ(message->application_properties, expected_properties);
  EXPECT_EQ(message->body, Value(List{Value(root)}));  // a map is wrapped as the one element of a list
}

TEST(MessageBuilderTest, ListPayloadIsTakenAsItIsAndPropertiesAreReplacedInPlace) {
  const List payload = {Value("a"), Value(std::int32_t{2})};
  // The second "sequence" takes the place of the first, so two entries remain from three calls,
  // with the value 2.
  base::Result<Message> message = NewMessageBuilder()
                                      .WithSubject("s")
                                      .WithProperty("sequence", std::int64_t{1})
                                      .WithProperty("other", true)
                                      .WithProperty("sequence", std::int64_t{2})
                                      .WithPayload(payload)
                                      .Build();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->body, Value(payload));
  const Map expected = {{"sequence", std::int64_t{2}}, {"other", true}};
  EXPECT_EQ(message->application_properties, expected);
}

// The creation timestamp of a time far from today is its millisecond count; the expiry stops at the
// largest AMQP timestamp instead of wrapping around.
TEST(MessageBuilderTest, TimesFarFromTodayKeepTheirMillisecondCount) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Both columns are milliseconds since 1970, and ten minutes are 600000 of them. From kMax -
  // 600000 the sum lands exactly on kMax, the last one that fits; from kMax - 1 it would pass kMax
  // by 599999 and is held there.
  const struct {
    std::int64_t created;
    std::int64_t expires;
  } cases[] = {
      {32516769600000, 32516770200000},    // 3000-06-01T12:00:00Z
      {-62135596800000, -62135596200000},  // 0001-01-01T00:00:00Z
      {kMin, kMin + 600000},
      {kMax - 600000, kMax},
      {kMax - 1, kMax},
  };
  for (const auto& c : cases) {
    base::Result<Message> message =
        NewMessageBuilder()
            .WithSubject("s")
            .WithCreationTimestamp(base::Time::FromUnixMilli(c.created, base::Zone::kUtc))
            .WithExpiration(minutes(10))
            .WithPayload("x")
            .Build();
    ASSERT_TRUE(message);
    // Raw counts are compared because a conversion to a finer clock unit could overflow: 64 bits
    // of nanoseconds reach only some 292 years from 1970.
    EXPECT_EQ(message->properties->creation_time->time_since_epoch().count(), c.created);
    EXPECT_EQ(message->properties->absolute_expiry_time->time_since_epoch().count(), c.expires) << c.created;
  }
}

TEST(MessageBuilderTest, TimesDefaultToNow) {
  // Rounded down like the creation time itself: a message created at 5.7 ms carries 5 ms, which
  // would fail against an unrounded 5.7. The later reading needs no rounding, since rounding down
  // cannot lift a time above it.
  const Timestamp before = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  // Expiration before any creation time counts from now; Build sets the missing creation time.
  base::Result<Message> message =
      NewMessageBuilder().WithExpiration(minutes(10)).WithSubject("s").WithPayload("x").Build();
  const Clock::time_point after = Clock::now();
  ASSERT_TRUE(message);
  const Properties& properties = *message->properties;
  ASSERT_TRUE(properties.creation_time && properties.absolute_expiry_time);
  EXPECT_GE(*properties.creation_time, before);
  EXPECT_LE(*properties.creation_time, after);
  EXPECT_GE(*properties.absolute_expiry_time, before + minutes(10));
  EXPECT_LE(*properties.absolute_expiry_time, after + minutes(10));
  EXPECT_FALSE(message->application_properties);  // never set, so not sent
}

TEST(MessageBuilderTest, BuildChecksPropertiesSubjectAndPayloadInThisOrder) {
  struct Case {
    MessageBuilder builder;
    std::string error;
  };
  // Each row but the first passes one check more than the row before or shows what does not count:
  // an application property alone does not create the message properties. The With calls return a
  // reference to the temporary builder, so std::move lets the row take over its contents before it
  // is destroyed.
  Case cases[] = {
      {NewMessageBuilder(), "no message properties set"},
      {std::move(NewMessageBuilder().WithProperty("k", "v").WithPayload("x")), "no message properties set"},
      {std::move(NewMessageBuilder().WithCreationTimestamp(kTenOClock).WithPayload("x")),
       "missing required property Subject"},
      {std::move(NewMessageBuilder().WithSubject("s")), "missing payload"},
  };
  for (Case& c : cases) {
    base::Result<Message> message = c.builder.Build();
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().Text(), c.error);
  }
}

TEST(MessageBuilderTest, BuilderIsEmptyAfterBuild) {
  MessageBuilder builder = NewMessageBuilder();
  ASSERT_TRUE(builder.WithSubject("s").WithPayload("x").Build());
  // The properties went out with the first message, so the second Build already fails at its first
  // check.
  base::Result<Message> again = builder.Build();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "no message properties set");
}

}  // namespace
}  // namespace platform::amqp
