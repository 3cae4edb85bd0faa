#include "service/streams/event_forwarder.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "service/streams/event_line.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_amqp.hpp"
#include "testing/far_times.hpp"
#include "testing/http_client.hpp"
#include "testing/pipe_body.hpp"

namespace qel::streams {
namespace {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
using platform::vx::client::Envelope;
using namespace std::chrono_literals;
using Json = nlohmann::json;

class FixedVersions final : public diagbox::ConfigurationVersionReader {
 public:
  std::string GetConfigurationVersion(std::string_view type) const override {
    return type == "eventMetadata" ? "7.1" : "unknown";
  }
  std::string GetSoftwareVersion() const override { return "sw2"; }
};

// 2023-11-14T22:13:20Z plus `seconds`, held in UTC as the Diagbox's times are.
base::Time DiagboxTime(int seconds) {
  return base::Time::Utc(std::chrono::system_clock::time_point(1700000000s + std::chrono::seconds(seconds)));
}

Event MakeEvent(std::string id, std::optional<base::Time> start, std::optional<base::Time> close,
                std::optional<GPS> gps = std::nullopt) {
  return Event{.event_id = std::move(id),
               .start_time = start,
               .close_time = close,
               .gps = gps,
               .speed = std::nullopt,
               .recorded = base::Time::Local(std::chrono::system_clock::time_point(1700000100s)),
               .sequence_number = 9};
}

const amqp::Map& Body(const amqp::Message& message) {
  return *message.body->Get<amqp::List>()->at(0).Get<amqp::Map>();
}
std::string Text(const amqp::Map& map, std::string_view key) {
  const amqp::Value* value = amqp::Find(map, key);
  return value == nullptr ? "<absent>" : *value->Get<std::string>();
}
std::int64_t Sequence(const amqp::Message& message) {
  return *amqp::Find(*message.application_properties, "sequence")->Get<std::int64_t>();
}

class EventForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zone east of UTC shows which times are local and which UTC.
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
    logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kJson);
  }
  void TearDown() override {
    forwarder_.reset();
    logging::ResetLogger();
    ::unsetenv("TZ");
    ::tzset();
  }

  // The forwarder's logic, fed by the test. As the forwarder does with both channels, an event whose
  // gateway document was queued is handed on for its AMQP message (see Forward).
  void MakeTask(bool with_vx, bool with_amqp, std::string rolling_stock_number = "1234") {
    task_ = std::make_unique<EventForwarderTask>(
        registry_, with_vx ? vx_ : nullptr, std::make_shared<FixedVersions>(), with_amqp ? amqp_ : nullptr,
        [rolling_stock_number] { return rolling_stock_number; },
        [this](AshoreJob job) { handed_on_.push_back(std::move(job)); });
  }

  // Forwards `events` in order; an event handed on is sent ashore before the next one is taken, as an AMQP
  // task that keeps up does.
  void Forward(const std::vector<Event>& events) {
    for (const Event& event : events) {
      task_->OnEvent(event);
      for (const AshoreJob& job : std::exchange(handed_on_, {})) task_->OnAshore(job);
    }
  }

  // The forwarder with its tasks, reading events_.
  void StartForwarder(bool with_vx, bool with_amqp) {
    forwarder_ = std::make_unique<EventForwarder>(
        registry_, events_, with_vx ? vx_ : nullptr, std::make_shared<FixedVersions>(),
        with_amqp ? amqp_ : nullptr, [] { return std::string("1234"); });
    forwarder_->Start();
  }

  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("ToZANT_AMQP", subtitle)->GetValue();
  }

  std::vector<Json> Queued() {
    std::vector<Json> documents;
    while (std::optional<Envelope> envelope = vx_->TryReceive()) {
      EXPECT_EQ(envelope->path, "/v2/trainsystemsmonitoringdataconditionmonitoringevents");
      EXPECT_EQ(envelope->method, "PUT");
      EXPECT_FALSE(envelope->retry);
      documents.push_back(Json::parse(*envelope->Marshal()));
    }
    return documents;
  }

  std::vector<std::string> Logged(std::string_view text) const { return log_->LinesContaining(text); }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  const std::shared_ptr<base::Channel<Event>> events_ = std::make_shared<base::Channel<Event>>(10);
  const std::shared_ptr<base::Channel<Envelope>> vx_ = std::make_shared<base::Channel<Envelope>>(10);
  const std::shared_ptr<qel::testing::FakeAmqpConnection> amqp_ =
      std::make_shared<qel::testing::FakeAmqpConnection>();
  std::unique_ptr<EventForwarderTask> task_;
  std::vector<AshoreJob> handed_on_;
  std::unique_ptr<EventForwarder> forwarder_;
};

