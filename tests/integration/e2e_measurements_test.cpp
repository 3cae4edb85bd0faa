// The periodic measurement state and the event contexts, end to end with a short interval: the gate of the
// variable stream (no stream yet, active, ended normally and with an error, reopened), the gateway's
// measurements documents (data texts in enumeration order, sets ordered by time) and the AMQP messages
// with their typed values and their expiry taken from the set's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace qel::testing::e2e {
namespace {

constexpr std::string_view kGateClosed =
    "msg=\"Not sending measurements: event stream is closed or final message after stream close has been "
    "sent\"";

// The AMQP measurement file: one field per variable of the master-data enumeration, typed.
ServiceSetup MeasurementSetup() {
  ServiceSetup setup;
  setup.measurements = "200ms";
  setup.log_level = "trace";
  setup.enumerations = {
      {"measurements.yml", "measurements",
       EnumerationYaml("kvor_measurements",
                       "  - name: MPU_CDateTimeSec\n    type: ulong\n  - name: A\n    type: int\n"
                       "  - name: B\n    type: string\n  - name: C\n    type: float\n")},
      DefaultCounterFile(),
  };
  return setup;
}

// The current state after the values of kStateLines, as the AMQP file types it.
json StateValues() { return json::array({Ulong(1700000000), Typed("int", 7), Null(), Float(2.5f)}); }
constexpr std::string_view kStateLines =
    "MPU_CDateTimeSec,1700000000,1700000000000\nA,7,1700000000000\nC,2.5,1700000000000\n";

// The measurements document of the gateway holding one current state, its times masked.
std::string StateDocument(std::int64_t sequence, std::string_view data, std::string_view set_type) {
  return R"({"header":{"messageType":"TrainSystemsMonitoringDataMeasurements","rollingStockNumber":"1234",)"
         R"("messageCreation":"<now>","sequenceNumber":)" +
         std::to_string(sequence) +
         R"(},"trainSystemsMonitoringDataMeasurements":[{"device":{"deviceName":"veltrano",)"
         R"("softwareConfiguration":"unknown","hardwareRevision":"unknown"},"measurementDatetime":"<now>",)"
         R"("data":")" +
         std::string(data) + R"(","measurementSetType":")" + std::string(set_type) + R"("}]})";
}

std::int64_t DocumentSequence(const ReceivedRequest& request) {
  return json::parse(request.body)["header"]["sequenceNumber"].get<std::int64_t>();
}

class MeasurementsTest : public EndToEndTest {
 protected:
  void SetUp() override {
    WriteMasterData("measurement_data_enumeration_file_v1.2", "yaml", "- MPU_CDateTimeSec\n- A\n- B\n- C\n");
  }

  // The AMQP measurement message with sequence number `sequence`, or null.
  json AmqpMessageNumbered(std::int64_t sequence) {
    for (const json& message : AmqpMessages(kMeasurementsAddress)) {
      if (Sequence(message) == sequence) return message;
    }
    return nullptr;
  }

  // Waits until the gate has refused `more` further cycles, and expects that nothing was sent meanwhile.
  void ExpectGateStaysClosed(std::size_t more) {
    const std::size_t documents = GatewayRequests(kMeasurementsPath).size();
    const std::size_t messages = AmqpMessages(kMeasurementsAddress).size();
    ASSERT_TRUE(WaitForLog(kGateClosed, LogCount(kGateClosed) + more)) << Stdout();
    EXPECT_EQ(GatewayRequests(kMeasurementsPath).size(), documents);
    EXPECT_EQ(AmqpMessages(kMeasurementsAddress).size(), messages);
  }
};

