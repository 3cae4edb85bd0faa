// Events from the Diagbox's event stream to the gateway and ashore: the exact gateway documents, the exact
// AMQP messages with their types, the sequence numbers of both channels, and what chain monitoring counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

class RoadOfAnEventTest : public EndToEndTest {
 protected:
  // Remembers the Diagbox's versions: "eventMetadata" 2.7 (the version of the file in master data, so
  // the answer has no body) and the software version SW-4.1.
  ::testing::AssertionResult ReportVersions() {
    const Response answer = Post("/configuration", "eventMetadata,2.7,OK,SW-4.1\n");
    if (answer.status != 200 || !answer.body.empty()) {
      return ::testing::AssertionFailure() << answer.status_line << " " << answer.body << "\n" << Stdout();
    }
    return ::testing::AssertionSuccess();
  }

  void SetUp() override {
    WriteMasterData("eventMetadataConfig_kvor_qel_5_car", "xml",
                    "<EventMetadata MajorVersion=\"2\" MinorVersion=\"7\"/>");
  }
};

// Checks the envelope of an AMQP message of the service: sections, subject, times, application properties.
void ExpectEnvelope(const json& message, std::string_view address, std::int64_t sequence,
                    std::int64_t since) {
  // No header section: the AMQP defaults apply (not durable, priority 4, no time to live).
  EXPECT_EQ(message["sections"], json::array({"properties", "application-properties", "amqp-value"}))
      << message.dump();
  EXPECT_FALSE(message.contains("header")) << message.dump();
  const json& properties = message["properties"];
  EXPECT_EQ(properties.size(), 3u) << properties.dump();
  EXPECT_EQ(Plain(properties["subject"]), Str(address));
  EXPECT_EQ(properties["creation-time"]["type"], "timestamp");
  EXPECT_EQ(properties["absolute-expiry-time"]["type"], "timestamp");
  EXPECT_TRUE(IsCurrent(CreationTime(message), since)) << properties.dump();
  EXPECT_EQ(ExpiryTime(message) - CreationTime(message), 600000);
  EXPECT_EQ(ApplicationProperties(message), EnvelopeProperties(sequence));
}

