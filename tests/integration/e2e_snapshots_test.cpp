// Counter and open-event snapshots from the Diagbox to the gateway and ashore: exact documents, exact AMQP
// types, the sequence numbers of both outputs, and snapshots that one output or both cannot carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

// Two counter files that type the same snapshot differently, and the measurement file the loader needs.
ServiceSetup TwoCounterFiles() {
  ServiceSetup setup;
  setup.enumerations = {
      DefaultMeasurementFile(),
      {"counters_a.yml", "counters",
       EnumerationYaml("kvor_counters_a", "  - name: a\n    type: uint\n  - name: b\n    type: float\n")},
      {"counters_b.yml", "counters",
       EnumerationYaml("kvor_counters_b",
                       "  - name: b\n    type: string\n  - name: zz\n    type: uint\n"
                       "  - name: a\n    type: enum\n")},
  };
  return setup;
}

// The counters document of the gateway, its times masked, with the given counters member.
std::string CountersDocument(int sequence, std::string_view counters, std::string_view software_configuration,
                             std::string_view hardware_revision) {
  return R"({"header":{"messageType":"TrainSystemsMonitoringDataPerformanceCounters",)"
         R"("rollingStockNumber":"1234","messageCreation":"<now>","sequenceNumber":)" +
         std::to_string(sequence) +
         R"(},"trainSystemsMonitoringDataPerformanceCounters":{"device":{"deviceName":"veltrano",)"
         R"("softwareConfiguration":")" +
         std::string(software_configuration) + R"(","hardwareRevision":")" + std::string(hardware_revision) +
         R"("},"measurementTime":"<now>","counters":)" + std::string(counters) + "}}";
}

// The open-events document of the gateway, its times masked, with the given active events.
std::string OpenEventsDocument(int sequence, std::string_view active_events) {
  return R"({"header":{"messageType":"TrainSystemsMonitoringDataOpenEvents","rollingStockNumber":"1234",)"
         R"("messageCreation":"<now>","sequenceNumber":)" +
         std::to_string(sequence) +
         R"(},"trainSystemsMonitoringDataOpenEvents":{"device":{"deviceName":"veltrano",)"
         R"("softwareConfiguration":"","measurementTime":"<now>","activeEvents":)" +
         std::string(active_events) + "}}}";
}

class SnapshotsTest : public EndToEndTest {
 protected:
  // Checks the times of an AMQP snapshot message: "created" is the creation time in the service's zone,
  // and the message expires ten minutes after it.
  static void ExpectTimes(const json& message, std::int64_t since) {
    const json root = RootMap(message);
    EXPECT_TRUE(IsCurrentLocalText(root["created"], since)) << root.dump();
    const auto created = ParseRfc3339(root["created"].value("string", ""));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, CreationTime(message) / 1000 * 1000);
    EXPECT_EQ(ExpiryTime(message) - CreationTime(message), 600000);
    EXPECT_EQ(Plain(message["properties"]["subject"]), Str(message["address"].get<std::string>()));
  }

  // The root map without its "created" entry.
  static json RootWithoutCreated(const json& message) {
    json root = RootMap(message);
    root.erase("created");
    return root;
  }
};

