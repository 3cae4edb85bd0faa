// Times far from today through the real binary: a Diagbox whose clock reports the year 3000 loses neither
// an event nor an open-event snapshot, and both reach the gateway and the shore with that year's texts.
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

class FarTimesTest : public EndToEndTest {};

// "Y3000" opened at 3000-06-01T12:00:00Z, 32516769600000 ms after 1970.
TEST_F(FarTimesTest, EventAndSnapshotInTheYear3000ReachGatewayAndShore) {
  ASSERT_TRUE(StartService({}));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Send("Y3000,32516769600000,32516769601000,,,x,,1\n\nE2,1700000000000,,,,x,,2\n\n"));
  const auto documents = WaitForGateway(kEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u) << Stdout();
  EXPECT_NE(documents[0].body.find(R"("datetimeStart":"3000-06-01T12:00:00.000Z",)"
                                   R"("datetimeEnd":"3000-06-01T12:00:01.000Z")"),
            std::string::npos)
      << documents[0].body;
  const json events = WaitForAmqp(kEventsAddress, 2);
  ASSERT_EQ(events.size(), 2u) << Stdout();
  const json event = Plain(events[0]["body"])[0];
  EXPECT_EQ(event["code"], Str("Y3000"));
  EXPECT_EQ(event["opened"], Str("3000-06-01T12:00:00Z"));
  EXPECT_EQ(event["closed"], Str("3000-06-01T12:00:01Z"));
  EXPECT_EQ(stream.Finish(), 200);
  // Neither event was refused, so the second one is in sequence.
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "events_received_ok", 2));
  EXPECT_EQ(Rate("FromRS_Diagbox", "events_received_nok").value_or(0), 0);
  EXPECT_EQ(Rate("FromRS_Diagbox", "events_sequence_nok").value_or(0), 0);

  const Response answer = Post("/events/snapshot", "Y3000,32516769600000,,,,,,\n");
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto snapshots = WaitForGateway(kOpenEventsPath, 1);
  ASSERT_EQ(snapshots.size(), 1u) << Stdout();
  EXPECT_NE(snapshots[0].body.find(
                R"("activeEvents":[{"eventCode":"Y3000","datetimeStart":"3000-06-01T12:00:00.000Z"}])"),
            std::string::npos)
      << snapshots[0].body;
  const json shore = WaitForAmqp(kEventsAddress, 3);
  ASSERT_EQ(shore.size(), 3u) << Stdout();
  // The host's zone of this test is one hour east of UTC.
  const json opened = {{"code", Str("Y3000")}, {"opened", Str("3000-06-01T13:00:00+01:00")}};
  EXPECT_EQ(Plain(shore[2]["body"])[0]["events"], json::array({opened}));
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
