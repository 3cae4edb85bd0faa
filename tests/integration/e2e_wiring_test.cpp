// What the configuration switches on and off, seen from outside: measurements disabled, either outbound
// client disabled, the feature toggles, and a gateway that goes away after start-up and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "e2e_fixture.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace qel::testing::e2e {
namespace {

using WiringTest = EndToEndTest;

// A gateway that comes up late, on a port chosen before: it answers every request with 200 and counts them.
class LateGateway {
 public:
  explicit LateGateway(int port)
      : server_(LoopbackAddress(port),
                platform::http::MakeHandler(
                    [this](platform::http::ResponseWriter& writer, platform::http::Request& request) {
                      char buffer[4096];
                      while (true) {  // the body is read to its end and dropped
                        auto read = request.Body().Read(buffer);
                        if (!read || *read == 0) break;
                      }
                      ++requests_;
                      writer.WriteHeader(200);
                    })),
        // A gateway that cannot listen is never reached, which the test's checks of the service show.
        serving_([this] { (void)server_.ListenAndServe(); }) {}
  LateGateway(const LateGateway&) = delete;
  LateGateway& operator=(const LateGateway&) = delete;
  ~LateGateway() {
    server_.Close();
    serving_.join();
  }

  bool Listening() const { return server_.WaitUntilListening(kDeadline); }
  int Requests() const { return requests_; }

