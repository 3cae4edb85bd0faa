/*
 * Checks the message bodies made by the fluent builders, mostly by comparing whole maps and lists
 * with literal ones. The fixture sets the process time zone, so local times print with +01:00 and
 * UTC times with Z. Finished maps are passed on as values: an enumeration map goes into a
 * measurement message's list, and a position map goes into an event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "platform/amqp/builders/counter_message_builder.hpp"
#include "platform/amqp/builders/enumeration_builder.hpp"
#include "platform/amqp/builders/event_message_builder.hpp"
#include "platform/amqp/builders/open_event_message_builder.hpp"
#include "testing/scoped_env.hpp"

namespace platform::amqp::builders {
namespace {

using namespace std::chrono;
using base::Time;

// The local zone is one hour east of UTC for these tests.
class BodyBuildersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX offsets count west as positive, so XXX-1 is one hour ahead of UTC. tzset must follow
    // the change for the C library to pick it up.
    env_.Set("TZ", "XXX-1");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }

  // Both helpers take an instant and differ in how it prints: at_ is 08:15:00Z through Utc and
  // 09:15:00+01:00 through Local.
  static Time Utc(sys_seconds t) { return Time::Utc(t); }
  static Time Local(sys_seconds t) { return Time::Local(t); }

  // 2024-03-01T08:15:00Z and a time with a fraction of a second.
  const sys_seconds at_ = sys_days(2024y / March / 1) + 8h + 15min;
  qel::testing::ScopedEnv env_;
};

TEST_F(BodyBuildersTest, MeasurementsBody) {
  const Map root = EnumerationBuilder()
                       .WithEnumeration("demo_measurements")
                       .WithCreatedTimestamp(Local(at_))
                       .WithMeasurements(List{std::uint32_t{1}, Value()})
                       .Build();
  // The null measurement must stay as an element, since the receiver knows measurements by
  // position.
  EXPECT_EQ(root, (Map{{"enumeration", "demo_measurements"},
                       {"created", "2024-03-01T09:15:00+01:00"},
                       {"measurements", List{std::uint32_t{1}, Value()}}}));

  const List body = MeasurementMessageBuilder().AddEnumeration(root).Build();
  // The size is asserted first because body[0] is read next.
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0], Value(root));
}

TEST_F(BodyBuildersTest, CountersBody) {
  CounterMessageBuilder builder;
  builder.WithEnumeration("demo_counters").WithCreatedTimestamp(Utc(at_)).WithCounters(List{std::uint8_t{5}});
  // A second call replaces the value in place.
  builder.WithEnumeration("other");
  // Setting the enumeration twice must leave three entries, not four.
  EXPECT_EQ(builder.Build(), (Map{{"enumeration", "other"},
                                  {"created", "2024-03-01T08:15:00Z"},
                                  {"counters", List{std::uint8_t{5}}}}));
}

TEST_F(BodyBuildersTest, EventBodyWithOptionalKeys) {
  // opened, closed and gnss are not set, and the match with a three-entry map shows that unset
  // keys are left out rather than sent as null.
  const Map minimal = EventMessageBuilder()
                          .WithEventCode("E42")
                          .WithReportedBy("veltrano")
                          .WithCreatedTimestamp(Local(at_))
                          .Build();
  EXPECT_EQ(minimal,
            (Map{{"code", "E42"}, {"reported_by", "veltrano"}, {"created", "2024-03-01T09:15:00+01:00"}}));

  const Map position =
      GnssBuilder().WithLatitude(47.5f).WithLongitude(8.25f).WithMeasuredTimestamp(Utc(at_ + 10s)).Build();
  EXPECT_EQ(position, (Map{{"latitude", 47.5f}, {"longitude", 8.25f}, {"measured", "2024-03-01T08:15:10Z"}}));

  // closed is built from 08:15:10.999 and must print as 08:15:10Z, so the fraction is cut, not
  // rounded. It calls Time::Utc directly because the fixture's helper takes whole seconds.
  const Map full = EventMessageBuilder()
                       .WithEventCode("E42")
                       .WithReportedBy("veltrano")
                       .WithCreatedTimestamp(Local(at_))
                       .WithOpenedTimestamp(Utc(at_ - 1h))
                       .WithClosedTimestamp(Time::Utc(at_ + 10s + 999ms))
                       .WithGnss(position)
                       .Build();
  EXPECT_EQ(full, (Map{{"code", "E42"},
                       {"reported_by", "veltrano"},
                       {"created", "2024-03-01T09:15:00+01:00"},
                       {"opened", "2024-03-01T07:15:00Z"},
                       {"closed", "2024-03-01T08:15:10Z"},
                       {"gnss", position}}));
}

TEST_F(BodyBuildersTest, OpenEventsBody) {
  // With no open event the events key is still present, holding an empty list.
  const Map empty =
      OpenEventMessageBuilder().WithCreatedTimestamp(Local(at_)).WithReportedBy("veltrano").Build();
  EXPECT_EQ(empty,
            (Map{{"created", "2024-03-01T09:15:00+01:00"}, {"reported_by", "veltrano"}, {"events", List{}}}));

  OpenEventMessageBuilder builder;
  builder.WithReportedBy("veltrano").WithCreatedTimestamp(Utc(at_));
  // A opens at 06:15 and again at 07:45, with B at 07:15 between, so three calls must leave two
  // entries.
  builder.AddOpenEvent("A", Utc(at_ - 2h))
      .AddOpenEvent("B", Utc(at_ - 1h))
      .AddOpenEvent("A", Utc(at_ - 30min));
  const Map root = builder.Build();
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(*Find(root, "created"), Value("2024-03-01T08:15:00Z"));
  EXPECT_EQ(*Find(root, "reported_by"), Value("veltrano"));
  // One entry per code; a repeated code holds the opening time of its last occurrence.
  const List* events = Find(root, "events")->Get<List>();
  ASSERT_NE(events, nullptr);
  // The order of the entries is left open, so the match must not depend on it.
  EXPECT_THAT(*events,
              ::testing::UnorderedElementsAre(Value(Map{{"code", "A"}, {"opened", "2024-03-01T07:45:00Z"}}),
                                              Value(Map{{"code", "B"}, {"opened", "2024-03-01T07:15:00Z"}})));
}

}  // namespace
}  // namespace platform::amqp::builders