TEST_F(MeasurementsTest, TheVariableStreamGatesTheMeasurementState) {
  ASSERT_TRUE(StartService(MeasurementSetup()));

  // No stream yet and nothing stored: every cycle fails on both channels, nothing is sent.
  ASSERT_TRUE(
      WaitForLog("level=debug msg=\"Failed to send initial measurements via AMQP\" error=\"cannot send "
                 "empty measurement set\"",
                 2))
      << Stdout();
  EXPECT_NE(
      Stdout().find("level=debug msg=\"Failed to send initial measurements via REST\" error=\"cannot send "
                    "zero measurement sets\""),
      std::string::npos);
  EXPECT_NE(Stdout().find("level=debug msg=\"No valid conditions to send measurements via AMQP\""),
            std::string::npos);
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "measurements_sent_nok", 2));
  EXPECT_TRUE(GatewayRequests(kMeasurementsPath).empty());
  EXPECT_TRUE(AmqpMessages(kMeasurementsAddress).empty());

  // An active stream: every cycle sends the state on both channels, numbered from 1.
  const std::int64_t since = NowMillis();
  auto stream = std::make_unique<DiagboxStream>(port_, "/variables/stream");
  ASSERT_TRUE(stream->Send(kStateLines));
  ASSERT_TRUE(WaitForRate("FromRS_Diagbox", "variables_received_ok", 3));
  const std::size_t stored = GatewayRequests(kMeasurementsPath).size();
  auto documents = WaitForGateway(kMeasurementsPath, stored + 2);
  ASSERT_GE(documents.size(), stored + 2) << Stdout();
  for (std::size_t i = 0; i < documents.size(); ++i)
    EXPECT_EQ(DocumentSequence(documents[i]), static_cast<std::int64_t>(i + 1));
  // A cycle after every value was stored: the data text in enumeration order, B empty.
  const ReceivedRequest& full = documents[stored + 1];
  EXPECT_EQ(MaskCurrentTimes(full.body, since),
            StateDocument(stored + 2, "1700000000,7,,2.5", "measurement_data_enumeration_file_v1.2"));
  ASSERT_TRUE(PollUntil([&] { return !AmqpMessageNumbered(stored + 2).is_null(); }));
  const json message = AmqpMessageNumbered(stored + 2);
  EXPECT_EQ(ApplicationProperties(message), EnvelopeProperties(stored + 2));
  EXPECT_EQ(Plain(message["properties"]["subject"]), Str(kMeasurementsAddress));
  json root = RootMap(message);
  EXPECT_TRUE(IsCurrentLocalText(root["created"], since)) << root.dump();
  // The creation time is the time of the set; the message expires ten minutes after it.
  EXPECT_EQ(ParseRfc3339(root["created"].value("string", "")), CreationTime(message) / 1000 * 1000);
  EXPECT_EQ(ExpiryTime(message) - CreationTime(message), 600000);
  root.erase("created");
  EXPECT_EQ(root, (json{{"enumeration", Str("kvor_measurements")}, {"measurements", StateValues()}}));

  // The stream ends normally: one more message, then nothing until a stream opens again.
  ASSERT_EQ(LogCount(kGateClosed), 0u);
  EXPECT_EQ(stream->Finish(), 200);
  ASSERT_TRUE(WaitForLog(kGateClosed)) << Stdout();
  {
    const std::string out = Stdout();
    const auto ended = out.find("msg=\"Variable stream terminated gracefully\"");
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(out.find("msg=\"Sent measurements via REST:", ended), out.find(kGateClosed, ended));
  }
  ExpectGateStaysClosed(2);
  std::int64_t last = DocumentSequence(GatewayRequests(kMeasurementsPath).back());

  // A new stream: sending resumes with the next number and the values stored before.
  stream = std::make_unique<DiagboxStream>(port_, "/variables/stream");
  ASSERT_TRUE(stream->Open());
  documents = WaitForGateway(kMeasurementsPath, GatewayRequests(kMeasurementsPath).size() + 1);
  auto resumed = std::find_if(documents.begin(), documents.end(),
                              [&](const ReceivedRequest& r) { return DocumentSequence(r) == last + 1; });
  ASSERT_NE(resumed, documents.end()) << Stdout();
  EXPECT_EQ(MaskCurrentTimes(resumed->body, since),
            StateDocument(last + 1, "1700000000,7,,2.5", "measurement_data_enumeration_file_v1.2"));

  // The stream ends with an error (a line too long): the same final message, then nothing.
  const std::size_t refused = LogCount(kGateClosed);
  ASSERT_TRUE(stream->Send(std::string(70000, 'x') + "\n"));
  EXPECT_EQ(stream->Answer(), 400);
  EXPECT_TRUE(WaitForLog("msg=\"Variable stream terminated with error\" error=\"line too long\""))
      << Stdout();
  ASSERT_TRUE(WaitForLog(kGateClosed, refused + 1)) << Stdout();
  ExpectGateStaysClosed(2);
  last = DocumentSequence(GatewayRequests(kMeasurementsPath).back());
  const auto sent_ashore = AmqpMessages(kMeasurementsAddress);
  EXPECT_EQ(Sequence(sent_ashore.back()), last);

  // Reopened once more: the numbers go on.
  stream = std::make_unique<DiagboxStream>(port_, "/variables/stream");
  ASSERT_TRUE(stream->Send("A,8,1700000000000\n"));
  ASSERT_TRUE(PollUntil([&] { return !AmqpMessageNumbered(last + 2).is_null(); })) << Stdout();
  EXPECT_EQ(RootMap(AmqpMessageNumbered(last + 2))["measurements"],
            json::array({Ulong(1700000000), Typed("int", 8), Null(), Float(2.5f)}));
  EXPECT_TRUE(StopService());
}