TEST_F(RoadOfAnEventTest, EventReachesTheGatewayAndShoreWithTheDiagboxVersions) {
  ASSERT_TRUE(StartService({}));
  ASSERT_TRUE(ReportVersions());

  const std::int64_t since = NowMillis();
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Open());
  ASSERT_TRUE(stream.Send("E1,1700000000000,,52.1,5.1,x,80.5,1\n\n"));

  auto documents = WaitForGateway(kEventsPath, 1);
  ASSERT_EQ(documents.size(), 1u) << Stdout();
  EXPECT_EQ(documents[0].method, "PUT");
  EXPECT_EQ(documents[0].content_type, std::optional<std::string>("application/json"));
  EXPECT_EQ(MaskCurrentTimes(documents[0].body, since),
            R"({"header":{"messageType":"TrainSystemsMonitoringDataConditionMonitoringEvents",)"
            R"("rollingStockNumber":"1234","messageCreation":"<now>","sequenceNumber":1},)"
            R"("trainSystemsMonitoringDataConditionMonitoringEvents":{"device":{"deviceName":"veltrano",)"
            R"("softwareConfiguration":"2.7","hardwareRevision":"SW-4.1"},"category":"X",)"
            R"("datetimeStart":"2023-11-14T22:13:20.000Z","eventCode":"E1","gpsPosition":)"
            R"({"datetimeUTC":"<now>","longitude":5.1,"latitude":52.1}}})");

  json messages = WaitForAmqp(kEventsAddress, 1);
  ASSERT_EQ(messages.size(), 1u) << Stdout();
  ExpectEnvelope(messages[0], kEventsAddress, 1, since);
  json root = RootMap(messages[0]);
  EXPECT_TRUE(IsCurrentLocalText(root["created"], since)) << root.dump();
  root["created"] = "<now>";
  EXPECT_EQ(root, (json{{"code", Str("E1")},
                        {"reported_by", Str("veltrano")},
                        {"created", "<now>"},
                        {"opened", Str("2023-11-14T22:13:20Z")},
                        {"gnss",
                         {{"latitude", Float(52.1f)},
                          {"longitude", Float(5.1f)},
                          {"measured", Str("2023-11-14T22:13:20Z")}}}}));

  // The next event: both channels carry sequence number 2; a close time and no position.
  ASSERT_TRUE(stream.Send("E2,1700000001000,1700000002000,,,x,,2\n\n"));
  documents = WaitForGateway(kEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(MaskCurrentTimes(documents[1].body, since),
            R"({"header":{"messageType":"TrainSystemsMonitoringDataConditionMonitoringEvents",)"
            R"("rollingStockNumber":"1234","messageCreation":"<now>","sequenceNumber":2},)"
            R"("trainSystemsMonitoringDataConditionMonitoringEvents":{"device":{"deviceName":"veltrano",)"
            R"("softwareConfiguration":"2.7","hardwareRevision":"SW-4.1"},"category":"X",)"
            R"("datetimeStart":"2023-11-14T22:13:21.000Z","datetimeEnd":"2023-11-14T22:13:22.000Z",)"
            R"("eventCode":"E2"}})");
  messages = WaitForAmqp(kEventsAddress, 2);
  ASSERT_EQ(messages.size(), 2u);
  ExpectEnvelope(messages[1], kEventsAddress, 2, since);
  root = RootMap(messages[1]);
  root.erase("created");
  EXPECT_EQ(root, (json{{"code", Str("E2")},
                        {"reported_by", Str("veltrano")},
                        {"opened", Str("2023-11-14T22:13:21Z")},
                        {"closed", Str("2023-11-14T22:13:22Z")}}));

  EXPECT_EQ(stream.Finish(), 200);

  // One link for the events address, a topic.
  const json links = peer_.Links();
  ASSERT_EQ(links.size(), 1u) << links.dump();
  EXPECT_EQ(links[0]["address"], kEventsAddress);
  EXPECT_NE(links[0]["source_capabilities"].dump().find(R"("type":"symbol","value":"topic")"),
            std::string::npos)
      << links.dump();

  // What chain monitoring counted: received and sent, both in sequence, and the timed gateway exchanges.
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "events_received_ok", 2));
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "events_sent_ok", 2));
  EXPECT_TRUE(PollUntil([&] {
    std::ifstream file(Spool() / "qel_kvor.txt");
    const std::string contents((std::istreambuf_iterator<char>(file)), {});
    return contents.find(
               "qel_kvor multi,rate:/m "
               "ToZANT_VX_v2_trainsystemsmonitoringdataconditionmonitoringevents_2xx,Count ") !=
           std::string::npos;
  }));
  EXPECT_EQ(Rate("FromRS_Diagbox", "events_sequence_nok"), std::nullopt);
  EXPECT_EQ(Rate("ToZANT_AMQP", "events_sent_nok"), std::nullopt);
  EXPECT_TRUE(StopService());
}