TEST_F(EventForwarderTest, OneEventOnBothChannels) {
  MakeTask(true, true);
  Forward({MakeEvent("E1", DiagboxTime(0), DiagboxTime(60), GPS{.latitude = 52.1f, .longitude = 5.1f})});

  const std::vector<Json> documents = Queued();
  ASSERT_EQ(documents.size(), 1u);
  Json document = documents[0];
  EXPECT_THAT(document["header"]["messageCreation"].get<std::string>(),
              ::testing::MatchesRegex("20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:]{8}\\.[0-9]{3}Z"));
  document["header"].erase("messageCreation");
  EXPECT_EQ(document, Json::parse(R"({
    "header": {"messageType": "TrainSystemsMonitoringDataConditionMonitoringEvents",
               "rollingStockNumber": "1234", "sequenceNumber": 1},
    "trainSystemsMonitoringDataConditionMonitoringEvents": {
      "device": {"deviceName": "veltrano", "softwareConfiguration": "7.1", "hardwareRevision": "sw2"},
      "category": "X",
      "datetimeStart": "2023-11-14T22:13:20.000Z",
      "datetimeEnd": "2023-11-14T22:14:20.000Z",
      "eventCode": "E1",
      "gpsPosition": {"datetimeUTC": "2023-11-14T22:14:20.000Z", "longitude": 5.1, "latitude": 52.1}}})"));

  const auto sent = amqp_->Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, "pubsub/zant/toshore/1234/qel/events/v1");
  EXPECT_EQ(Sequence(sent[0].message), 1);
  const amqp::Map& body = Body(sent[0].message);
  EXPECT_EQ(Text(body, "code"), "E1");
  EXPECT_EQ(Text(body, "reported_by"), "veltrano");
  // The recording time is the service's own clock, in the local zone; the Diagbox's times are UTC.
  EXPECT_EQ(Text(body, "created"), "2023-11-14T23:15:00+01:00");
  EXPECT_EQ(Text(body, "opened"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(Text(body, "closed"), "2023-11-14T22:14:20Z");
  const amqp::Map& gnss = *amqp::Find(body, "gnss")->Get<amqp::Map>();
  EXPECT_EQ(*amqp::Find(gnss, "latitude")->Get<float>(), 52.1f);
  EXPECT_EQ(*amqp::Find(gnss, "longitude")->Get<float>(), 5.1f);
  EXPECT_EQ(Text(gnss, "measured"), "2023-11-14T22:14:20Z");
  EXPECT_EQ(Counted("events_sent_ok"), 1u);
}

TEST_F(EventForwarderTest, PositionTimes) {
  MakeTask(true, true);
  const GPS gps{.latitude = 1, .longitude = 2};
  const auto before = std::chrono::system_clock::now();
  Forward({MakeEvent("start-only", DiagboxTime(0), std::nullopt, gps),
           MakeEvent("close-before-start", DiagboxTime(60), DiagboxTime(30), gps),
           MakeEvent("no-position", DiagboxTime(0), std::nullopt)});
  const std::vector<Json> documents = Queued();
  ASSERT_EQ(documents.size(), 3u);
  // Only a start time: the gateway's position carries the sending time.
  const std::string sending =
      documents[0]["trainSystemsMonitoringDataConditionMonitoringEvents"]["gpsPosition"]["datetimeUTC"];
  EXPECT_GE(sending,
            platform::vx::pseudotime::PseudoIso8601Time(base::Time::Utc(before)).PseudoIso8601String());
  EXPECT_EQ(documents[1]["trainSystemsMonitoringDataConditionMonitoringEvents"]["gpsPosition"]["datetimeUTC"],
            "2023-11-14T22:13:50.000Z");
  EXPECT_FALSE(documents[2]["trainSystemsMonitoringDataConditionMonitoringEvents"].contains("gpsPosition"));

  const auto sent = amqp_->Messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Text(*amqp::Find(Body(sent[0].message), "gnss")->Get<amqp::Map>(), "measured"),
            "2023-11-14T22:13:20Z");
  EXPECT_EQ(Text(*amqp::Find(Body(sent[1].message), "gnss")->Get<amqp::Map>(), "measured"),
            "2023-11-14T22:14:20Z");
  EXPECT_EQ(Text(Body(sent[2].message), "closed"), "<absent>");
  EXPECT_EQ(amqp::Find(Body(sent[2].message), "gnss"), nullptr);
  // Sequence numbers advance per event on both channels alike.
  EXPECT_EQ(documents[2]["header"]["sequenceNumber"], 3);
  EXPECT_EQ(Sequence(sent[2].message), 3);
}