TEST_F(SnapshotsTest, CounterSnapshotGoesToTheGatewayAndOnceAshorePerCounterFile) {
  WriteMasterData("httpClientInterfaceConfig_kvor_qel_5_car", "xml",
                  "<HttpClientInterface MajorVersion=\"1\" MinorVersion=\"4\"/>");
  ASSERT_TRUE(StartService(TwoCounterFiles()));
  // The Diagbox has 1.3, master data 1.4: the file is the answer; the Diagbox's version is remembered.
  const Response configuration = Post("/configuration", "httpClientInterface,1.3,OK,SW-9\n");
  EXPECT_EQ(configuration.status, 200);
  EXPECT_EQ(configuration.body, "<HttpClientInterface MajorVersion=\"1\" MinorVersion=\"4\"/>");

  const std::int64_t since = NowMillis();
  const Response answer = Post("/counters/snapshot", "a,1,x\nb,2.5,y\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");

  auto documents = WaitForGateway(kCountersPath, 1);
  ASSERT_EQ(documents.size(), 1u) << Stdout();
  // The snapshot is a map: its counters come in either order.
  const std::string masked = MaskCurrentTimes(documents[0].body, since);
  EXPECT_TRUE(
      masked == CountersDocument(
                    1, R"([{"counterName":"a","counterValue":1},{"counterName":"b","counterValue":2.5}])",
                    "1.3", "SW-9") ||
      masked == CountersDocument(
                    1, R"([{"counterName":"b","counterValue":2.5},{"counterName":"a","counterValue":1}])",
                    "1.3", "SW-9"))
      << masked;

  json messages = WaitForAmqp(kCountersAddress, 2);
  ASSERT_EQ(messages.size(), 2u) << Stdout();
  for (const json& message : messages) {
    ExpectTimes(message, since);
    EXPECT_EQ(ApplicationProperties(message), EnvelopeProperties(1));
  }
  EXPECT_EQ(RootWithoutCreated(messages[0]),
            (json{{"enumeration", Str("kvor_counters_a")},
                  {"counters", json::array({Typed("uint", 1), Float(2.5f)})}}));
  EXPECT_EQ(RootWithoutCreated(messages[1]),
            (json{{"enumeration", Str("kvor_counters_b")},
                  {"counters", json::array({Str("2.5"), Null(), Ulong(1)})}}));

  // A malformed snapshot is refused whole and uses no number; the next one is number 2.
  const Response malformed = Post("/counters/snapshot", "a,3,x\nb,1\n");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body, R"({"error":"[ERROR] error while processing counters"})");
  EXPECT_EQ(Post("/counters/snapshot", "a,3,x\n\nb,4,y\n").status, 400);
  EXPECT_EQ(Post("/counters/snapshot", "a,3,x\n").status, 200);
  documents = WaitForGateway(kCountersPath, 2);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(MaskCurrentTimes(documents[1].body, since),
            CountersDocument(2, R"([{"counterName":"a","counterValue":3}])", "1.3", "SW-9"));
  messages = WaitForAmqp(kCountersAddress, 4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(ApplicationProperties(messages[2]), EnvelopeProperties(2));
  EXPECT_EQ(ApplicationProperties(messages[3]), EnvelopeProperties(2));
  EXPECT_EQ(RootMap(messages[2])["counters"], json::array({Typed("uint", 3), Null()}));
  EXPECT_EQ(RootMap(messages[3])["counters"], json::array({Null(), Null(), Ulong(3)}));

  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "counters_received_ok", 5));
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "counters_received_nok", 2));
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "counters_sent_ok", 4));
  EXPECT_EQ(GatewayRequests(kCountersPath).size(), 2u);
  EXPECT_TRUE(StopService());
}

// Without counter files the AMQP output sends nothing and counts as done, so the number advances even
// when the gateway output fails; a NaN reaches the gateway client, which cannot write it and drops it.
TEST_F(SnapshotsTest, CounterSnapshotsWithoutCounterFiles) {
  ServiceSetup setup;
  setup.enumerations = {DefaultMeasurementFile()};
  ASSERT_TRUE(StartService(setup));
  EXPECT_NE(Stdout().find("level=error msg=\"Failed to load enumeration files for AMQP\" error=\"failed to "
                          "parse enumeration files for counters: no valid enumeration files of type counters "
                          "were found\""),
            std::string::npos)
      << Stdout();

  const std::int64_t since = NowMillis();
  EXPECT_EQ(Post("/counters/snapshot", "a,x,y\n").status, 200);  // not a number: no gateway document
  EXPECT_TRUE(WaitForLog("msg=\"Failed to send counters over rest\" error=\"failed to convert to float\""));
  EXPECT_EQ(Post("/counters/snapshot", "a,NaN,z\n").status, 200);  // queued, but not writable as JSON
  EXPECT_EQ(Post("/counters/snapshot", "a,1,z\n").status, 200);
  const auto documents = WaitForGateway(kCountersPath, 1);
  ASSERT_EQ(documents.size(), 1u) << Stdout();
  EXPECT_EQ(MaskCurrentTimes(documents[0].body, since),
            CountersDocument(3, R"([{"counterName":"a","counterValue":1}])", "unknown", "unknown"));
  EXPECT_EQ(LogCount("level=error msg=\"Cannot marshal message content\""), 1u) << Stdout();

  // The connection ashore still carries events.
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Send("E1,1700000000000,,,,x,,1\n\n"));
  EXPECT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u);
  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_EQ(AmqpMessages(kCountersAddress).size(), 0u);
  EXPECT_TRUE(StopService());
}