// Before any variable stream the gate lets cycles through until one succeeds: an event context goes
// ashore at once and to the gateway with the next cycle, the initial message; then nothing is sent until a
// variable stream opens.
TEST_F(MeasurementsTest, BeforeAnyStreamOnlyTheInitialMessageGoesOut) {
  ASSERT_TRUE(StartService(MeasurementSetup()));
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000001000,,,,x,,1\nA,1,1700000001000\n\n"));

  const json context = WaitForAmqp(kMeasurementsAddress, 1);
  ASSERT_EQ(context.size(), 1u) << Stdout();
  EXPECT_EQ(Sequence(context[0]), 1);
  EXPECT_EQ(CreationTime(context[0]), 1700000001000);
  const std::int64_t since = NowMillis();
  const auto documents = WaitForGateway(kMeasurementsPath, 1);
  ASSERT_EQ(documents.size(), 1u) << Stdout();
  // The state holds nothing valid yet, so the document carries the context alone.
  EXPECT_EQ(
      MaskCurrentTimes(documents[0].body, since),
      R"({"header":{"messageType":"TrainSystemsMonitoringDataMeasurements","rollingStockNumber":"1234",)"
      R"("messageCreation":"<now>","sequenceNumber":2},"trainSystemsMonitoringDataMeasurements":)"
      R"([{"device":{"deviceName":"veltrano","softwareConfiguration":"unknown","hardwareRevision":)"
      R"("unknown"},"measurementDatetime":"2023-11-14T22:13:21.000Z","data":",1,,",)"
      R"("measurementSetType":"measurement_data_enumeration_file_v1.2"}]})");
  ASSERT_TRUE(WaitForLog(kGateClosed)) << Stdout();

  // A further context is neither sent ashore nor kept for the gateway.
  ASSERT_TRUE(events.Send("E2,1700000002000,,,,x,,2\nA,2,1700000002000\n\n"));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 2).size(), 2u);
  ExpectGateStaysClosed(2);
  EXPECT_EQ(events.Finish(), 200);

  // A variable stream opens the gate: the next message is number 3, the state without the dropped context.
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send(kStateLines));
  ASSERT_EQ(WaitForGateway(kMeasurementsPath, 2).size(), 2u) << Stdout();
  const json resumed = json::parse(GatewayRequests(kMeasurementsPath)[1].body);
  EXPECT_EQ(resumed["header"]["sequenceNumber"], 3);
  ASSERT_EQ(resumed["trainSystemsMonitoringDataMeasurements"].size(), 1u) << resumed.dump();
  EXPECT_FALSE(resumed["trainSystemsMonitoringDataMeasurements"][0]["measurementDatetime"]
                   .get<std::string>()
                   .starts_with("2023-"));
  EXPECT_EQ(variables.Finish(), 200);
  EXPECT_TRUE(StopService());
}