// Start and close times far from today, read from event lines, reach both channels in their documented
// forms; the AMQP message itself is stamped with the sending time.
TEST_F(EventForwarderTest, TimesFarFromToday) {
  MakeTask(true, true);
  for (const qel::testing::FarTime& far : qel::testing::kFarTimes) {
    SCOPED_TRACE(far.milliseconds);
    base::Result<Event> event = ParseEventLine(fmt::format("E1,{0},{0},1,2,,,1", far.milliseconds));
    ASSERT_TRUE(event) << event.error().Text();
    const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    Forward({*event});
    const std::vector<Json> documents = Queued();
    ASSERT_EQ(documents.size(), 1u);
    const Json& document = documents[0]["trainSystemsMonitoringDataConditionMonitoringEvents"];
    EXPECT_EQ(document["datetimeStart"], far.gateway);
    EXPECT_EQ(document["datetimeEnd"], far.gateway);
    EXPECT_EQ(document["gpsPosition"]["datetimeUTC"], far.gateway);
    const auto sent = amqp_->Messages();
    ASSERT_FALSE(sent.empty());
    const amqp::Message& message = sent.back().message;
    EXPECT_EQ(Text(Body(message), "opened"), far.rfc3339);
    EXPECT_EQ(Text(Body(message), "closed"), far.rfc3339);
    EXPECT_GE(*message.properties->creation_time, before);
  }
}

TEST_F(EventForwarderTest, RestRefusalsLeaveAmqp) {
  MakeTask(true, true);
  Forward({MakeEvent("no-times", std::nullopt, std::nullopt, GPS{.latitude = 1, .longitude = 2}),
           MakeEvent("", DiagboxTime(0), std::nullopt)});
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Logged("failed to build TrainSystemsMonitoringDataConditionMonitoringEvents message").size(), 2u);
  EXPECT_EQ(Logged("Failed to send message over REST").size(), 2u);
  EXPECT_EQ(Logged("No event StartTime or CloseTime present, using now for position timestamp.").size(), 1u);
  const auto sent = amqp_->Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Text(Body(sent[0].message), "opened"), "<absent>");
  EXPECT_EQ(Text(Body(sent[1].message), "code"), "");
  EXPECT_EQ(Sequence(sent[1].message), 2);
}

// A gateway document that cannot be built fails with a text naming the part that failed, and only that:
// the builder's own reason is not part of it.
TEST_F(EventForwarderTest, GatewayRefusalsNameThePartThatFailed) {
  struct Case {
    std::string rolling_stock_number;
    Event event;
    std::string error;
  };
  const Case cases[] = {
      {"", MakeEvent("E1", DiagboxTime(0), std::nullopt),
       "failed to build Header for TrainSystemsMonitoringDataConditionMonitoringEvents message"},
      {"1234", MakeEvent("E1", std::nullopt, std::nullopt),
       "failed to build TrainSystemsMonitoringDataConditionMonitoringEvents message"},
  };
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    MakeTask(true, false, c.rolling_stock_number);
    EXPECT_FALSE(task_->OnEvent(c.event));
    EXPECT_TRUE(Queued().empty());
    const auto failed = Logged("Failed to send message over REST");
    ASSERT_EQ(failed.size(), ++logged);
    EXPECT_EQ(Json::parse(failed.back())["error"], c.error);
  }
}

