// The service against a real broker: a private RabbitMQ node with its AMQP 1.0 plugin, and the messages
// read back from its queues by an independent consumer (Qpid Proton's Python binding) with their AMQP
// types. The service sends to "/queue/<name>" targets, which the node declares when a link attaches.
//
// Each test boots a node (several seconds), so each test covers a lot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_fixture.hpp"
#include "testing/rabbitmq_node.hpp"

namespace qel::testing::e2e {
namespace {

constexpr std::string_view kQueueTemplate = "/queue/qel_{rolling_stock_number}_{kind}";
const std::string kEventsQueue = "qel_1234_events";
const std::string kCountersQueue = "qel_1234_counters";
const std::string kMeasurementsQueue = "qel_1234_measurements";

std::string EventLine(int n) {
  return "E" + std::to_string(n) + ",1700000000000,,,,x,," + std::to_string(n) + "\n\n";
}

class RabbitMqTest : public EndToEndTest {
 protected:
  ServiceSetup BrokerSetup(std::string url) const {
    ServiceSetup setup;
    setup.amqp_url = std::move(url);
    setup.address_template = kQueueTemplate;
    return setup;
  }

  // Takes `queues` from the node; fails the test, with the service's log, when they do not all come.
  std::vector<json> Consume(const std::vector<std::pair<std::string, int>>& queues,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20),
                            std::chrono::milliseconds linger = std::chrono::milliseconds(0)) {
    RabbitMqNode::Consumed consumed = node_.Consume(queues, timeout, linger);
    EXPECT_EQ(consumed.error, "") << "\nservice:\n" << Stdout();
    return consumed.messages;
  }

  // How many lines of `output` hold every one of `parts`.
  static std::size_t LinesWith(const std::string& output, const std::vector<std::string>& parts) {
    std::istringstream lines(output);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) ++count;
    }
    return count;
  }

  RabbitMqNode node_;
};

// The records of `queue` among `messages`, in the order taken.
std::vector<json> From(const std::vector<json>& messages, const std::string& queue) {
  std::vector<json> selected;
  for (const json& message : messages) {
    if (message["queue"] == queue) selected.push_back(message);
  }
  return selected;
}

// The envelope as the broker hands it on: the subject is the address the service used, the times are
// AMQP timestamps 10 minutes apart, the application properties keep their types, nothing was added, the
// body is still one amqp-value section, and the message is not durable.
void ExpectEnvelope(const json& message, const std::string& queue, std::int64_t sequence,
                    std::int64_t since) {
  const json& properties = message["properties"];
  EXPECT_EQ(properties.size(), 3u) << properties.dump();
  EXPECT_EQ(Plain(properties["subject"]), Str("/queue/" + queue));
  EXPECT_TRUE(IsCurrent(CreationTime(message), since)) << properties.dump();
  EXPECT_EQ(ExpiryTime(message) - CreationTime(message), 600000);
  EXPECT_EQ(ApplicationProperties(message), EnvelopeProperties(sequence));
  EXPECT_EQ(message["message_annotations"], json::array());
  EXPECT_EQ(message["body_section"], "amqp-value");
  EXPECT_EQ(message["header"], (json{{"durable", false}, {"priority", 4}}));
}

