#include "service/openevents/open_events_handler.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_amqp.hpp"
#include "testing/fake_http.hpp"
#include "testing/far_times.hpp"
#include "testing/http_server_support.hpp"
#include "testing/pipe_body.hpp"

namespace qel::openevents {
namespace {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
using platform::http::test_support::ReceiveWithin;
using platform::vx::client::Envelope;
using qel::testing::Eventually;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr char kAddress[] = "pubsub/zant/toshore/1234/qel/events/v1";

// The service's clock in these tests: 2023-11-14T23:13:20.071Z, which is 2023-11-15T00:13:20 in Amsterdam.
constexpr auto kNow = std::chrono::sys_seconds(1700003600s) + 71ms;
base::Time FixedNow() { return base::Time::Local(kNow); }

std::int64_t SequenceOf(const amqp::Message& message) {
  return *amqp::Find(*message.application_properties, "sequence")->Get<std::int64_t>();
}

// The "events" of an AMQP body as code=opened.
std::vector<std::string> AmqpEvents(const amqp::Message& message) {
  const amqp::Map& root = *message.body->Get<amqp::List>()->at(0).Get<amqp::Map>();
  std::vector<std::string> events;
  for (const amqp::Value& event : *amqp::Find(root, "events")->Get<amqp::List>()) {
    const amqp::Map& map = *event.Get<amqp::Map>();
    events.push_back(*amqp::Find(map, "code")->Get<std::string>() + "=" +
                     *amqp::Find(map, "opened")->Get<std::string>());
  }
  return events;
}

// The open events of a gateway document as code=opening time.
std::vector<std::string> VxEvents(const Envelope& envelope) {
  std::vector<std::string> events;
  for (const messages::OpenEvent& event :
       std::get<messages::OpenEventsMessage>(envelope.message).message.device.open_events) {
    events.push_back(event.event_code + "=" + event.event_open_timestamp->PseudoIso8601String());
  }
  return events;
}

std::int64_t SequenceOf(const Envelope& envelope) {
  return std::get<messages::OpenEventsMessage>(envelope.message).header.sequence_number;
}

class OpenEventsHandlerTest : public platform::http::test_support::ServerTest {
 protected:
  static void SetUpTestSuite() {
    // A zone east of UTC shows which times are local and which UTC.
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
  }
  static void TearDownTestSuite() {
    ::unsetenv("TZ");
    ::tzset();
  }
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kJson); }
  void TearDown() override {
    Stop();
    handler_.reset();
    logging::ResetLogger();
  }

  // Serves a handler with the given outputs (null: disabled).
  void Serve(std::shared_ptr<base::Channel<Envelope>> vx, std::shared_ptr<amqp::Connection> connection) {
    handler_ = std::make_shared<OpenEventsHandler>(
        registry_, "qel_kvor", std::move(vx), std::move(connection), [] { return std::string("1234"); },
        &FixedNow, max_pending_);
    Start([handler = handler_](platform::http::ResponseWriter& w, platform::http::Request& r) {
      handler->ServeHttp(w, r);
    });
  }
  void Serve() { Serve(vx_, amqp_); }

  qel::testing::Response Post(std::string_view body, std::string_view method = "POST") {
    auto client = Connect();
    client->Send(fmt::format("{} /events/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}",
                             method, body.size(), body));
    return client->ReadResponse();
  }