// Event contexts: ashore at once, stamped and expiring with the event's start time; at the gateway with
// the next state, the sets ordered by time.
TEST_F(MeasurementsTest, EventContextsGoAshoreAtOnceAndToTheGatewayWithTheNextState) {
  ServiceSetup setup = MeasurementSetup();
  setup.event_contexts_per_interval = 0;  // no limit
  ASSERT_TRUE(StartService(setup));
  EXPECT_NE(Stdout().find("level=info msg=\"Enabling sending event context measurements\""),
            std::string::npos);
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send(kStateLines));
  ASSERT_TRUE(WaitForRate("FromRS_Diagbox", "variables_received_ok", 3));

  // Six events, latest first, each with a context holding A = its number; the last event also repeats A
  // (the later value wins). A closed event's context lines are ignored.
  std::string lines;
  for (int i = 6; i >= 1; --i) {
    const std::string millis = std::to_string(1700000000000 + i * 1000);
    lines += "E" + std::to_string(i) + "," + millis + ",,,,x,," + std::to_string(7 - i) + "\nA," +
             std::to_string(i) + "," + millis + "\n";
    if (i == 1) lines += "B,x," + millis + "\nA,11," + millis + "\n";
    lines += "\n";
  }
  lines += "E9,1700000000000,1700000009000,,,x,,7\nA,99,1700000000000\n\n";
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send(lines));
  EXPECT_EQ(events.Finish(), 200);

  // Ashore: one message per context, at once, with the event's start time as creation time.
  std::vector<json> contexts;
  ASSERT_TRUE(PollUntil([&] {
    contexts.clear();
    for (const json& message : AmqpMessages(kMeasurementsAddress)) {
      if (CreationTime(message) < UnixMillis(2024, 1, 1, 0, 0, 0)) contexts.push_back(message);
    }
    return contexts.size() >= 6;
  })) << Stdout();
  ASSERT_EQ(contexts.size(), 6u);
  for (std::size_t k = 0; k < contexts.size(); ++k) {
    const int i = 6 - static_cast<int>(k);
    const std::int64_t start = 1700000000000 + i * 1000;
    EXPECT_EQ(CreationTime(contexts[k]), start);
    EXPECT_EQ(ExpiryTime(contexts[k]), start + 600000);  // already in the past
    const json expected_values = i == 1 ? json::array({Null(), Typed("int", 11), Str("x"), Null()})
                                        : json::array({Null(), Typed("int", i), Null(), Null()});
    EXPECT_EQ(RootMap(contexts[k]), (json{{"enumeration", Str("kvor_measurements")},
                                          {"created", Str("2023-11-14T22:13:2" + std::to_string(i) + "Z")},
                                          {"measurements", expected_values}}));
  }
  EXPECT_EQ(LogCount("msg=\"Duplicate measurement found in event context for E1: A\""), 1u) << Stdout();

  // At the gateway: every context once, each document's sets ordered by time, the state last.
  std::map<std::string, std::string> data_by_time;
  std::size_t most_contexts_in_one_document = 0;
  ASSERT_TRUE(PollUntil([&] {
    data_by_time.clear();
    for (const ReceivedRequest& request : GatewayRequests(kMeasurementsPath)) {
      const json sets = json::parse(request.body)["trainSystemsMonitoringDataMeasurements"];
      std::vector<std::string> times;
      std::size_t in_document = 0;
      for (const json& set : sets) {
        times.push_back(set["measurementDatetime"].get<std::string>());
        if (times.back().starts_with("2023-")) {
          data_by_time[times.back()] = set["data"].get<std::string>();
          ++in_document;
        }
      }
      EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << request.body;
      most_contexts_in_one_document = std::max(most_contexts_in_one_document, in_document);
    }
    return data_by_time.size() >= 6;
  })) << Stdout();
  EXPECT_EQ(data_by_time, (std::map<std::string, std::string>{{"2023-11-14T22:13:21.000Z", ",11,x,"},
                                                              {"2023-11-14T22:13:22.000Z", ",2,,"},
                                                              {"2023-11-14T22:13:23.000Z", ",3,,"},
                                                              {"2023-11-14T22:13:24.000Z", ",4,,"},
                                                              {"2023-11-14T22:13:25.000Z", ",5,,"},
                                                              {"2023-11-14T22:13:26.000Z", ",6,,"}}));
  // The contexts arrive within one interval or two, so some document holds several in reverse arrival order.
  EXPECT_GE(most_contexts_in_one_document, 2u);
  EXPECT_TRUE(StopService());
}

// Without the enumeration in master data the documents still go out: empty data texts and a set type
// without version. The AMQP payload depends on the enumeration files only.
TEST_F(MeasurementsTest, WithoutAMeasurementEnumerationInMasterData) {
  std::filesystem::remove_all(MasterData());
  ASSERT_TRUE(StartService(MeasurementSetup()));
  EXPECT_NE(Stdout().find("level=error msg=\"Failed to load enumeration metadata\" error=\"failed to load "
                          "enumeration file: no available files\\nfailed to read enumeration version: no "
                          "available files\"\n"),
            std::string::npos)
      << Stdout();
  const std::int64_t since = NowMillis();
  DiagboxStream stream(port_, "/variables/stream");
  ASSERT_TRUE(stream.Send(kStateLines));
  ASSERT_TRUE(WaitForRate("FromRS_Diagbox", "variables_received_ok", 3));
  const std::size_t stored = GatewayRequests(kMeasurementsPath).size();
  const auto documents = WaitForGateway(kMeasurementsPath, stored + 2);
  ASSERT_GE(documents.size(), stored + 2) << Stdout();
  EXPECT_EQ(MaskCurrentTimes(documents[stored + 1].body, since),
            StateDocument(stored + 2, "", "measurement_data_enumeration_file_v"));
  ASSERT_TRUE(PollUntil([&] { return !AmqpMessageNumbered(stored + 2).is_null(); }));
  EXPECT_EQ(RootMap(AmqpMessageNumbered(stored + 2))["measurements"], StateValues());
  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_TRUE(StopService());
}