 private:
  std::atomic<int> requests_{0};
  platform::http::Server server_;
  std::thread serving_;  // runs ListenAndServe; joined by the destructor
};

constexpr std::string_view kEventWithContext =
    "E1,1700000000000,,,,x,,1\nMPU_CDateTimeSec,1700000000,1700000000000\n\n";

// The addresses ashore follow amqp.address_template: each kind of message goes to the train's address of
// its kind, with that address as its subject; a link to an address that does not begin with "pubsub" asks
// for no "topic" capability.
TEST_F(WiringTest, TargetAddressesFollowTheConfiguredTemplate) {
  ServiceSetup setup;
  setup.address_template = "/exchange/zant/{rolling_stock_number}.qel.{kind}";
  ASSERT_TRUE(StartService(setup));
  ASSERT_EQ(Post("/events/stream", "E1,1700000000000,,,,x,,1\n\n").status, 200);
  ASSERT_EQ(Post("/counters/snapshot", "a,1,x\n").status, 200);
  for (const std::string kind : {"events", "counters"}) {
    const std::string address = "/exchange/zant/1234.qel." + kind;
    const json messages = WaitForAmqp(address, 1);
    ASSERT_EQ(messages.size(), 1u) << kind << "\n" << Stdout();
    EXPECT_EQ(Plain(messages[0]["properties"]["subject"]), Str(address));
  }
  const json links = peer_.Links();
  ASSERT_EQ(links.size(), 2u) << links.dump();
  for (const json& link : links) EXPECT_TRUE(link["source_capabilities"].is_null()) << link.dump();
}

TEST_F(WiringTest, WithMeasurementsDisabledEventsStillFlow) {
  ASSERT_TRUE(StartService({}));  // intervals.measurements 0s
  EXPECT_NE(Stdout().find("msg=\"Measurements have been disabled by setting the interval to '0s'\""),
            std::string::npos);
  EXPECT_EQ(Stdout().find("Enabling sending event context measurements"), std::string::npos);

  const Response variables = Post("/variables/stream", "V1,1,1700000000000\n");
  EXPECT_EQ(variables.status, 404);
  EXPECT_EQ(variables.body, "404 page not found\n");

  DiagboxStream stream(port_, "/events/stream");
  ASSERT_TRUE(stream.Send(kEventWithContext));
  EXPECT_EQ(stream.Finish(), 200);
  EXPECT_EQ(WaitForGateway(kEventsPath, 1).size(), 1u) << Stdout();
  EXPECT_EQ(WaitForAmqp(kEventsAddress, 1).size(), 1u) << Stdout();
  EXPECT_TRUE(AmqpMessages(kMeasurementsAddress).empty());
  EXPECT_TRUE(GatewayRequests(kMeasurementsPath).empty());
  EXPECT_TRUE(StopService());
}

// Without the gateway client: no "VX" condition, no probe, no wait; everything goes ashore only.
TEST_F(WiringTest, WithTheGatewayClientDisabled) {
  ServiceSetup setup;
  setup.vx = false;
  setup.measurements = "200ms";
  ASSERT_TRUE(StartService(setup));
  EXPECT_EQ(Stdout().find("Waiting for VX"), std::string::npos);
  EXPECT_EQ(Get("/infoz").body,
            R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":true,"Service":true}})");
  EXPECT_EQ(Get("/readyz").status, 200);

  DiagboxStream variables(port_, "/variables/stream");
  ASSERT_TRUE(variables.Send("MPU_CDateTimeSec,1700000000,1700000000000\n"));
  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000000000,,,,x,,1\n\n"));
  EXPECT_EQ(Post("/counters/snapshot", "a,5,x\n").status, 200);
  EXPECT_EQ(Post("/events/snapshot", "E1,1700000000000,,,,,,\n").status, 200);

  const json sent = WaitForAmqp(kEventsAddress, 2);
  ASSERT_EQ(sent.size(), 2u) << Stdout();
  EXPECT_EQ(Sequence(sent[0]), 1);  // the event and the snapshot count apart
  EXPECT_EQ(Sequence(sent[1]), 1);
  const json counters = WaitForAmqp(kCountersAddress, 1);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(RootMap(counters[0])["counters"], json::array({Typed("uint", 5)}));
  const json measurements = WaitForAmqp(kMeasurementsAddress, 2);
  ASSERT_GE(measurements.size(), 2u) << Stdout();
  EXPECT_EQ(Sequence(measurements[0]), 1);
  EXPECT_EQ(Sequence(measurements[1]), 2);
  EXPECT_EQ(RootMap(measurements[1])["measurements"], json::array({Ulong(1700000000)}));

  EXPECT_EQ(events.Finish(), 200);
  EXPECT_EQ(variables.Finish(), 200);
  EXPECT_EQ(gateway_.Count(), 0u);
  EXPECT_TRUE(StopService());
}

// Without the AMQP client: no "AMQP" condition and no connection; everything goes to the gateway only.
TEST_F(WiringTest, WithTheAmqpClientDisabled) {
  ServiceSetup setup;
  setup.amqp = false;
  ASSERT_TRUE(StartService(setup));
  EXPECT_EQ(Get("/infoz").body,
            R"({"service_name":"qel_kvor","readiness_conditions":{"Service":true,"VX":true}})");
  EXPECT_EQ(Stdout().find("Dialing AMQP endpoint"), std::string::npos);

  DiagboxStream events(port_, "/events/stream");
  ASSERT_TRUE(events.Send("E1,1700000000000,,,,x,,1\n\nE2,1700000000000,,,,x,,2\n\n"));
  EXPECT_EQ(Post("/counters/snapshot", "a,5,x\n").status, 200);
  const auto documents = WaitForGateway(kEventsPath, 2);
  ASSERT_EQ(documents.size(), 2u) << Stdout();
  EXPECT_NE(documents[1].body.find(R"("sequenceNumber":2})"), std::string::npos);
  const auto counters = WaitForGateway(kCountersPath, 1);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_NE(counters[0].body.find(R"("sequenceNumber":1})"), std::string::npos);
  EXPECT_EQ(events.Finish(), 200);
  EXPECT_EQ(Rate("ToZANT_AMQP", "events_sent_nok"), std::nullopt);
  EXPECT_TRUE(StopService());
}

// The toggle file switches the open-event route and event contexts off; a file that cannot be parsed
// leaves every feature on.
TEST_F(WiringTest, FeatureToggles) {
  struct Case {
    std::string toggles;
    bool features_on;
  };
  for (const Case& c :
       {Case{"features:\n  openevents: false\n  eventcontext: no\n", false}, Case{"features: [\n", true}}) {
    SCOPED_TRACE(c.toggles);
    ServiceSetup setup;
    setup.measurements = "200ms";
    setup.toggles = c.toggles;
    ASSERT_TRUE(StartService(setup));
    EXPECT_EQ(Stdout().find("Failed to read or parse feature toggles configuration") == std::string::npos,
              !c.features_on)
        << Stdout();
    EXPECT_EQ(Stdout().find("Enabling sending event context measurements") != std::string::npos,
              c.features_on);

    const Response snapshot = Post("/events/snapshot", "E1,1700000000000,,,,,,\n");
    EXPECT_EQ(snapshot.status, c.features_on ? 200 : 404);

    // An event with a context: the context goes ashore at once only while event contexts are on.
    DiagboxStream events(port_, "/events/stream");
    ASSERT_TRUE(events.Send(kEventWithContext));
    EXPECT_EQ(events.Finish(), 200);
    ASSERT_EQ(WaitForAmqp(kEventsAddress, c.features_on ? 2 : 1).size(), c.features_on ? 2u : 1u) << Stdout();
    if (c.features_on) {
      const json context = WaitForAmqp(kMeasurementsAddress, 1);
      ASSERT_EQ(context.size(), 1u) << Stdout();
      EXPECT_EQ(CreationTime(context[0]), 1700000000000);
    } else {
      // Two more measurement cycles have passed (each fails: no stream, no context) and sent nothing.
      const std::size_t cycles = LogCount("Failed to send initial measurements via AMQP");
      ASSERT_TRUE(WaitForLog("Failed to send initial measurements via AMQP", cycles + 2)) << Stdout();
      EXPECT_TRUE(AmqpMessages(kMeasurementsAddress).empty());
    }
    EXPECT_TRUE(StopService());
    peer_.Stop();
  }
}

// After start-up the gateway fails: the breaker opens after five failures and the events meanwhile are
// dropped for the gateway (not retried) while they still go ashore; when the gateway is back, the breaker
// closes and documents arrive again. "VX" stays ready throughout.
TEST_F(WiringTest, GatewayFailingAfterStartUpAndComingBack) {
  ASSERT_TRUE(StartService({}));
  gateway_.AnswerWith(503);
  DiagboxStream events(port_, "/events/stream");
  std::string lines;
  for (int i = 1; i <= 6; ++i)
    lines += "E" + std::to_string(i) + ",1700000000000,,,,x,," + std::to_string(i) + "\n\n";
  ASSERT_TRUE(events.Send(lines));
  ASSERT_EQ(WaitForAmqp(kEventsAddress, 6).size(), 6u) << Stdout();
  ASSERT_TRUE(WaitForLog("level=error msg=\"VX circuit breaker has been opened, backing off\"")) << Stdout();
  EXPECT_EQ(GatewayRequests(kEventsPath).size(), 5u);  // the sixth is refused by the open breaker
  // The failure that opens the breaker is logged at debug level: the breaker is open by then.
  EXPECT_EQ(LogCount("level=warning msg=\"Cannot send message to VX\""), 4u) << Stdout();
  EXPECT_EQ(LogCount("level=debug msg=\"Cannot send message to VX\""), 1u);
  EXPECT_EQ(Get("/infoz").body,
            R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":true,"Service":true,"VX":true}})");

  // Back: events go on until one finds the breaker half-open and closes it.
  gateway_.AnswerWith(200);
  int next = 7;
  ASSERT_TRUE(PollUntil([&] {
    const std::string n = std::to_string(next++);
    if (!events.Send("E" + n + ",1700000000000,,,,x,," + n + "\n\n")) return false;
    WaitForAmqp(kEventsAddress, static_cast<std::size_t>(next - 1));
    return LogCount("level=info msg=\"VX circuit breaker has been closed, resuming sending\"") == 1;
  })) << Stdout();
  // Events sent before the breaker closed may still be on their way to the gateway: E99 comes after them.
  ASSERT_TRUE(events.Send("E99,1700000000000,,,,x,,99\n\n"));
  std::vector<ReceivedRequest> documents;
  ASSERT_TRUE(PollUntil([&] {
    documents = GatewayRequests(kEventsPath);
    return !documents.empty() && documents.back().body.find(R"("eventCode":"E99")") != std::string::npos;
  })) << Stdout();
  // Every event took a number, since AMQP took each of them.
  EXPECT_NE(documents.back().body.find("\"sequenceNumber\":" + std::to_string(next) + "}"), std::string::npos)
      << documents.back().body;
  EXPECT_EQ(events.Finish(), 200);
  EXPECT_TRUE(StopService());
}

// Nothing listens on the gateway's port at first: start-up waits, serving HTTP but not ready, until the
// gateway is there.
TEST_F(WiringTest, GatewayUnreachableAtStartUpThenAvailable) {
  ServiceSetup setup;
  setup.amqp = false;
  setup.vx_port = FreePort();
  LaunchService(setup);
  ASSERT_TRUE(service_->WaitForStdout("msg=\"Cannot send message to VX\" error=\"failed to send content: "))
      << Stdout();
  EXPECT_EQ(Get("/infoz").body,
            R"({"service_name":"qel_kvor","readiness_conditions":{"Service":false,"VX":false}})");
  EXPECT_EQ(Get("/readyz").status, 500);

  LateGateway gateway(setup.vx_port);
  ASSERT_TRUE(gateway.Listening());
  ASSERT_TRUE(service_->WaitForStdout("Started qel_kvor")) << Stdout();
  EXPECT_GE(gateway.Requests(), 1);
  EXPECT_EQ(Get("/readyz").status, 200);
  EXPECT_TRUE(StopService());
}

}  // namespace
}  // namespace qel::testing::e2e