TEST_F(SnapshotsTest, OpenEventSnapshotsGoToTheGatewayAndShore) {
  ASSERT_TRUE(StartService({}));
  // An event first: events and open-event snapshots share the link of the events address.
  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Send("E0,1700000000000,,,,x,,1\n\n"));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u);
  EXPECT_EQ(stream.Finish(), 200);

  const std::int64_t since = NowMillis();
  const Response answer = Post("/events/snapshot", "E7,1700000000000,,,,,,\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  auto documents = WaitForGateway(kOpenEventsPath, 1);
  ASSERT_EQ(documents.size(), 1u) << Stdout();
  EXPECT_EQ(MaskCurrentTimes(documents[0].body, since),
            OpenEventsDocument(1, R"([{"eventCode":"E7","datetimeStart":"2023-11-14T22:13:20.000Z"}])"));
  json messages = WaitForAmqp(kEventsAddress, 2);
  ASSERT_EQ(messages.size(), 2u) << Stdout();
  ExpectTimes(messages[1], since);
  EXPECT_EQ(ApplicationProperties(messages[1]), EnvelopeProperties(1));
  // The opening time is written in the service's zone.
  EXPECT_EQ(
      RootWithoutCreated(messages[1]),
      (json{{"reported_by", Str("veltrano")},
            {"events", json::array({{{"code", Str("E7")}, {"opened", Str("2023-11-14T23:13:20+01:00")}}})}}));

  // A repeated identifier: twice at the gateway, once ashore with its last opening time. A line without a
  // start time opens at the time it was read. Blank lines are skipped.
  EXPECT_EQ(Post("/events/snapshot", "E1,1700000000000,,,,,,\n\nE1,1700000060000,,,,,,\nE2,,,,,,,\n").status,
            200);
  documents = WaitForGateway(kOpenEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(MaskCurrentTimes(documents[1].body, since),
            OpenEventsDocument(2, R"([{"eventCode":"E1","datetimeStart":"2023-11-14T22:13:20.000Z"},)"
                                  R"({"eventCode":"E1","datetimeStart":"2023-11-14T22:14:20.000Z"},)"
                                  R"({"eventCode":"E2","datetimeStart":"<now>"}])"));
  messages = WaitForAmqp(kEventsAddress, 3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(ApplicationProperties(messages[2]), EnvelopeProperties(2));
  json events = RootMap(messages[2])["events"];
  ASSERT_EQ(events.size(), 2u) << events.dump();
  std::sort(events.begin(), events.end(), [](const json& a, const json& b) { return a["code"] < b["code"]; });
  EXPECT_EQ(events[0], (json{{"code", Str("E1")}, {"opened", Str("2023-11-14T23:14:20+01:00")}}));
  EXPECT_EQ(events[1]["code"], Str("E2"));
  EXPECT_TRUE(IsCurrentLocalText(events[1]["opened"], since)) << events.dump();

  // No identifier: the gateway document cannot be built, the message ashore carries the empty code, and
  // the number advances because that output succeeded.
  EXPECT_EQ(Post("/events/snapshot", ",1700000000000,,,,,,\n").status, 200);
  messages = WaitForAmqp(kEventsAddress, 4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(ApplicationProperties(messages[3]), EnvelopeProperties(3));
  EXPECT_EQ(RootMap(messages[3])["events"],
            json::array({{{"code", Str("")}, {"opened", Str("2023-11-14T23:13:20+01:00")}}}));
  EXPECT_TRUE(WaitForLog("msg=\"Failed to send openevents message over REST\""));

  // Malformed snapshots are refused whole; nothing is forwarded.
  for (const std::string body : {"E8,1700000000000,,,,,,\nE7,,\n", "E7,abc,,,,,,\n"}) {
    const Response refused = Post("/events/snapshot", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"[ERROR] error while processing openEvents"})");
  }
  // An empty snapshot is answered and forwards nothing.
  EXPECT_EQ(Post("/events/snapshot", "\n\n").status, 200);

  EXPECT_EQ(Post("/events/snapshot", "E9,1700000000000,,,,,,\n").status, 200);
  documents = WaitForGateway(kOpenEventsPath, 3);
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(MaskCurrentTimes(documents[2].body, since),
            OpenEventsDocument(4, R"([{"eventCode":"E9","datetimeStart":"2023-11-14T22:13:20.000Z"}])"));
  messages = WaitForAmqp(kEventsAddress, 5);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(ApplicationProperties(messages[4]), EnvelopeProperties(4));

  const json links = peer_.Links();
  ASSERT_TRUE(links.is_array());
  EXPECT_EQ(std::count_if(links.begin(), links.end(),
                          [](const json& link) { return link["address"] == kEventsAddress; }),
            1)
      << links.dump();
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "openevents_sent_ok", 4));
  EXPECT_TRUE(WaitForRate("FromRS_Diagbox", "openevents_received_nok", 2));
  EXPECT_EQ(GatewayRequests(kOpenEventsPath).size(), 3u);
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