// Events, an open-event snapshot, a counter snapshot and measurements reach their queues with their
// types. Then the node stops while events go on and starts again on its data: with the outage buffer on,
// every event arrives once and in order. Transient messages that sat in a queue would not outlive the
// node, so the events before the stop are read before it.
TEST_F(RabbitMqTest, EveryKindArrivesTypedAndARestartOfTheBrokerLosesNoEvent) {
  ASSERT_EQ(node_.Start(), "");
  ServiceSetup setup = BrokerSetup(node_.Url());
  setup.measurements = "200ms";
  setup.outage_buffer = 100;
  setup.enumerations = {
      {"measurements.yml", "measurements",
       EnumerationYaml("kvor_measurements",
                       "  - name: MPU_CDateTimeSec\n    type: ulong\n  - name: A\n    type: int\n"
                       "  - name: C\n    type: float\n")},
      {"counters.yml", "counters",
       EnumerationYaml("kvor_counters", "  - name: a\n    type: uint\n  - name: b\n    type: float\n")},
  };
  ASSERT_TRUE(StartService(setup));

  const std::int64_t since = NowMillis();
  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(
      variables.Send("MPU_CDateTimeSec,1700000000,1700000000000\nA,7,1700000000000\nC,2.5,1700000000000\n"));
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000000000,,52.1,5.1,x,80.5,1\n\n"));
  ASSERT_EQ(Post("/counters/snapshot", "a,1,x\nb,2.5,x\n").status, 200);
  ASSERT_EQ(Post("/events/snapshot", "E7,1700000000000,,,,,,\n").status, 200);

  const std::vector<json> taken = Consume({{kEventsQueue, 2}, {kCountersQueue, 1}, {kMeasurementsQueue, 2}});
  const std::vector<json> from_events = From(taken, kEventsQueue);
  ASSERT_EQ(from_events.size(), 2u) << Stdout();
  // The event and the snapshot are sent by two tasks: either may come first. Each counts from 1.
  for (const json& message : from_events) {
    ExpectEnvelope(message, kEventsQueue, 1, since);
    json root = RootMap(message);
    EXPECT_TRUE(IsCurrentLocalText(root["created"], since)) << root.dump();
    root.erase("created");
    if (root.contains("events")) {
      EXPECT_EQ(root,
                (json{{"reported_by", Str("veltrano")},
                      {"events",
                       json::array({{{"code", Str("E7")}, {"opened", Str("2023-11-14T23:13:20+01:00")}}})}}));
    } else {
      EXPECT_EQ(root, (json{{"code", Str("E1")},
                            {"reported_by", Str("veltrano")},
                            {"opened", Str("2023-11-14T22:13:20Z")},
                            {"gnss",
                             {{"latitude", Float(52.1f)},
                              {"longitude", Float(5.1f)},
                              {"measured", Str("2023-11-14T22:13:20Z")}}}}));
    }
  }
  const std::vector<json> counters = From(taken, kCountersQueue);
  ASSERT_EQ(counters.size(), 1u);
  ExpectEnvelope(counters[0], kCountersQueue, 1, since);
  json root = RootMap(counters[0]);
  root.erase("created");
  EXPECT_EQ(root, (json{{"enumeration", Str("kvor_counters")},
                        {"counters", json::array({Typed("uint", 1), Float(2.5f)})}}));
  const std::vector<json> measurements = From(taken, kMeasurementsQueue);
  ASSERT_EQ(measurements.size(), 2u);
  for (int k = 0; k < 2; ++k) ExpectEnvelope(measurements[k], kMeasurementsQueue, k + 1, since);
  EXPECT_EQ(RootMap(measurements[1])["enumeration"], Str("kvor_measurements"));
  EXPECT_EQ(RootMap(measurements[1])["measurements"],
            json::array({Ulong(1700000000), Typed("int", 7), Float(2.5f)}));
  // The variable stream ends: one more measurement, then none while the broker is away.
  EXPECT_EQ(variables.Finish(), 200);

  ASSERT_TRUE(events.Send(EventLine(2) + EventLine(3)));
  std::vector<json> before = Consume({{kEventsQueue, 2}});
  ASSERT_EQ(before.size(), 2u);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(Sequence(before[k]), k + 2);

  node_.Stop();
  for (int n = 4; n <= 8; ++n) ASSERT_TRUE(events.Send(EventLine(n)));
  // The gateway is fed all the while.
  ASSERT_EQ(WaitForGateway(kEventsPath, 8).size(), 8u) << Stdout();

  // Back on the same port: the next event asks for a connection. The service may be in a back-off that
  // sends do not cut short (it dropped the stopping node's connection as hung), of up to 30 s.
  ASSERT_EQ(node_.Start(), "");
  ASSERT_TRUE(events.Send(EventLine(9)));
  const std::vector<json> after =
      Consume({{kEventsQueue, 6}}, std::chrono::seconds(45), std::chrono::milliseconds(500));
  ASSERT_EQ(after.size(), 6u) << Stdout();
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(Sequence(after[k]), k + 4);
    EXPECT_EQ(RootMap(after[k])["code"], Str("E" + std::to_string(k + 4)));
  }
  EXPECT_EQ(events.Finish(), 200);
  EXPECT_TRUE(StopService());
}