// Without enumeration files for measurements the loader hands out none of either kind: the AMQP side of
// each cycle then sends nothing and counts as done, so the numbers still advance with every cycle.
TEST_F(MeasurementsTest, WithoutMeasurementEnumerationFiles) {
  ServiceSetup setup = MeasurementSetup();
  setup.enumerations = {DefaultCounterFile()};
  ASSERT_TRUE(StartService(setup));
  EXPECT_NE(Stdout().find("level=error msg=\"Failed to load enumeration files for AMQP\" error=\"failed to "
                          "parse enumeration files for measurements: no valid enumeration files of type "
                          "measurements were found\""),
            std::string::npos)
      << Stdout();
  DiagboxStream stream(port_, "/variables/stream");
  ASSERT_TRUE(stream.Send(kStateLines));
  const auto documents = WaitForGateway(kMeasurementsPath, 3);
  ASSERT_GE(documents.size(), 3u) << Stdout();
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(DocumentSequence(documents[i]), static_cast<std::int64_t>(i + 1));
  }
  EXPECT_TRUE(WaitForRate("ToZANT_AMQP", "measurements_sent_ok", 3));
  EXPECT_TRUE(AmqpMessages(kMeasurementsAddress).empty());
  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_TRUE(StopService());
}

// Bit fields are packed from the stored values of their sub-fields, whether or not the master-data
// enumeration lists them: in the periodic state (every sub-field stored) and in an event context, whose
// set holds only its own values (one antivalent missing: that whole field is null).
TEST_F(MeasurementsTest, BitFieldsArePackedFromTheSubFieldsOfTheSet) {
  ServiceSetup setup = MeasurementSetup();
  setup.enumerations = {
      {"measurements.yml", "measurements",
       EnumerationYaml("kvor_measurements",
                       "  - name: MPU_CDateTimeSec\n    type: ulong\n"
                       "  - type: booleans\n    fields:\n"
                       "      - name: DoorL\n        type: boolean\n"
                       "      - name: DoorR\n        type: boolean\n"
                       "  - type: antivalents\n    fields:\n"
                       "      - name: P\n        type: antivalent\n"
                       "      - name: Q\n        type: antivalent\n")},
      DefaultCounterFile(),
  };
  ASSERT_TRUE(StartService(setup));
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send(
      "MPU_CDateTimeSec,1700000000,1700000000000\nDoorL,1,1700000000000\nDoorR,false,1700000000000\n"
      "P,2,1700000000000\nQ,t,1700000000000\n"));
  ASSERT_TRUE(WaitForRate("FromRS_Diagbox", "variables_received_ok", 5));
  const json state = json::array({Ulong(1700000000), Typed("ubyte", 1), Typed("ubyte", 2 + (1 << 2))});
  ASSERT_TRUE(PollUntil([&] {
    for (const json& message : AmqpMessages(kMeasurementsAddress)) {
      if (RootMap(message)["measurements"] == state) return true;
    }
    return false;
  })) << Stdout();

  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(
      events.Send("E1,1700000001000,,,,x,,1\nDoorL,T,1700000001000\nDoorR,1,1700000001000\n"
                  "P,3,1700000001000\n\n"));
  std::vector<json> contexts;
  ASSERT_TRUE(PollUntil([&] {
    contexts.clear();
    for (const json& message : AmqpMessages(kMeasurementsAddress)) {
      if (CreationTime(message) == 1700000001000) contexts.push_back(message);
    }
    return !contexts.empty();
  })) << Stdout();
  EXPECT_EQ(RootMap(contexts[0])["measurements"], json::array({Null(), Typed("ubyte", 3), Null()}));
  EXPECT_EQ(events.Finish(), 200);
  EXPECT_EQ(variables.Finish(), 200);
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