TEST_F(EventForwarderTest, SequenceAdvancesOnlyWhenAChannelTookTheEvent) {
  MakeTask(true, true);
  amqp_->FailSend(base::Error("link detached"));
  // AMQP fails, REST queues: 1, 2.
  Forward({MakeEvent("a", DiagboxTime(0), std::nullopt), MakeEvent("b", DiagboxTime(0), std::nullopt)});
  // Both fail (REST refuses an event without times): the number stays at 3.
  Forward({MakeEvent("c", std::nullopt, std::nullopt)});
  amqp_->FailSend(std::nullopt);
  Forward({MakeEvent("d", std::nullopt, std::nullopt)});
  Forward({MakeEvent("e", DiagboxTime(0), std::nullopt)});

  const std::vector<Json> documents = Queued();
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0]["header"]["sequenceNumber"], 1);
  EXPECT_EQ(documents[1]["header"]["sequenceNumber"], 2);
  EXPECT_EQ(documents[2]["header"]["sequenceNumber"], 4);
  const auto sent = amqp_->Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Sequence(sent[0].message), 3);  // "d"
  EXPECT_EQ(Sequence(sent[1].message), 4);  // "e"
  EXPECT_EQ(Counted("events_sent_nok"), 3u);
  EXPECT_EQ(Counted("events_sent_ok"), 2u);
  EXPECT_EQ(Logged("Failed to send message to AMQP queue").size(), 3u);
  EXPECT_EQ(task_->SequenceNumber(), 5);
}

// Once the gateway queue took an event its number is used, so its AMQP message is handed on to be sent
// later; when the gateway refused it, the AMQP send decides and is made at once.
TEST_F(EventForwarderTest, TheAmqpMessageIsHandedOnOnlyWhenTheGatewayTookTheEvent) {
  MakeTask(true, true);
  EXPECT_TRUE(task_->OnEvent(MakeEvent("queued", DiagboxTime(0), std::nullopt)));
  ASSERT_EQ(handed_on_.size(), 1u);
  EXPECT_EQ(handed_on_[0].sequence, 1);
  EXPECT_EQ(handed_on_[0].event.event_id, "queued");
  EXPECT_TRUE(amqp_->Messages().empty());
  EXPECT_EQ(Counted("events_sent_ok") + Counted("events_sent_nok"), 0u);

  EXPECT_TRUE(task_->OnEvent(MakeEvent("refused", std::nullopt, std::nullopt)));
  EXPECT_EQ(handed_on_.size(), 1u);
  ASSERT_EQ(amqp_->Messages().size(), 1u);
  EXPECT_EQ(Sequence(amqp_->Messages()[0].message), 2);

  amqp_->FailSend(base::Error("link detached"));
  EXPECT_FALSE(task_->OnAshore(handed_on_[0]));
  EXPECT_EQ(Counted("events_sent_nok"), 1u);
  EXPECT_EQ(task_->SequenceNumber(), 3);
}

TEST_F(EventForwarderTest, WithoutChannelsTheNumberStays) {
  MakeTask(false, false);
  EXPECT_FALSE(task_->OnEvent(MakeEvent("x", DiagboxTime(0), std::nullopt)));
  EXPECT_EQ(task_->SequenceNumber(), 1);
}