// A refused login and a target the broker does not know are reported at error level on every attempt,
// with the broker's condition, and the service keeps feeding the gateway. The password never shows.
TEST_F(RabbitMqTest, RefusedLoginAndUnknownTargetsAreReportedOnEveryAttempt) {
  ASSERT_EQ(node_.Start(), "");
  struct Case {
    std::string name;
    std::string url;
    std::string address_template;  // empty: the service's own form
    std::string failure;           // the message of each attempt's report
    std::string condition;         // the broker's condition in it
    std::string attempt;           // a line that starts each attempt, where there is one
  };
  const std::vector<Case> cases = {
      {"wrong password", node_.Url(node_.User(), "not-the-password"), std::string(kQueueTemplate),
       "msg=\"Failed dialing AMQP server\"", "amqp:unauthorized-access", "msg=\"Dialing AMQP endpoint "},
      {"missing exchange", node_.Url(), "/exchange/missing/{kind}.{rolling_stock_number}",
       "msg=\"Failed to create a Sender on address /exchange/missing/events.1234\"", "amqp:not-found", ""},
      {"the service's own address", node_.Url(), "",
       "msg=\"Failed to create a Sender on address pubsub/zant/toshore/1234/qel/events/v1\"",
       "amqp:invalid-field", ""},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSetup setup = BrokerSetup(c.url);
    setup.address_template = c.address_template;
    ASSERT_TRUE(StartService(setup));
    DiagboxStream events(port_, "/events/stream");
    // Each event asks for an attempt (the broker answers a wrong password after 3 s), until two attempts
    // have been reported.
    const auto reported = [&](const std::string& output) {
      return LinesWith(output, {"level=error " + c.failure, c.condition});
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int n = 0;
    while (reported(Stdout()) < 2 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(events.Send(EventLine(++n)));
      PollUntil([&] { return reported(Stdout()) >= 2; }, std::chrono::milliseconds(300));
    }
    const std::string output = Stdout();
    ASSERT_GE(reported(output), 2u) << output;
    // No attempt's report went to another level or lost the condition, and none is missing (one attempt
    // may still be under way).
    EXPECT_EQ(LinesWith(output, {c.failure}), reported(output)) << output;
    if (!c.attempt.empty()) {
      EXPECT_LE(LinesWith(output, {c.attempt}), reported(output) + 1) << output;
    }

    // The operator's status says "refused" (a setting to mend, not an outage) with the broker's condition.
    json status;
    EXPECT_TRUE(PollUntil([&] {
      status = json::parse(Get("/statusz").body, nullptr, false);
      return !status.is_discarded() && status["amqp"]["state"] == "refused";
    })) << status.dump();
    EXPECT_NE(status["amqp"]["last_error"].dump().find(c.condition), std::string::npos) << status.dump();
    EXPECT_EQ(status["healthy"], false);

    EXPECT_EQ(WaitForGateway(kEventsPath, sent + n).size(), static_cast<std::size_t>(sent + n)) << Stdout();
    sent += n;
    EXPECT_EQ(Stdout().find("not-the-password"), std::string::npos);
    EXPECT_EQ(events.Finish(), 200);
    EXPECT_TRUE(StopService());
  }
}

}  // namespace
}  // namespace qel::testing::e2e