// Events that one channel cannot carry: the other still does, and the sequence number advances because
// one channel took the event. Until the Diagbox reports versions, the device says "unknown".
TEST_F(RoadOfAnEventTest, EventEdgeCasesOnBothChannels) {
  ASSERT_TRUE(StartService({}));
  const std::int64_t since = NowMillis();
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Open());
  ASSERT_TRUE(
      stream.Send("E3,,,,,x,,3\n\n"             // neither time: the gateway document cannot be built
                  "E4,,,52.1,5.1,x,,4\n\n"      // neither time, a position: measured now
                  ",1700000000000,,,,x,,5\n\n"  // no identifier: the gateway document fails
                  "E6,1700000005000,1700000001000,52.1,5.1,x,,6\n\n"  // closed before it opened
                  "E7,1700000000000,,52.1,,x,,7\n"));  // a latitude without a longitude: no position
  EXPECT_EQ(stream.Finish(), 200);

  const json messages = WaitForAmqp(kEventsAddress, 5);
  ASSERT_EQ(messages.size(), 5u) << Stdout();
  std::vector<json> roots;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(Sequence(messages[i]), static_cast<std::int64_t>(i + 1));
    json root = RootMap(messages[i]);
    EXPECT_TRUE(IsCurrentLocalText(root["created"], since)) << root.dump();
    root.erase("created");
    roots.push_back(root);
  }
  EXPECT_EQ(roots[0], (json{{"code", Str("E3")}, {"reported_by", Str("veltrano")}}));
  ASSERT_TRUE(roots[1].contains("gnss"));
  EXPECT_TRUE(IsCurrentLocalText(roots[1]["gnss"]["measured"], since)) << roots[1].dump();
  roots[1]["gnss"].erase("measured");
  EXPECT_EQ(roots[1], (json{{"code", Str("E4")},
                            {"reported_by", Str("veltrano")},
                            {"gnss", {{"latitude", Float(52.1f)}, {"longitude", Float(5.1f)}}}}));
  EXPECT_EQ(
      roots[2],
      (json{{"code", Str("")}, {"reported_by", Str("veltrano")}, {"opened", Str("2023-11-14T22:13:20Z")}}));
  EXPECT_EQ(roots[3], (json{{"code", Str("E6")},
                            {"reported_by", Str("veltrano")},
                            {"opened", Str("2023-11-14T22:13:25Z")},
                            {"closed", Str("2023-11-14T22:13:21Z")},
                            {"gnss",
                             {{"latitude", Float(52.1f)},
                              {"longitude", Float(5.1f)},
                              {"measured", Str("2023-11-14T22:13:25Z")}}}}));
  EXPECT_EQ(
      roots[4],
      (json{{"code", Str("E7")}, {"reported_by", Str("veltrano")}, {"opened", Str("2023-11-14T22:13:20Z")}}));

  // The gateway gets E6 (position stamped with its close time) and E7, with the numbers AMQP used.
  const auto documents = WaitForGateway(kEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u) << Stdout();
  EXPECT_EQ(MaskCurrentTimes(documents[0].body, since),
            R"({"header":{"messageType":"TrainSystemsMonitoringDataConditionMonitoringEvents",)"
            R"("rollingStockNumber":"1234","messageCreation":"<now>","sequenceNumber":4},)"
            R"("trainSystemsMonitoringDataConditionMonitoringEvents":{"device":{"deviceName":"veltrano",)"
            R"("softwareConfiguration":"unknown","hardwareRevision":"unknown"},"category":"X",)"
            R"("datetimeStart":"2023-11-14T22:13:25.000Z","datetimeEnd":"2023-11-14T22:13:21.000Z",)"
            R"("eventCode":"E6","gpsPosition":{"datetimeUTC":"2023-11-14T22:13:21.000Z","longitude":5.1,)"
            R"("latitude":52.1}}})");
  EXPECT_EQ(MaskCurrentTimes(documents[1].body, since),
            R"({"header":{"messageType":"TrainSystemsMonitoringDataConditionMonitoringEvents",)"
            R"("rollingStockNumber":"1234","messageCreation":"<now>","sequenceNumber":5},)"
            R"("trainSystemsMonitoringDataConditionMonitoringEvents":{"device":{"deviceName":"veltrano",)"
            R"("softwareConfiguration":"unknown","hardwareRevision":"unknown"},"category":"X",)"
            R"("datetimeStart":"2023-11-14T22:13:20.000Z","eventCode":"E7"}})");
  EXPECT_EQ(LogCount("failed to build TrainSystemsMonitoringDataConditionMonitoringEvents message"), 3u)
      << Stdout();
  EXPECT_EQ(LogCount("msg=\"No event StartTime or CloseTime present, using now for position timestamp.\""),
            1u);
  EXPECT_TRUE(StopService());
}

// A peer that rejects every message: events still reach the gateway with 1, 2, ...; an event that neither
// channel takes does not use up a number.
TEST_F(RoadOfAnEventTest, RejectedMessagesAndEventsNoChannelTakes) {
  ASSERT_TRUE(StartService({}));
  ASSERT_TRUE(peer_.SetOutcome("reject"));
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Open());
  ASSERT_TRUE(stream.Send("E1,,,,,x,,1\n\nE2,1700000000000,,,,x,,2\n\nE3,1700000000000,,,,x,,3\n\n"));

  const json messages = WaitForAmqp(kEventsAddress, 3);
  ASSERT_EQ(messages.size(), 3u) << Stdout();
  // E1 went nowhere (no gateway document, rejected ashore), so E2 is sent with number 1 again.
  EXPECT_EQ(Sequence(messages[0]), 1);
  EXPECT_EQ(Sequence(messages[1]), 1);
  EXPECT_EQ(Sequence(messages[2]), 2);
  const auto documents = WaitForGateway(kEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_NE(documents[0].body.find(R"("sequenceNumber":1})"), std::string::npos) << documents[0].body;
  EXPECT_NE(documents[1].body.find(R"("sequenceNumber":2})"), std::string::npos) << documents[1].body;
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "events_sent_nok", 3));
  EXPECT_EQ(Rate("ToZANT_AMQP", "events_sent_ok"), std::nullopt);
  EXPECT_EQ(LogCount("level=error msg=\"Failed to send message to AMQP queue\""), 3u) << Stdout();
  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