// The tasks: events from the queue reach both channels, the AMQP messages through the backlog.
TEST_F(EventForwarderTest, TheTasksForwardFromTheQueueOnBothChannels) {
  StartForwarder(true, true);
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(events_->Send(MakeEvent(id, DiagboxTime(0), std::nullopt)));
  std::vector<Json> documents;
  ASSERT_TRUE(qel::testing::Eventually([&] {
    for (Json& document : Queued()) documents.push_back(std::move(document));
    return documents.size() == 3 && amqp_->Messages().size() == 3;
  }));
  forwarder_->Stop();
  EXPECT_EQ(forwarder_->DiscardedAtStop(), 0u);
  const auto sent = amqp_->Messages();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(documents[i]["header"]["sequenceNumber"], i + 1);
    EXPECT_EQ(Sequence(sent[i].message), i + 1);
  }
}

// A broker that does not answer never holds up the gateway: once the backlog is full, the oldest waiting
// event makes room for the newest, logged and counted as a failed send ashore.
TEST_F(EventForwarderTest, AFullBacklogDropsItsOldestEventAndNeverHoldsUpTheGateway) {
  constexpr int kEvents = static_cast<int>(EventForwarder::kAmqpBacklog) + 6;
  const auto gateway = std::make_shared<base::Channel<Envelope>>(kEvents);
  amqp_->HoldSends(true);
  forwarder_ =
      std::make_unique<EventForwarder>(registry_, events_, gateway, std::make_shared<FixedVersions>(), amqp_,
                                       [] { return std::string("1234"); });
  forwarder_->Start();
  ASSERT_TRUE(events_->Send(MakeEvent("e", DiagboxTime(1), std::nullopt)));
  ASSERT_TRUE(qel::testing::Eventually([&] { return amqp_->SendsWaiting() == 1; }));
  for (int i = 2; i <= kEvents; ++i) ASSERT_TRUE(events_->Send(MakeEvent("e", DiagboxTime(i), std::nullopt)));
  // Every gateway document is queued while the first AMQP send waits; the backlog holds the newest.
  ASSERT_TRUE(qel::testing::Eventually([&] {
    return gateway->Size() == static_cast<std::size_t>(kEvents) && Counted("events_sent_nok") == 5;
  })) << gateway->Size()
      << " " << Counted("events_sent_nok");
  EXPECT_THAT(Logged("the AMQP backlog is full: dropped the oldest waiting event, sequence number 2"),
              ::testing::SizeIs(1));
  EXPECT_THAT(Logged("Failed to send message to AMQP queue"), ::testing::SizeIs(5));

  amqp_->HoldSends(false);
  ASSERT_TRUE(
      qel::testing::Eventually([&] { return amqp_->Messages().size() == EventForwarder::kAmqpBacklog + 1; }));
  forwarder_->Stop();
  const auto sent = amqp_->Messages();
  EXPECT_EQ(Sequence(sent[0].message), 1);  // the one that was waiting
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(Sequence(sent[i].message), static_cast<int>(i) + 6);
  EXPECT_EQ(Counted("events_sent_ok"), EventForwarder::kAmqpBacklog + 1);
}

TEST_F(EventForwarderTest, WithoutChannelsEventsAreTakenAndDropped) {
  StartForwarder(false, false);
  // More events than the queue holds: the sends below return only because the task takes them.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(events_->Send(MakeEvent("x", DiagboxTime(0), std::nullopt)));
  EXPECT_TRUE(qel::testing::Eventually([&] { return events_->Size() == 0; }));
  forwarder_->Stop();
}

TEST_F(EventForwarderTest, StopEndsATaskBlockedOnAFullGatewayQueue) {
  StartForwarder(true, false);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(events_->Send(MakeEvent("x", DiagboxTime(0), std::nullopt)));
  // Ten documents queued, and the eleventh event taken: the task is blocked on the full gateway queue.
  ASSERT_TRUE(qel::testing::Eventually([&] { return vx_->Size() == 10 && events_->Size() == 1; }));
  forwarder_->Stop();
  EXPECT_EQ(vx_->Size(), 10u);
  // The event still queued is left alone: a stop does not work through a backlog.
  EXPECT_EQ(events_->Size(), 1u);
  EXPECT_TRUE(Logged("Failed to send message over REST").size() <= 1u);
}

}  // namespace
}  // namespace qel::streams
