/*
 * Checks the number parser, the filtering of peer records and the live stamping of gateway
 * requests. The first two run on literal data, so exact numbers and times are compared. The last
 * sends real HTTP requests to a fake gateway while the watcher thread runs, so it polls for the
 * result and compares times only by their order.
 */
#include "process/arrivals.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/http_client.hpp"

namespace qel::bench {
namespace {

TEST(BenchEventNumberTest, FindsTheNumberAfterTheFirstMarker) {
  // The third case shows that parsing ends at the comma and that the second marker is not used;
  // the next two have a marker with no digit after it.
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
  // The code sits deep inside the body, so a match shows that the whole body is searched and not
  // just its top level.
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
  // Two of the five records drop out: one has another address, the other has no marker.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].number, 2);
  EXPECT_EQ(events[1].number, 1);
  EXPECT_EQ(events[2].number, 2);
  // The peer's time is a string of nanoseconds, so "3000" becomes 3000 ns on the clock.
  EXPECT_EQ(events[1].at.time_since_epoch(), std::chrono::nanoseconds(3000));

  const Arrivals first = FirstArrivals(events);
  ASSERT_EQ(first.size(), 2u);
  // Event 2 came at 2000 and 4000, and the earlier time is kept.
  EXPECT_EQ(first.at(2).time_since_epoch(), std::chrono::nanoseconds(2000));
  // A null document is not an array and gives an empty list.
  EXPECT_TRUE(PeerEvents(nullptr).empty());
}

TEST(GatewayArrivalsTest, StampsEachEventPutOnTheEventsPathWhenTheGatewayHasIt) {
  platform::vx::client::testing::FakeGateway gateway;
  ASSERT_TRUE(gateway.Listening());
  const auto put = [&](std::string_view path, std::string_view body) {
    const std::string request = "PUT " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    return testing::HttpExchange(static_cast<int>(gateway.Port()), request).status;
  };
  ASSERT_EQ(put(kGatewayEventsPath, R"({"code":"BENCH_EVENT_1"})"), 200);  // before the watch: not stamped

  GatewayArrivals arrivals(gateway);
  const auto before = Clock::now();
  ASSERT_EQ(put(kGatewayEventsPath, R"({"code":"BENCH_EVENT_2"})"), 200);
  ASSERT_EQ(put("/v2/trainsystemsmonitoringdatameasurements", R"({"code":"BENCH_EVENT_3"})"), 200);
  ASSERT_EQ(put(kGatewayEventsPath, R"({"code":"BENCH_EVENT_4"})"), 200);
  ASSERT_EQ(put(kGatewayEventsPath, R"({"code":"BENCH_EVENT_2"})"), 200);  // a repeat keeps the first
  const auto after = Clock::now();

  // The watcher stamps a request once the gateway has it; poll until the last one is stamped.
  Arrivals events;
  for (const auto deadline = after + std::chrono::seconds(10); Clock::now() < deadline;) {
    events = arrivals.Events();
    // Stamps are added in request order, so once event 4 shows, event 2 is stamped too. The repeat
    // of 2 may still be unstamped, which changes nothing in the result.
    if (events.contains(4)) break;
    std::this_thread::yield();
  }
  arrivals.Stop();
  // Events 2 and 4 remain: 1 came before the watch and 3 went to another path.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_GE(events.at(2), before);
  // The two times may be equal, since one pass of the watcher can stamp several requests.
  EXPECT_LE(events.at(2), events.at(4));
  EXPECT_LE(events.at(4), Clock::now());
}

}  // namespace
}  // namespace qel::bench