  // Posts `body`, expects 200 without a body, and waits until the forwarding has ended.
  void PostAndWait(std::string_view body) {
    const auto response = Post(body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_TRUE(Eventually([this] { return handler_->ActiveTasks() == 0; }));
  }

  std::vector<Envelope> Queued() {
    std::vector<Envelope> queued;
    while (auto envelope = vx_->TryReceive()) queued.push_back(std::move(*envelope));
    return queued;
  }

  std::uint64_t Counted(const char* title, const char* subtitle) const {
    return registry_->Rate(title, subtitle)->GetValue();
  }

  std::vector<std::string> Logged(std::string_view text) const { return log_->LinesContaining(text); }

  // Where the handler counts; a case that needs fresh counts replaces it before serving.
  std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  std::shared_ptr<base::Channel<Envelope>> vx_ = std::make_shared<base::Channel<Envelope>>(10);
  std::shared_ptr<qel::testing::FakeAmqpConnection> amqp_ =
      std::make_shared<qel::testing::FakeAmqpConnection>();
  std::shared_ptr<OpenEventsHandler> handler_;
  std::int64_t max_pending_ = OpenEventsHandler::kDefaultMaxPendingSnapshots;
};

TEST_F(OpenEventsHandlerTest, ForwardsTheSnapshotOnBothOutputs) {
  Serve();
  PostAndWait("E7,1700000000000,,,,,,\n");

  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/v1/trainsystemsmonitoringdataopenevents");
  EXPECT_EQ(queued[0].method, "PUT");
  EXPECT_FALSE(queued[0].retry);
  const base::Result<std::string> json = queued[0].Marshal();
  ASSERT_TRUE(json) << json.error().Text();
  // Gateway times are UTC with milliseconds whatever the host's zone.
  EXPECT_EQ(
      *json,
      R"({"header":{"messageType":"TrainSystemsMonitoringDataOpenEvents","rollingStockNumber":"1234",)"
      R"("messageCreation":"2023-11-14T23:13:20.071Z","sequenceNumber":1},)"
      R"("trainSystemsMonitoringDataOpenEvents":{"device":{"deviceName":"veltrano","softwareConfiguration":"",)"
      R"("measurementTime":"2023-11-14T23:13:20.071Z",)"
      R"("activeEvents":[{"eventCode":"E7","datetimeStart":"2023-11-14T22:13:20.000Z"}]}}})");

  const auto sent = amqp_->Messages();
  ASSERT_EQ(sent.size(), 1u);
  const amqp::Message& message = sent[0].message;
  EXPECT_EQ(sent[0].address, kAddress);
  EXPECT_EQ(message.properties->subject, kAddress);
  EXPECT_EQ(message.properties->creation_time, kNow);
  EXPECT_EQ(message.properties->absolute_expiry_time, kNow + 10min);
  EXPECT_EQ(*message.application_properties, (amqp::Map{{"x-generated-by", "qel_kvor"},
                                                        {"sequence", std::int64_t{1}},
                                                        {"designation", std::uint16_t{1234}}}));
  // AMQP texts show the times in the host's zone.
  EXPECT_EQ(
      message.body,
      amqp::Value(amqp::List{amqp::Map{
          {"created", "2023-11-15T00:13:20+01:00"},
          {"reported_by", "veltrano"},
          {"events", amqp::List{amqp::Map{{"code", "E7"}, {"opened", "2023-11-14T23:13:20+01:00"}}}}}}));

  EXPECT_EQ(handler_->SequenceNumber(), 2);
  EXPECT_EQ(Counted("FromRS_Diagbox", "openevents_received_ok"), 1u);
  EXPECT_EQ(Counted("ToZANT_AMQP", "openevents_sent_ok"), 1u);
  EXPECT_EQ(Logged("\"Sent message with 1 openevents via REST\"").size(), 1u);
  EXPECT_EQ(Logged("\"Sent message with 1 openevents via AMQP\"").size(), 1u);
}

TEST_F(OpenEventsHandlerTest, MalformedSnapshotAnswers400AndForwardsNothing) {
  Serve();
  const std::pair<std::string, std::string> cases[] = {
      {"E1,1700000000000,,,,,,\nE7,,\n", "failed to parse openevent line, expected 8 tokens but got 3"},
      {"E7,abc,,,,,,\n", R"(parsing \"abc\": invalid syntax)"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    const auto response = Post(body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error":"[ERROR] error while processing openEvents"})");
    EXPECT_EQ(response.Header("content-type"), "application/json");
    EXPECT_EQ(handler_->ActiveTasks(), 0u);
    const auto logged = Logged("\"Failed to generate openEvents message\"");
    ASSERT_FALSE(logged.empty());
    EXPECT_THAT(logged.back(), HasSubstr(R"("level":"error")"));
    EXPECT_THAT(logged.back(), HasSubstr(fmt::format(R"("error":"{}")", error)));
  }
  EXPECT_EQ(Logged(R"("Error parsing event line \"E7,,\"")").size(), 1u);
  EXPECT_EQ(Counted("FromRS_Diagbox", "openevents_received_nok"), 2u);
  EXPECT_EQ(Counted("FromRS_Diagbox", "openevents_received_ok"), 1u);
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(amqp_->Messages().empty());
  EXPECT_EQ(handler_->SequenceNumber(), 1);
}

TEST_F(OpenEventsHandlerTest, NoEventsStartNoTask) {
  Serve();
  for (const auto& [method, body] :
       {std::pair{"POST", ""}, std::pair{"POST", "\n \n\t\r\n"}, std::pair{"OPTIONS", "x"}}) {
    SCOPED_TRACE(fmt::format("{} {}", method, body));
    const auto response = Post(body, method);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(handler_->ActiveTasks(), 0u);
  }
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(amqp_->Messages().empty());
  EXPECT_EQ(handler_->SequenceNumber(), 1);
}

TEST_F(OpenEventsHandlerTest, OpeningTimesOfRepeatedAndTimelessEvents) {
  Serve();
  // Blank lines are skipped; without a start time the opening time is the time the line was parsed.
  PostAndWait("E1,1700000000000,,,,,,\n\nE2,,,,,,,\n\nE1,1700000001000,,,,,,\n");
  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_THAT(VxEvents(queued[0]),
              ::testing::ElementsAre("E1=2023-11-14T22:13:20.000Z", "E2=2023-11-14T23:13:20.071Z",
                                     "E1=2023-11-14T22:13:21.000Z"));
  // One entry per identifier, holding the last occurrence's opening time.
  ASSERT_EQ(amqp_->Messages().size(), 1u);
  EXPECT_THAT(
      AmqpEvents(amqp_->Messages()[0].message),
      ::testing::UnorderedElementsAre("E1=2023-11-14T23:13:21+01:00", "E2=2023-11-15T00:13:20+01:00"));
}

// A snapshot whose start times lie far from today is forwarded whole on both outputs, each time in its
// documented form (the gateway's UTC text; in the AMQP body RFC 3339 in the host's zone).
TEST_F(OpenEventsHandlerTest, StartTimesFarFromTodayAreForwarded) {
  Serve();
  std::string body;
  std::vector<std::string> expected_vx;
  for (const qel::testing::FarTime& far : qel::testing::kFarTimes) {
    body += fmt::format("Y{0},{0},,,,,,\n", far.milliseconds);
    expected_vx.push_back(fmt::format("Y{}={}", far.milliseconds, far.gateway));
  }
  PostAndWait(body);
  const std::vector<Envelope> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(VxEvents(queued[0]), expected_vx);
  ASSERT_EQ(amqp_->Messages().size(), 1u);
  const std::vector<std::string> shore = AmqpEvents(amqp_->Messages()[0].message);
  EXPECT_EQ(shore.size(), std::size(qel::testing::kFarTimes));
  EXPECT_THAT(shore, ::testing::Contains("Y32503723200000=3000-01-01T13:00:00+01:00"));
  // In the host's zone the last millisecond of 9999 falls into the year 10000.
  EXPECT_THAT(shore, ::testing::Contains("Y253402300799999=10000-01-01T00:59:59+01:00"));
  EXPECT_EQ(Counted("FromRS_Diagbox", "openevents_received_nok"), 0u);
}

TEST_F(OpenEventsHandlerTest, EmptyIdentifierFailsOnlyTheGatewayDocument) {
  Serve();
  PostAndWait("E1,1700000000000,,,,,,\n,1700000000000,,,,,,\n");
  EXPECT_TRUE(Queued().empty());
  const auto built = Logged("\"Failed to process openEvents for VX\"");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_THAT(built[0], HasSubstr(R"("error":"missing required structure \"EventCode\"")"));
  EXPECT_EQ(Logged("\"Failed to send openevents message over REST\"").size(), 1u);
  ASSERT_EQ(amqp_->Messages().size(), 1u);
  EXPECT_THAT(AmqpEvents(amqp_->Messages()[0].message),
              ::testing::ElementsAre("E1=2023-11-14T23:13:20+01:00", "=2023-11-14T23:13:20+01:00"));
  EXPECT_EQ(handler_->SequenceNumber(), 2);
}

// The number advances when at least one output succeeded: VX when queued, AMQP when sent.
TEST_F(OpenEventsHandlerTest, SequenceNumberAdvancesWhenAnOutputSucceeded) {
  struct Case {
    std::string name;
    bool vx;
    bool amqp;
    bool close_vx;
    bool fail_send;
    std::int64_t next;
    std::uint64_t sent_ok;
    std::uint64_t sent_nok;
  };
  const Case cases[] = {
      {"both succeed", true, true, false, false, 2, 1, 0},
      {"vx closed", true, true, true, false, 2, 1, 0},
      {"amqp fails", true, true, false, true, 2, 0, 1},
      {"both fail", true, true, true, true, 1, 0, 1},
      {"vx only", true, false, false, false, 2, 0, 0},
      {"no outputs", false, false, false, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_ = std::make_shared<chainmonitoring::ChainMonitoring>();
    vx_ = std::make_shared<base::Channel<Envelope>>(10);
    amqp_ = std::make_shared<qel::testing::FakeAmqpConnection>();
    if (c.close_vx) vx_->Close();
    if (c.fail_send) amqp_->FailSend(base::Error("rejected"));
    Serve(c.vx ? vx_ : nullptr, c.amqp ? amqp_ : nullptr);
    PostAndWait("E7,1700000000000,,,,,,");
    EXPECT_EQ(handler_->SequenceNumber(), c.next);
    EXPECT_EQ(Counted("ToZANT_AMQP", "openevents_sent_ok"), c.sent_ok);
    EXPECT_EQ(Counted("ToZANT_AMQP", "openevents_sent_nok"), c.sent_nok);
    Stop();
  }
  const auto rest = Logged("\"Failed to send openevents message over REST\"");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_THAT(rest[0], HasSubstr(R"("error":"vx queue closed")"));
  const auto amqp_failed = Logged("\"Failed to send openevents message to AMQP queue\"");
  ASSERT_EQ(amqp_failed.size(), 2u);
  EXPECT_THAT(amqp_failed[0], HasSubstr(R"("error":"rejected")"));
}

// Both are answered while the first one's forwarding waits for room in the gateway queue; then they are
// forwarded one after the other, each with its own number on both outputs.
TEST_F(OpenEventsHandlerTest, TwoSnapshotsAtOnce) {
  vx_ = std::make_shared<base::Channel<Envelope>>(1);
  ASSERT_TRUE(vx_->TrySend(Envelope{}));
  Serve();
  EXPECT_EQ(Post("A,1700000000000,,,,,,").status, 200);
  EXPECT_EQ(Post("B,1700000000000,,,,,,").status, 200);
  EXPECT_EQ(handler_->SequenceNumber(), 1);

  std::map<std::string, std::int64_t> vx_numbers;
  for (int i = 0; i < 3; ++i) {
    std::optional<Envelope> envelope = ReceiveWithin(*vx_);
    ASSERT_TRUE(envelope.has_value());
    if (i == 0) continue;  // the envelope that filled the queue
    vx_numbers[VxEvents(*envelope).at(0).substr(0, 1)] = SequenceOf(*envelope);
  }
  ASSERT_TRUE(Eventually([this] { return handler_->ActiveTasks() == 0; }));
  std::map<std::string, std::int64_t> amqp_numbers;
  for (const auto& sent : amqp_->Messages()) {
    amqp_numbers[AmqpEvents(sent.message).at(0).substr(0, 1)] = SequenceOf(sent.message);
  }
  EXPECT_EQ(amqp_numbers, vx_numbers);
  ASSERT_EQ(vx_numbers.size(), 2u);
  EXPECT_NE(vx_numbers["A"], vx_numbers["B"]);
  EXPECT_EQ(vx_numbers["A"] + vx_numbers["B"], 3);
  EXPECT_EQ(handler_->SequenceNumber(), 3);
}

// Behind a slow gateway the snapshots wait in arrival order up to the limit; one more is answered 503 and
// forwarded nowhere, and once the queue has room again snapshots are accepted again. 0 means no limit.
TEST_F(OpenEventsHandlerTest, PendingSnapshotsAreForwardedInOrderUpToTheLimitThen503) {
  struct Case {
    std::int64_t limit;
    int posted;
    int accepted;
  };
  for (const Case c : {Case{2, 4, 3}, Case{0, 40, 40}}) {
    SCOPED_TRACE(c.limit);
    vx_ = std::make_shared<base::Channel<Envelope>>(1);
    ASSERT_TRUE(vx_->TrySend(Envelope{}));  // the first snapshot's forwarding blocks on the full queue
    max_pending_ = c.limit;
    Serve();
    ASSERT_EQ(Post("S0,1700000000000,,,,,,").status, 200);
    ASSERT_TRUE(Eventually([this] { return !Logged("\"Forwarding snapshot with 1 openevents\"").empty(); }));
    for (int i = 1; i < c.posted; ++i) {
      const auto response = Post(fmt::format("S{},1700000000000,,,,,,", i));
      if (i < c.accepted) {
        EXPECT_EQ(response.status, 200) << i;
        continue;
      }
      EXPECT_EQ(response.status, 503) << i;
      EXPECT_EQ(response.body, R"({"error":"[ERROR] too many open-event snapshots pending"})");
      EXPECT_EQ(response.Header("content-type"), "application/json");
    }
    EXPECT_EQ(handler_->ActiveTasks(), static_cast<std::size_t>(c.accepted));

    ASSERT_TRUE(ReceiveWithin(*vx_).has_value());  // the filler
    std::vector<std::string> order;
    for (int i = 0; i < c.accepted; ++i) {
      std::optional<Envelope> envelope = ReceiveWithin(*vx_);
      ASSERT_TRUE(envelope.has_value());
      EXPECT_EQ(SequenceOf(*envelope), i + 1);
      order.push_back(VxEvents(*envelope).at(0).substr(0, VxEvents(*envelope).at(0).find('=')));
    }
    ASSERT_TRUE(Eventually([this] { return handler_->ActiveTasks() == 0; }));
    for (int i = 0; i < c.accepted; ++i) EXPECT_EQ(order[i], fmt::format("S{}", i));
    EXPECT_EQ(
        Logged("\"Refused snapshot with 1 openevents: 2 snapshots are waiting to be forwarded\"").size(),
        1u);  // the log is kept across the cases: the second adds no line
    PostAndWait("T,1700000000000,,,,,,");
    EXPECT_EQ(amqp_->Messages().size(), static_cast<std::size_t>(c.accepted + 1));
    Stop();
    handler_.reset();
    amqp_ = std::make_shared<qel::testing::FakeAmqpConnection>();
  }
}

// Stop wakes the task blocked on the full gateway queue, drops the snapshot waiting behind it, and joins
// both; later snapshots are answered but not forwarded.
TEST_F(OpenEventsHandlerTest, StopEndsBlockedAndWaitingTasks) {
  vx_ = std::make_shared<base::Channel<Envelope>>(1);
  ASSERT_TRUE(vx_->TrySend(Envelope{}));
  Serve();
  EXPECT_EQ(Post("A,1700000000000,,,,,,").status, 200);
  EXPECT_EQ(Post("B,1700000000000,,,,,,").status, 200);
  // One of them has begun forwarding (and blocks on the queue); the other waits for it.
  ASSERT_TRUE(Eventually([this] { return !Logged("\"Forwarding snapshot with 1 openevents\"").empty(); }));

  auto stopped = std::async(std::launch::async, [this] { handler_->Stop(); });
  ASSERT_EQ(stopped.wait_for(qel::testing::kDeadline), std::future_status::ready);
  EXPECT_EQ(handler_->ActiveTasks(), 0u);
  // The blocked task failed its gateway output and still sent ashore; the waiting one forwarded nothing.
  const auto rest = Logged("\"Failed to send openevents message over REST\"");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0], HasSubstr(R"("error":"open-events forwarding stopped")"));
  EXPECT_EQ(amqp_->Messages().size(), 1u);
  EXPECT_EQ(Logged("\"Dropped snapshot with 1 openevents: forwarding has stopped\"").size(), 1u);
  EXPECT_EQ(Logged("\"Discarded 1 open-event snapshots at shutdown\"").size(), 1u);
  EXPECT_EQ(handler_->SequenceNumber(), 2);
  EXPECT_EQ(vx_->Size(), 1u);

  EXPECT_EQ(Post("C,1700000000000,,,,,,").status, 200);
  EXPECT_EQ(handler_->ActiveTasks(), 0u);
  EXPECT_EQ(Logged("\"Dropped snapshot with 1 openevents: forwarding has stopped\"").size(), 2u);
  EXPECT_EQ(amqp_->Messages().size(), 1u);
}

// Destroying the handler while its task is blocked on the full gateway queue neither hangs nor leaves the
// task touching the freed handler (the sanitizer builds check the latter).
TEST_F(OpenEventsHandlerTest, DestructionWhileATaskIsBlocked) {
  vx_ = std::make_shared<base::Channel<Envelope>>(1);
  ASSERT_TRUE(vx_->TrySend(Envelope{}));
  auto handler = std::make_unique<OpenEventsHandler>(
      registry_, "qel_kvor", vx_, amqp_, [] { return std::string("1234"); }, &FixedNow);
  qel::testing::FakeRequest request("POST", "/events/snapshot", "A,1700000000000,,,,,,\nB,,,,,,,\n");
  qel::testing::RecordingResponseWriter writer;
  handler->ServeHttp(writer, request);
  EXPECT_EQ(writer.Code(), 200);
  EXPECT_EQ(handler->ActiveTasks(), 1u);
  ASSERT_TRUE(Eventually([this] { return !Logged("\"Forwarding snapshot with 2 openevents\"").empty(); }));

  auto destroyed = std::async(std::launch::async, [&handler] { handler.reset(); });
  ASSERT_EQ(destroyed.wait_for(qel::testing::kDeadline), std::future_status::ready);
  EXPECT_EQ(vx_->Size(), 1u);
  EXPECT_EQ(amqp_->Messages().size(), 1u);
}

// Shutdown closes the gateway queue: a task blocked on it wakes up and fails its gateway output.
TEST_F(OpenEventsHandlerTest, ClosingTheQueueWakesABlockedTask) {
  vx_ = std::make_shared<base::Channel<Envelope>>(1);
  ASSERT_TRUE(vx_->TrySend(Envelope{}));
  Serve(vx_, nullptr);
  EXPECT_EQ(Post("A,1700000000000,,,,,,").status, 200);
  vx_->Close();
  ASSERT_TRUE(Eventually([this] { return handler_->ActiveTasks() == 0; }));
  const auto rest = Logged("\"Failed to send openevents message over REST\"");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_THAT(rest[0], HasSubstr(R"("error":"vx queue closed")"));
  EXPECT_EQ(handler_->SequenceNumber(), 1);
}

}  // namespace
}  // namespace qel::openevents
