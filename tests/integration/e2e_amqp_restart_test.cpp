// The AMQP peer goes away and comes back (on the same port) while the Diagbox's streams stay open: the
// service keeps reading the streams, keeps feeding the gateway, and sends ashore again once the peer is
// back, with its sequence numbers going on.
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

using AmqpRestartTest = EndToEndTest;

std::string EventLine(int n) {
  return "E" + std::to_string(n) + ",1700000000000,,,,x,," + std::to_string(n) + "\n\n";
}

TEST_F(AmqpRestartTest, PeerDownAndRestartedInTheMiddleOfAnEventStream) {
  ASSERT_TRUE(StartService({}));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Send(EventLine(1)));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u) << Stdout();

  // The peer is gone: the event still reaches the gateway, the send ashore fails and is counted.
  peer_.Stop();
  ASSERT_TRUE(stream.Send(EventLine(2)));
  ASSERT_EQ(WaitForGateway(kEventsPath, 2).size(), 2u) << Stdout();
  ASSERT_TRUE(WaitForRate("ToZANT_AMQP", "events_sent_nok", 1)) << Stdout();

  // The peer is back on the same port: the next events find it (the first may still meet the broken
  // connection), on the same stream.
  ASSERT_EQ(peer_.Start(), "");
  int n = 2;
  ASSERT_TRUE(PollUntil([&] {
    ++n;
    if (!stream.Send(EventLine(n))) return false;
    WaitForGateway(kEventsPath, static_cast<std::size_t>(n));
    return AmqpMessages(kEventsAddress).size() >= 1;
  })) << Stdout();
  for (int more = 1; more <= 3; ++more) ASSERT_TRUE(stream.Send(EventLine(n + more)));
  const int last = n + 3;
  const int first = Sequence(AmqpMessages(kEventsAddress)[0]);
  const json messages = WaitForAmqp(kEventsAddress, last - first + 1);
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(last - first + 1)) << Stdout();
  // Every event took a number (the gateway took each), so the numbers go on where the events are.
  EXPECT_GT(first, 2);
  for (int k = 0; k <= last - first; ++k) {
    EXPECT_EQ(Sequence(messages[k]), first + k);
    EXPECT_EQ(RootMap(messages[k])["code"], Str("E" + std::to_string(first + k)));
  }
  const json links = peer_.Links();
  ASSERT_EQ(links.size(), 1u) << links.dump();
  EXPECT_EQ(links[0]["address"], kEventsAddress);

  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "events_received_ok", last));
  EXPECT_EQ(WaitForGateway(kEventsPath, last).size(), static_cast<std::size_t>(last));
  EXPECT_TRUE(StopService());
}

TEST_F(AmqpRestartTest, PeerRestartedWhileMeasurementsFlow) {
  ServiceSetup setup;
  setup.measurements = "200ms";
  ASSERT_TRUE(StartService(setup));
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send("MPU_CDateTimeSec,1700000000,1700000000000\n"));
  const json before = WaitForAmqp(kMeasurementsAddress, 2);
  ASSERT_GE(before.size(), 2u) << Stdout();

  ASSERT_EQ(peer_.Restart(), "");
  const std::size_t documents = GatewayRequests(kMeasurementsPath).size();
  const json after = WaitForAmqp(kMeasurementsAddress, 2);
  ASSERT_GE(after.size(), 2u) << Stdout();
  EXPECT_GT(Sequence(after[0]), Sequence(before.back()));
  EXPECT_EQ(Sequence(after[1]), Sequence(after[0]) + 1);
  EXPECT_EQ(RootMap(after[1])["measurements"], json::array({Ulong(1700000000)}));
  // The gateway was fed all the while, and the stream is still open.
  EXPECT_GT(GatewayRequests(kMeasurementsPath).size(), documents);
  ASSERT_TRUE(variables.Send("MPU_CDateTimeSec,1700000001,1700000001000\n"));
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "variables_received_ok", 2));
  EXPECT_EQ(variables.Finish(), 200);
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
