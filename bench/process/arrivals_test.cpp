#include "process/arrivals.hpp"

#include <gtest/gtest.h>

namespace qel::bench {
namespace {

TEST(BenchEventNumberTest, FindsTheNumberAfterTheFirstMarker) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"BENCH_EVENT_7", 7},
      {R"({"code":"BENCH_EVENT_1234","seq":9})", 1234},
      {"BENCH_EVENT_12,BENCH_EVENT_13", 12},
      {"BENCH_EVENT_", std::nullopt},
      {"BENCH_EVENT_x1", std::nullopt},
      {"SIM_EVENT_3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(BenchEventNumber(c.text), c.number) << c.text;
}

TEST(PeerEventsTest, KeepsTheBenchmarksEventsOnTheEventsAddressInArrivalOrderWithRepeats) {
  const auto record = [](std::string_view address, std::string_view code, std::string_view ns) {
    return nlohmann::json{{"address", address},
                          {"received_ns", ns},
                          {"body", {{"type", "map"}, {"value", {{{"type", "string"}, {"value", code}}}}}}};
  };
  const nlohmann::json messages = nlohmann::json::array({
      record(kAmqpEventsAddress, "BENCH_EVENT_2", "2000"),
      record("pubsub/zant/toshore/1234/qel/measurements/v1", "BENCH_EVENT_9", "2500"),
      record(kAmqpEventsAddress, "OTHER", "2600"),
      record(kAmqpEventsAddress, "BENCH_EVENT_1", "3000"),
      record(kAmqpEventsAddress, "BENCH_EVENT_2", "4000"),
  });
  const std::vector<EventArrival> events = PeerEvents(messages);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].number, 2);
  EXPECT_EQ(events[1].number, 1);
  EXPECT_EQ(events[2].number, 2);
  EXPECT_EQ(events[1].at.time_since_epoch(), std::chrono::nanoseconds(3000));

  const Arrivals first = FirstArrivals(events);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at(2).time_since_epoch(), std::chrono::nanoseconds(2000));
  EXPECT_TRUE(PeerEvents(nullptr).empty());
}

}  // namespace
}  // namespace qel::bench
