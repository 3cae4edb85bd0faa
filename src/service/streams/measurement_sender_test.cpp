/*
 * Checks the sending of measurements in three layers: pure value types for gate, ticker and minute
 * sum, then the task called directly on the test thread, then the sender running on its own thread
 * behind queues. A tick sends the stored state as one cycle, an event context sends its own
 * values, and both draw on one running sequence number. Results are read back from the gateway
 * queue, the fake AMQP connection, the counters and the captured JSON log, which the fixture
 * shares with the code under test. Synchronous tests move time by hand. Threaded tests wait for a
 * visible effect before the next step, because their queues are read independently of each other.
 */
#include "service/streams/measurement_sender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "service/streams/event_line.hpp"
#include "service/streams/measurement_sender_state.hpp"
#include "service/streams/measurement_sender_ticker.hpp"
#include "service/streams/minute_tally.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_amqp.hpp"
#include "testing/far_times.hpp"
#include "testing/pipe_body.hpp"

namespace qel::streams {
namespace {

namespace amqp = platform::amqp;
namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
using namespace std::chrono;
using measurements::Measurement;
using platform::base::Channel;
using platform::base::Time;
using platform::vx::client::Envelope;
using qel::testing::Eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// ---------------------------------------------------------------------------------------------------------
// The stream gate and the ticker, as pure transitions.

TEST(SendingStateTest, GateFollowsTheStreamAndTheMessagesSent) {
  using Step = std::function<SendingState(SendingState)>;
  // Wraps a status change as a step, so that the table can mix it with finished cycles and run
  // both through the same loop.
  const auto status = [](Status s) -> Step {
    return [s](SendingState st) { return WithStreamStatus(st, s); };
  };
  const auto cycle = [](bool sent, bool periodic) -> Step {
    return [=](SendingState st) { return AfterCycle(st, sent, periodic); };
  };
  // One transition: the state before, the step, the expected state after, and whether the gate is
  // open in that resulting state.
  struct Case {
    const char* what;
    SendingState before;
    Step step;
    SendingState after;
    bool open;
  };
  // The first number is the next sequence number, the last one a mark. While no stream is active
  // the gate is open only as long as both are equal. A status change sets the mark to the current
  // number: {7, active, 2} becomes {7, idle, 7}, which leaves room for one more periodic message.
  // Sending that gives {8, idle, 7} and closes the gate. An event context sent without a stream
  // moves both numbers and so keeps that room. A failed cycle moves neither, so the message can be
  // tried again.
  const Case cases[] = {
      {"start-up: a cycle that failed on every channel changes nothing",
       {1, kStatusIdle, 1},
       cycle(false, true),
       {1, kStatusIdle, 1},
       true},
      {"start-up: the initial periodic message closes the gate",
       {1, kStatusIdle, 1},
       cycle(true, true),
       {2, kStatusIdle, 1},
       false},
      {"start-up: an event context keeps it open",
       {1, kStatusIdle, 1},
       cycle(true, false),
       {2, kStatusIdle, 2},
       true},
      {"a stream opens", {2, kStatusIdle, 1}, status(kStatusActive), {2, kStatusActive, 2}, true},
      {"active: periodic cycles pass", {5, kStatusActive, 2}, cycle(true, true), {6, kStatusActive, 2}, true},
      {"active: event contexts pass", {6, kStatusActive, 2}, cycle(true, false), {7, kStatusActive, 2}, true},
      {"the stream ends normally at 7",
       {7, kStatusActive, 2},
       status(kStatusIdle),
       {7, kStatusIdle, 7},
       true},
      {"the stream ends with an error at 7",
       {7, kStatusActive, 2},
       status(kStatusFailed),
       {7, kStatusFailed, 7},
       true},
      {"ended: an event context advances both numbers",
       {7, kStatusFailed, 7},
       cycle(true, false),
       {8, kStatusFailed, 8},
       true},
      {"ended: the final periodic message closes the gate",
       {8, kStatusIdle, 8},
       cycle(true, true),
       {9, kStatusIdle, 8},
       false},
      {"ended: a failed final message leaves it open",
       {8, kStatusIdle, 8},
       cycle(false, true),
       {8, kStatusIdle, 8},
       true},
      {"the stream reopens", {9, kStatusIdle, 8}, status(kStatusActive), {9, kStatusActive, 9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The gate is judged on the state after the step, since that is what decides about the next
    // cycle.
    const SendingState after = c.step(c.before);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(GateOpen(after), c.open);
  }
}

// Deadlines stay at start plus multiples of 10 ms, however late a tick is taken, so delays do not
// add up.
TEST(TickerTest, TicksOnTheGridAndDropsTicksMissedWhileBusy) {
  const Ticker::Clock::time_point start{};
  Ticker ticker(10ms, start);
  EXPECT_EQ(ticker.Deadline(), start + 10ms);  // nothing at the start itself
  EXPECT_FALSE(ticker.Take(start + 9ms));
  EXPECT_TRUE(ticker.Take(start + 10ms));
  EXPECT_EQ(ticker.Missed(), 0);
  EXPECT_EQ(ticker.Deadline(), start + 20ms);
  // A cycle that took 45 ms: one tick waits, the four missed are dropped, and the grid goes on.
  EXPECT_TRUE(ticker.Take(start + 65ms));
  // At 65 ms the ticks of 20, 30, 40, 50 and 60 ms are due. One call takes one of them and reports
  // the other four.
  EXPECT_EQ(ticker.Missed(), 4);
  // A second call at the same moment gets nothing: the missed ticks are gone, and the next one is
  // due at 70 ms.
  EXPECT_FALSE(ticker.Take(start + 65ms));
  EXPECT_EQ(ticker.Deadline(), start + 70ms);
  // Taken 9 ms late but before the next grid point, so nothing is missed, and the deadline becomes
  // 80 ms rather than 89 ms.
  EXPECT_TRUE(ticker.Take(start + 79ms));
  EXPECT_EQ(ticker.Missed(), 0);
  EXPECT_EQ(ticker.Deadline(), start + 80ms);
}

// The window opens with the first occurrence and lasts one minute; later occurrences join it
// without extending it.
TEST(MinuteTallyTest, OneSumPerMinuteFromTheFirstOccurrence) {
  const MinuteTally::Clock::time_point t0{};
  MinuteTally tally;
  EXPECT_EQ(tally.Due(t0 + 5min), std::nullopt) << "nothing counted, nothing due";
  // Opens the window at 10 s, so it ends at 70 s. The second call adds the default count of one,
  // which makes 3 + 1 = 4.
  tally.Add(t0 + 10s, 3);
  tally.Add(t0 + 40s);
  EXPECT_EQ(tally.Due(t0 + 69s), std::nullopt);
  EXPECT_EQ(tally.Due(t0 + 70s), 4u);
  EXPECT_EQ(tally.Due(t0 + 200s), std::nullopt) << "handed out once";
  // If a zero opened a window, the query at 400 s would return a sum of 0 instead of no value, and
  // a summary of nothing would be logged.
  tally.Add(t0 + 300s, 0);
  EXPECT_EQ(tally.Due(t0 + 400s), std::nullopt) << "zero occurrences open no window";
  tally.Add(t0 + 500s, 2);
  // Take hands out the sum without waiting for the minute to pass and empties the tally, so a
  // second call gets 0. Due returns no value in that case.
  EXPECT_EQ(tally.Take(), 2u);
  EXPECT_EQ(tally.Take(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// The state machine, driven synchronously.

// Versions as the Diagbox reported them.
class FakeVersions final : public diagbox::ConfigurationVersionReader {
 public:
  // Fixed texts whatever the argument, so versions cannot make two runs of a test differ.
  std::string GetConfigurationVersion(std::string_view) const override { return "cfg-1"; }
  std::string GetSoftwareVersion() const override { return "sw-1"; }
};

amqp::enumeration_files::Field FieldOf(std::string name, std::string type) {
  amqp::enumeration_files::Field field;
  field.name = std::move(name);
  field.type = std::move(type);
  return field;
}

// Only the identifier and the fields vary between files. The identifier is what the tests find
// again as "enumeration" in the AMQP body.
amqp::enumeration_files::EnumerationV1 FileOf(std::string identifier,
                                              std::vector<amqp::enumeration_files::Field> fields) {
  amqp::enumeration_files::EnumerationV1 file;
  file.version = "1.0.0";
  file.header = {.identifier = std::move(identifier), .rolling_stock = "kvor", .version = "1"};
  file.fields = std::move(fields);
  return file;
}

// A moment in UTC, as event start times arrive; `Local` shows it in the local zone, as the service's clock.
Time At(int second) { return Time::Utc(sys_days(2024y / March / 1) + 10h + seconds(second)); }
Time Local(int second) { return At(second).In(platform::base::Zone::kLocal); }

// Both times are fixed at second 0. Where event contexts are ordered or stamped, the difference
// therefore comes from the context's own time and not from its values.
Measurement Value(std::string name, std::string value) {
  return {
      .name = std::move(name), .string_value = std::move(value), .timestamp = At(0), .recorded = Local(0)};
}

// The id follows the second, so second 2 gives "E2". The measurements are passed on as given,
// including repeated names.
EventContext ContextAt(int second, std::vector<Measurement> values) {
  return {
      .event_id = "E" + std::to_string(second), .timestamp = At(second), .measurements = std::move(values)};
}

// Holds everything a task or sender is connected to. A test adjusts parts_ first and builds its
// task afterwards; a task built by Task also sees changes made to parts_ later.
class MeasurementSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Undoes the capture installed by Reset, so that a finished test does not leave its sink behind
  // as the logger.
  void TearDown() override { logging::ResetLogger(); }

  // A fresh log, counters, connection and parts: for each case of a table.
  void Reset() {
    // A new registry starts the counters at zero, which lets each case of a table expect absolute
    // counts instead of differences.
    registry_ = std::make_shared<chainmonitoring::ChainMonitoring>();
    log_ = std::make_shared<logging::CaptureSink>();
    amqp_ = std::make_shared<qel::testing::FakeAmqpConnection>();
    // Trace level, because tests look for debug and trace entries. JSON form, because Logged
    // parses each captured line and would throw on plain text.
    logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kJson);
    // "Missing" is enumerated but not given a value, so the data texts show an empty place for it.
    // A and B lie in different enumeration files, which makes a complete cycle two AMQP messages.
    // The gateway queue has 100 places because in the synchronous tests nobody drains it while the
    // task runs, and a full queue would block the test thread.
    parts_ = {.registry = registry_,
              .store = std::make_shared<measurements::MeasurementsStore>(),
              .enumeration = {"MPU_CDateTimeSec", "Missing", "A", "B"},
              .enumeration_version = "1.2",
              .configuration_handler = std::make_shared<FakeVersions>(),
              .vx_channel = std::make_shared<Channel<Envelope>>(100),
              .measurement_channel = std::make_shared<Channel<Measurement>>(10),
              .event_context_channel = std::make_shared<Channel<EventContext>>(10),
              .variable_stream_status_channel = std::make_shared<Channel<Status>>(1),
              .amqp_connection = amqp_,
              .enumeration_files = {FileOf("kvor_measurements_a",
                                           {FieldOf("MPU_CDateTimeSec", "ulong"), FieldOf("A", "int")}),
                                    FileOf("kvor_measurements_b", {FieldOf("B", "string")})},
              .rolling_stock_number = "1234"};
  }

  // The clock function reads now_ at each call, so advancing now_ moves the minute windows without
  // waiting. It captures the fixture, which must outlive the task. The argument limits how many
  // event contexts are buffered for the next gateway document: a positive number is the limit, 0
  // means no limit and -1 buffers none.
  std::unique_ptr<MeasurementSenderTask> Task(std::int64_t event_contexts_per_interval = 0) {
    return std::make_unique<MeasurementSenderTask>(parts_, "1234", event_contexts_per_interval,
                                                   [this] { return now_; });
  }

  // Puts a valid state in the store: the Diagbox's clock and two more variables.
  void StoreValidState() const {
    // The state counts as valid only with a value for this variable. The number is At(0) in Unix
    // seconds, 2024-03-01 10:00:00 UTC.
    parts_.store->Update(Value("MPU_CDateTimeSec", "1709287200"));
    parts_.store->Update(Value("A", "7"));
    parts_.store->Update(Value("B", "x"));
  }

  // The gateway documents queued so far.
  std::vector<messages::MeasurementsMessage> Queued() const {
    // Takes the documents out of the queue, so a second call returns only what was added since.
    // Several tests call it just to clear earlier documents before the step they check. Path,
    // method and retry flag are checked here for every envelope that passes through.
    std::vector<messages::MeasurementsMessage> queued;
    while (auto envelope = parts_.vx_channel->TryReceive()) {
      EXPECT_EQ(envelope->path, "/v2/trainsystemsmonitoringdatameasurements");
      EXPECT_EQ(envelope->method, "PUT");
      EXPECT_FALSE(envelope->retry);
      queued.push_back(std::get<messages::MeasurementsMessage>(envelope->message));
    }
    return queued;
  }

  // The sequence numbers of the AMQP messages sent so far, one per message.
  std::vector<std::int64_t> AmqpSequences() const {
    // Reads without removing, unlike Queued: the list covers everything sent since the last Reset.
    // Each message must carry "sequence" as a signed 64-bit number, since the result is
    // dereferenced directly.
    std::vector<std::int64_t> numbers;
    for (const auto& sent : amqp_->Messages()) {
      EXPECT_EQ(sent.address, "pubsub/zant/toshore/1234/qel/measurements/v1");
      numbers.push_back(*amqp::Find(*sent.message.application_properties, "sequence")->Get<std::int64_t>());
    }
    return numbers;
  }

  // Most counters checked here belong to the AMQP side, hence the default title; others name
  // theirs.
  std::uint64_t Counted(const char* subtitle, const char* title = "ToZANT_AMQP") const {
    return registry_->Rate(title, subtitle)->GetValue();
  }

  // The log entries with exactly `message`.
  std::vector<nlohmann::json> Logged(const std::string& message) const {
    // Compares the whole message text. Summaries that contain a changing number are searched with
    // LinesContaining instead, or spelled out with the number.
    std::vector<nlohmann::json> found;
    for (const std::string& line : log_->Lines()) {
      nlohmann::json entry = nlohmann::json::parse(line);
      if (entry["message"] == message) found.push_back(std::move(entry));
    }
    return found;
  }
  // The levels of the log entries with exactly `message`, in order.
  std::vector<std::string> Levels(const std::string& message) const {
    std::vector<std::string> levels;
    for (const nlohmann::json& entry : Logged(message)) levels.push_back(entry["level"]);
    return levels;
  }

  static std::vector<std::string> Data(const messages::MeasurementsMessage& message) {
    std::vector<std::string> data;
    for (const messages::Measurement& m : message.measurements) data.push_back(m.data);
    return data;
  }

  // Kept next to parts_, so that a test can set an entry of parts_ to null and still read
  // counters, log and connection.
  std::shared_ptr<chainmonitoring::ChainMonitoring> registry_;
  std::shared_ptr<logging::CaptureSink> log_;
  std::shared_ptr<qel::testing::FakeAmqpConnection> amqp_;
  MeasurementSenderParts parts_;
  MinuteTally::Clock::time_point now_{};  // the tasks' clock of the once-a-minute warnings
};

// Logged compares this in full, so it must match the sender's log text to the letter.
constexpr char kNotSending[] =
    "Not sending measurements: event stream is closed or final message after stream close has been sent";

// A cycle that no channel accepts does not use up its number. Number and mark both stay 1, the
// gate stays open, and each tick tries the initial message again.
TEST_F(MeasurementSenderTest, NoStreamYetAndNothingReceivedEveryTickFailsOnBothChannels) {
  auto task = Task();
  for (int i = 1; i <= 3; ++i) task->OnTick(Local(i));

  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_THAT(amqp_->Messages(), IsEmpty());
  // One failure per tick, although two enumeration files are configured: the count is of cycles,
  // not of messages.
  EXPECT_EQ(Counted("measurements_sent_nok"), 3u);
  EXPECT_EQ(task->State(), (SendingState{1, kStatusIdle, 1}));
  // The initial message failing is no error yet.
  const auto rest = Logged("Failed to send initial measurements via REST");
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0]["level"], "debug");
  EXPECT_EQ(rest[0]["error"], "cannot send zero measurement sets");
  EXPECT_THAT(Levels("No valid conditions to send measurements via AMQP"),
              ElementsAre("debug", "debug", "debug"));
  const auto amqp_failures = Logged("Failed to send initial measurements via AMQP");
  ASSERT_EQ(amqp_failures.size(), 3u);
  EXPECT_EQ(amqp_failures[0]["level"], "debug");
  EXPECT_EQ(amqp_failures[0]["error"], "cannot send empty measurement set");
}

// The status arrives first and the values follow, so all three ticks run with an active stream and
// a valid state.
TEST_F(MeasurementSenderTest, ActiveStreamSendsEveryTickOnBothChannelsWithOneNumber) {
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  for (int i = 1; i <= 3; ++i) task->OnTick(Local(i));

  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queued[i].header.sequence_number, i + 1);
    EXPECT_EQ(queued[i].header.rolling_stock_number, "1234");
    ASSERT_EQ(queued[i].measurements.size(), 1u);
    // Enumeration order; a variable without a value leaves its place empty.
    EXPECT_EQ(queued[i].measurements[0].data, "1709287200,,7,x");
    EXPECT_EQ(queued[i].measurements[0].set_type, "measurement_data_enumeration_file_v1.2");
    EXPECT_EQ(queued[i].measurements[0].timestamp.Time(), Local(i + 1));
  }
  // One message per enumeration file and tick, numbered like the gateway's.
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2, 3, 3));
  const auto sent = amqp_->Messages();
  // The AMQP body is a list whose first element is the map with the content. Message 0 belongs to
  // the first enumeration file of the first tick.
  const amqp::Map& root = *sent[0].message.body->Get<amqp::List>()->at(0).Get<amqp::Map>();
  EXPECT_EQ(*amqp::Find(root, "enumeration"), amqp::Value("kvor_measurements_a"));
  // The store holds texts; the type named in the enumeration file decides the AMQP type. "ulong"
  // turns "1709287200" into an unsigned 64-bit number, "int" turns "7" into a signed 32-bit one.
  EXPECT_EQ(*amqp::Find(root, "measurements"),
            amqp::Value(amqp::List{std::uint64_t{1709287200}, std::int32_t{7}}));
  // The periodic state expires 10 minutes after the tick that stamped it.
  EXPECT_EQ(sent[0].message.properties->creation_time, Local(1).Instant());
  EXPECT_EQ(sent[0].message.properties->absolute_expiry_time, Local(1).Instant() + 10min);
  // Three cycles count as 3, although six messages went out.
  EXPECT_EQ(Counted("measurements_sent_ok"), 3u);
  // The next number is 4. The mark stays at 1, where the stream opened, because cycles on an
  // active stream do not move it.
  EXPECT_EQ(task->State(), (SendingState{4, kStatusActive, 1}));
}

TEST_F(MeasurementSenderTest, StartUpSendsOneInitialMessageThenWaitsForAStream) {
  auto task = Task();
  StoreValidState();
  // Goes out as number 1 and leaves {2, idle, 1}, which closes the gate. The following tick and
  // event context are both refused.
  task->OnTick(Local(1));
  task->OnTick(Local(2));
  task->OnEventContext(ContextAt(3, {Value("A", "1")}));

  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1));
  // The cycles after the initial message are refused before they reach a channel.
  EXPECT_EQ(Counted("measurements_sent_ok"), 1u);
  // A refused cycle is not a failed one: it leaves both counters and the number alone.
  EXPECT_EQ(Counted("measurements_sent_nok"), 0u);
  EXPECT_EQ(task->State(), (SendingState{2, kStatusIdle, 1}));
}

TEST_F(MeasurementSenderTest, AnEndedStreamGetsOneFinalMessageThenSendingPausesUntilItReopens) {
  // A normal end and an end with an error must behave the same, so both run through the same
  // steps.
  for (const Status ending : {kStatusIdle, kStatusFailed}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // SetUp prepared only the first round. Without this the second would find the counters, log
    // entries and messages of the first.
    Reset();
    auto task = Task();
    task->OnStatus(kStatusActive);
    StoreValidState();
    for (int i = 1; i <= 6; ++i) task->OnTick(Local(i));
    // This call also empties the queue, so that the next one returns only what was sent after the
    // stream ended.
    ASSERT_EQ(Queued().size(), 6u);
    ASSERT_EQ(task->State().sequence_number, 7);

    // The mark becomes 7, the current number. The next tick sends 7 as the final message; the two
    // ticks and the event context after it are refused, which gives the three log entries expected
    // below.
    task->OnStatus(ending);
    task->OnTick(Local(7));
    task->OnTick(Local(8));
    task->OnEventContext(ContextAt(9, {Value("A", "1")}));
    task->OnTick(Local(10));
    const auto final_message = Queued();
    ASSERT_EQ(final_message.size(), 1u);
    EXPECT_EQ(final_message[0].header.sequence_number, 7);
    EXPECT_EQ(Logged(kNotSending).size(), 3u);
    // Nothing ashore after the final message either: its two messages are the last.
    EXPECT_EQ(amqp_->Messages().size(), 14u);
    // Seven cycles of two files each make the 14 messages, and the last carries the number of the
    // final message.
    EXPECT_EQ(AmqpSequences().back(), 7);
    EXPECT_EQ(task->State(), (SendingState{8, ending, 7}));

    // Sending resumes with 8: the refused cycles have used no numbers, so the receiver sees no
    // gap.
    task->OnStatus(kStatusActive);
    task->OnTick(Local(11));
    const auto resumed = Queued();
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].header.sequence_number, 8);
    EXPECT_EQ(AmqpSequences().back(), 8);
  }
}

TEST_F(MeasurementSenderTest, EventContextAfterTheStreamEndedGoesAshoreAtOnceAndTheFinalMessageFollows) {
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  task->OnTick(Local(1));
  task->OnStatus(kStatusIdle);
  // A appears twice, and the later value wins: "6" replaces "5" in both the AMQP message and the
  // gateway document.
  task->OnEventContext(ContextAt(2, {Value("A", "5"), Value("B", "y"), Value("A", "6")}));

  // Ashore at once with the next number, stamped with the event's start time (UTC).
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2));
  // Messages 0 and 1 came from the tick, so index 2 is the event context's message for the first
  // enumeration file.
  const auto context_message = amqp_->Messages()[2].message;
  const amqp::Map& root = *context_message.body->Get<amqp::List>()->at(0).Get<amqp::Map>();
  EXPECT_EQ(*amqp::Find(root, "created"), amqp::Value("2024-03-01T10:00:02Z"));
  // The context has no value for the first field, which becomes an AMQP null in its place. Leaving
  // it out would shift A to the wrong position.
  EXPECT_EQ(*amqp::Find(root, "measurements"), amqp::Value(amqp::List{amqp::Value(), std::int32_t{6}}));
  EXPECT_EQ(context_message.properties->absolute_expiry_time, At(2).Instant() + 10min);
  EXPECT_EQ(Counted("measurements_sent_ok"), 2u);
  // The trace shows the set in its default text form, values sorted by name.
  bool buffered = false;
  for (const std::string& line : log_->Lines()) {
    buffered |= line.find(
                    "\"message\":\"Buffering event context measurement {2024-03-01 10:00:02 +0000 UTC "
                    "map[A:{A 6 2024-03-01 10:00:00 +0000 UTC ") != std::string::npos;
  }
  EXPECT_TRUE(buffered);
  // The context moved number and mark together to 3, so the gate is still open for the final
  // periodic message.
  EXPECT_EQ(task->State(), (SendingState{3, kStatusIdle, 3}));
  // Clears the document of the first tick as well, so that the check further down sees only the
  // final one.
  ASSERT_EQ(Queued().size(), 1u);  // the gateway gets it only with the next periodic state

  // Sends the final message as number 3 and closes the gate; the tick after it is refused.
  task->OnTick(Local(3));
  task->OnTick(Local(4));
  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].header.sequence_number, 3);
  // The buffered context comes first, the current state last. The state still shows 7 and x: the
  // values of an event context do not enter the store.
  EXPECT_THAT(Data(queued[0]), ElementsAre(",,6,y", "1709287200,,7,x"));
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2, 3, 3));
  EXPECT_EQ(task->State(), (SendingState{4, kStatusIdle, 3}));
}

// An event context goes ashore stamped with its event's start time, however far from today: the AMQP
// timestamp is the start time's millisecond count, the expiry ten minutes later (at most the largest
// timestamp), and the body shows the start time in RFC 3339.
TEST_F(MeasurementSenderTest, EventContextsFarFromTodayAreStampedWithTheirStartTime) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  task->OnTick(Local(1));
  // With no stream active, each context that is sent advances number and mark together, so the
  // gate stays open through the whole table.
  task->OnStatus(kStatusIdle);
  for (const qel::testing::FarTime& far : qel::testing::kFarTimes) {
    SCOPED_TRACE(far.milliseconds);
    // Messages are never removed from the fake, so the count before the call is the index of the
    // first message this context adds.
    const std::size_t before = amqp_->Messages().size();
    task->OnEventContext({.event_id = "E",
                          .timestamp = MsSinceEpochToTime(far.milliseconds),
                          .measurements = {Value("A", "5")}});
    const auto sent = amqp_->Messages();
    ASSERT_GT(sent.size(), before);
    const amqp::Message& message = sent[before].message;
    EXPECT_EQ(message.properties->creation_time->time_since_epoch().count(), far.milliseconds);
    // Ten minutes are 600000 ms. Comparing with kMax - 600000 avoids adding first, which would
    // overflow for the largest start times in the test itself.
    EXPECT_EQ(message.properties->absolute_expiry_time->time_since_epoch().count(),
              far.milliseconds > kMax - 600000 ? kMax : far.milliseconds + 600000);
    const amqp::Map& root = *message.body->Get<amqp::List>()->at(0).Get<amqp::Map>();
    EXPECT_EQ(*amqp::Find(root, "created"), amqp::Value(std::string(far.rfc3339)));
  }
}

// The limit applies to the gateway buffer alone. Contexts go ashore via AMQP at once whatever the
// limit is.
TEST_F(MeasurementSenderTest, BufferCapacityDecidesWhichEventContextsReachTheGateway) {
  struct Case {
    std::int64_t capacity;
    std::vector<std::string> gateway;  // data texts of the next periodic message
    std::size_t discarded;
  };
  // With a limit of 3 the contexts that arrive first are kept, not the earliest by time: of 5, 1,
  // 4, 2, 3 the buffer takes 5, 1 and 4 and discards 2 and 3. With -1 nothing is buffered, and
  // this is not logged as a discard.
  const Case cases[] = {
      {3, {"1,,1,", "4,,4,", "5,,5,", "1709287200,,7,x"}, 2},
      {0, {"1,,1,", "2,,2,", "3,,3,", "4,,4,", "5,,5,", "1709287200,,7,x"}, 0},
      {-1, {"1709287200,,7,x"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    Reset();
    auto task = Task(c.capacity);
    task->OnStatus(kStatusActive);
    StoreValidState();
    // Five contexts arrive out of time order; each carries its own clock value.
    for (int second : {5, 1, 4, 2, 3}) {
      const std::string text = std::to_string(second);
      task->OnEventContext(ContextAt(second, {Value("MPU_CDateTimeSec", text), Value("A", text)}));
    }
    // Five contexts use the numbers 1 to 5 in order of arrival, two messages each, for every limit
    // in the table.
    EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2, 3, 3, 4, 4, 5, 5));

    task->OnTick(Local(60));
    const auto queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    // The contexts have used 1 to 5, so the periodic document gets 6.
    EXPECT_EQ(queued[0].header.sequence_number, 6);
    EXPECT_EQ(Data(queued[0]), c.gateway);  // ordered by time, the state last
    EXPECT_EQ(Logged("Buffer is full, discarding event context measurement").size(), c.discarded);
  }
}

TEST_F(MeasurementSenderTest, InvalidStateWithBufferedContextsSendsOnlyTheContextsToTheGateway) {
  auto task = Task();
  task->OnStatus(kStatusActive);
  // A value alone is not enough: without the clock variable the state is left out of the gateway
  // document and the AMQP side of the tick fails.
  parts_.store->Update(Value("A", "7"));  // no MPU_CDateTimeSec: the state is not valid
  task->OnEventContext(ContextAt(1, {Value("A", "1")}));
  task->OnEventContext(ContextAt(2, {Value("A", "2")}));
  task->OnTick(Local(3));

  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_THAT(Data(queued[0]), ElementsAre(",,1,", ",,2,"));
  EXPECT_THAT(Levels("No valid conditions to send measurements via AMQP"), ElementsAre("debug"));
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2));  // the two event contexts only
  EXPECT_EQ(Counted("measurements_sent_nok"), 1u);
  // The contexts used 1 and 2, the tick 3. One channel accepting the cycle is enough to use up its
  // number, even though the AMQP side counted a failure.
  EXPECT_EQ(task->State().sequence_number, 4);  // the gateway took it
}

TEST_F(MeasurementSenderTest, WithoutEnumerationFilesTheAmqpSideSucceedsWithoutSending) {
  // Without a gateway queue only the AMQP result can advance the number, so the 3 at the end shows
  // that a cycle with no files counts as sent.
  parts_.vx_channel = nullptr;
  parts_.enumeration_files.clear();
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  task->OnTick(Local(1));
  task->OnTick(Local(2));

  EXPECT_THAT(amqp_->Messages(), IsEmpty());
  EXPECT_EQ(Counted("measurements_sent_ok"), 2u);
  EXPECT_EQ(task->State().sequence_number, 3);
}

TEST_F(MeasurementSenderTest, WithoutMeasurementEnumerationTheGatewayGetsEmptyDataTexts) {
  // Cleared before the task is built. The document still carries one set, but its text has no
  // places to fill and the set type ends right after the "v".
  parts_.enumeration.clear();
  parts_.enumeration_version.clear();
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  task->OnTick(Local(1));

  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_THAT(Data(queued[0]), ElementsAre(""));
  EXPECT_EQ(queued[0].measurements[0].set_type, "measurement_data_enumeration_file_v");
}

TEST_F(MeasurementSenderTest, WithNeitherChannelNoCycleIsEverSent) {
  parts_.vx_channel = nullptr;
  parts_.amqp_connection = nullptr;
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  task->OnTick(Local(1));
  task->OnEventContext(ContextAt(2, {Value("A", "1")}));
  task->OnTick(Local(3));

  // Three cycles on an active stream leave the number at 1, because no channel was there to accept
  // them.
  EXPECT_EQ(task->State(), (SendingState{1, kStatusActive, 1}));
  // A missing AMQP connection is neither a success nor a failure for these counters.
  EXPECT_EQ(Counted("measurements_sent_ok"), 0u);
  EXPECT_EQ(Counted("measurements_sent_nok"), 0u);
}

TEST_F(MeasurementSenderTest, AmqpFailuresAreCountedAndEndTheCycleAtTheFailingFile) {
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();

  // The error stays in force for later sends until it is cleared with std::nullopt below.
  amqp_->FailSend(platform::base::Error("send timed out"));
  task->OnTick(Local(1));
  EXPECT_THAT(amqp_->Messages(), IsEmpty());
  // Counted once: the cycle stops at the first file and does not attempt the second.
  EXPECT_EQ(Counted("measurements_sent_nok"), 1u);
  EXPECT_EQ(task->State().sequence_number, 2);  // the gateway took it

  // The second file cannot be converted: the first is sent, the second is not.
  amqp_->FailSend(std::nullopt);
  parts_.store->Update(Value("B", "not a number"));
  // Changed after the task was built and still effective, because the task reads the fixture's
  // parts_ and not a copy. As "int" the field can no longer take the text stored for B.
  parts_.enumeration_files[1] = FileOf("kvor_measurements_b", {FieldOf("B", "int")});
  task->OnTick(Local(2));
  // The first file went out with number 2 before the second failed to convert; what has been sent
  // is not taken back.
  EXPECT_THAT(AmqpSequences(), ElementsAre(2));
  const auto failure = Logged("Failed to send measurements via AMQP");
  // The single entry comes from the second cycle; the failure at number 1 does not appear under
  // this text.
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0]["level"], "error");
  EXPECT_THAT(std::string(failure[0]["error"]),
              ::testing::StartsWith("failed to convert measurements to AMQP payload: "));
  EXPECT_EQ(Counted("measurements_sent_nok"), 2u);
  // A cycle that sent only some of its files counts as failed, not as sent.
  EXPECT_EQ(Counted("measurements_sent_ok"), 0u);
}

TEST_F(MeasurementSenderTest, AClosedGatewayQueueFailsTheRestSideOnly) {
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  // Closed, not missing: the REST side is still attempted and fails, while the AMQP side carries
  // on and advances the numbers.
  parts_.vx_channel->Close();
  task->OnTick(Local(1));
  task->OnTick(Local(2));

  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_THAT(AmqpSequences(), ElementsAre(1, 1, 2, 2));
  EXPECT_EQ(Counted("measurements_sent_ok"), 2u);
  EXPECT_EQ(task->State().sequence_number, 3);
}

// The periodic state takes from the store only what the messages carry: a store full of other names
// changes nothing in them.
TEST_F(MeasurementSenderTest, OtherNamesInTheStoreLeaveTheMessagesAsTheyAre) {
  // Runs one complete cycle on fresh parts with the given number of unrelated names and returns
  // what both channels received.
  const auto cycle = [this](int others) {
    Reset();
    auto task = Task();
    task->OnStatus(kStatusActive);
    for (int i = 0; i < others; ++i) parts_.store->Update(Value("Other_" + std::to_string(i), "1"));
    StoreValidState();
    task->OnTick(Local(1));
    const auto queued = Queued();
    // EXPECT instead of ASSERT, because the lambda returns a value and ASSERT can only leave a
    // void function. The check for an empty result in the return statement therefore guards the
    // access to the first document.
    EXPECT_EQ(queued.size(), 1u);
    std::vector<amqp::Message> sent;
    for (const auto& message : amqp_->Messages()) sent.push_back(message.message);
    return std::make_pair(queued.empty() ? std::vector<std::string>() : Data(queued[0]), sent);
  };
  const auto [small_data, small_amqp] = cycle(0);
  const auto [large_data, large_amqp] = cycle(50000);
  EXPECT_THAT(large_data, ElementsAre("1709287200,,7,x"));
  EXPECT_EQ(large_data, small_data);
  ASSERT_EQ(large_amqp.size(), 2u);
  ASSERT_EQ(small_amqp.size(), 2u);
  // Compares the complete bodies. Both runs use the same tick time, so a difference could only
  // come from the extra names.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(*large_amqp[i].body, *small_amqp[i].body);
  // parts_ still belongs to the second run: 50000 other names plus the three of the valid state.
  // The names were really stored, not refused.
  EXPECT_EQ(parts_.store->Size(), 50003u);
}

// New names the full store refuses are counted one by one and summed up once a minute (and at the end);
// known names keep updating.
TEST_F(MeasurementSenderTest, VariablesBeyondTheStoreLimitAreCountedAndSummedUpOnceAMinute) {
  // Replaced before any value is stored. The three names of the valid state then fill it exactly,
  // and each further name is refused.
  parts_.store = std::make_shared<measurements::MeasurementsStore>(3);
  auto task = Task();
  task->OnStatus(kStatusActive);
  StoreValidState();
  const auto summaries = [this] { return log_->LinesContaining("new variable names dropped"); };
  now_ += 1s;
  // Opens the window at 1 s, so the summary is due at 61 s. The update of A in between is a known
  // name and passes, as the 8 in the data text shows.
  task->OnMeasurement(Value("New_1", "1"));
  task->OnMeasurement(Value("A", "8"));
  now_ += 30s;
  task->OnMeasurement(Value("New_2", "1"));
  task->OnTick(Local(1));
  // The clock stands at 31 s. The counter already shows both refused names, but the summary waits
  // for the end of the minute.
  EXPECT_THAT(summaries(), IsEmpty());
  EXPECT_EQ(Counted("variables_dropped", "FromRS_Diagbox"), 2u);
  EXPECT_THAT(Data(Queued().at(0)), ElementsAre("1709287200,,8,x"));

  // Now 61 s, exactly one minute after the first refused name. The first tick logs the summary;
  // the second finds nothing left to report.
  now_ += 30s;
  task->OnTick(Local(2));
  task->OnTick(Local(3));
  ASSERT_EQ(summaries().size(), 1u);
  const nlohmann::json summary = nlohmann::json::parse(summaries()[0]);
  EXPECT_EQ(summary["level"], "warning");
  EXPECT_EQ(summary["message"],
            "2 new variable names dropped in the last minute: the store holds its limit of 3 names");
  // Opens a new window, which would be due a minute later. Reporting with at_stop hands out its
  // count of 1 without waiting.
  task->OnMeasurement(Value("New_3", "1"));
  task->ReportSummaries(/*at_stop=*/true);
  EXPECT_THAT(Levels("1 new variable names dropped in the last minute: the store holds its limit of 3 names"),
              ElementsAre("warning"));
  EXPECT_EQ(Counted("variables_dropped", "FromRS_Diagbox"), 3u);
}

TEST_F(MeasurementSenderTest, SkippedCyclesAreCountedLoggedEachAndSummedUpOnceAMinute) {
  auto task = Task();
  constexpr char kSkipped[] = "Skipped a measurement cycle: the previous one was still sending";
  // Zero skipped cycles log nothing and open no window. The three after it give one entry each and
  // open the window at 0 s.
  task->OnSkippedCycles(0);
  task->OnSkippedCycles(3);
  // At 59 s the fourth is logged and counted, but the summary is still a second away.
  now_ += 59s;
  task->OnSkippedCycles(1);
  EXPECT_THAT(Levels(kSkipped), ElementsAre("debug", "debug", "debug", "debug"));
  EXPECT_EQ(Counted("measurement_cycles_skipped", "ToZANT_Measurements"), 4u);
  EXPECT_TRUE(log_->LinesContaining("measurement cycles skipped").empty());
  now_ += 1s;
  // At 60 s this tick writes the summary of 3 + 1 = 4. The tick five minutes later has nothing new
  // and adds no second one.
  task->OnTick(Local(1));
  EXPECT_THAT(Levels("4 measurement cycles skipped in the last minute: the previous cycle was still sending"),
              ElementsAre("warning"));
  now_ += 5min;
  task->OnTick(Local(2));
  EXPECT_EQ(log_->LinesContaining("measurement cycles skipped").size(), 1u);
}

// Calls Send directly. Neither a null state nor one without values is treated as a failed cycle
// when there are no contexts: the given state comes back unchanged, and nothing is counted.
TEST_F(MeasurementSenderTest, NothingToSendWithoutStateOrContexts) {
  auto task = Task();
  const SendingState state{4, kStatusActive, 2};
  const measurements::MeasurementSet empty_state;
  EXPECT_EQ(task->Send(nullptr, {}, state, false), state);
  EXPECT_EQ(task->Send(&empty_state, {}, state, true), state);
  EXPECT_EQ(Counted("measurements_sent_ok") + Counted("measurements_sent_nok"), 0u);
  EXPECT_THAT(Queued(), IsEmpty());
  EXPECT_THAT(amqp_->Messages(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------------------
// The sender's thread.

TEST_F(MeasurementSenderTest, RunsOnItsIntervalAndReadsEveryQueue) {
  MeasurementSender sender(parts_);
  ASSERT_TRUE(sender.Start(20ms, 0).has_value());

  // The gate is open once the stream is active, so that no periodic cycle can drop the event context.
  parts_.variable_stream_status_channel->Send(kStatusActive);
  // The queues are read independently, so sending the status first is not enough; the test waits
  // until it has taken effect.
  ASSERT_TRUE(Eventually([&] { return sender.State().stream_status == kStatusActive; }));
  // A is sent twice. The later value must win, and the store must still hold three names at the
  // end.
  for (const Measurement& value :
       {Value("MPU_CDateTimeSec", "1709287200"), Value("A", "7"), Value("B", "x"), Value("A", "8")}) {
    parts_.measurement_channel->Send(value);
  }
  parts_.event_context_channel->Send(ContextAt(1, {Value("A", "1")}));

  // Ticks keep coming; the numbers run without gaps whatever came first.
  std::vector<messages::MeasurementsMessage> queued;
  // Queued removes what it returns, so the documents are collected across the polls. The wait ends
  // once at least four have arrived and the last is the complete state without a context.
  ASSERT_TRUE(Eventually([&] {
    for (auto& message : Queued()) queued.push_back(std::move(message));
    return queued.size() >= 4 && Data(queued.back()) == std::vector<std::string>{"1709287200,,8,x"};
  }));
  sender.Stop();
  // Only the steps between numbers are checked, because how many ticks pass before the values are
  // complete depends on timing.
  for (std::size_t i = 1; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].header.sequence_number, queued[i - 1].header.sequence_number + 1);
  }
  std::size_t with_context = 0;
  // Adds 1 for each document that begins with the context. A total of 1 shows that the buffer is
  // emptied once sent and the context is not repeated.
  for (const auto& message : queued) with_context += Data(message).front() == ",,1,";
  EXPECT_EQ(with_context, 1u);
  EXPECT_EQ(parts_.store->GetAll().size(), 3u);
  EXPECT_EQ(sender.State().stream_status, kStatusActive);
}

TEST_F(MeasurementSenderTest, KeepsTickingAfterItsInputQueuesClosed) {
  // The test supplies the ticks itself, so each cycle runs when asked and carries a known time.
  const auto ticks = std::make_shared<Channel<Time>>(1);
  MeasurementSender sender(parts_);
  ASSERT_TRUE(sender.StartWithTicksForTest(ticks, 0).has_value());
  parts_.variable_stream_status_channel->Send(kStatusActive);
  parts_.measurement_channel->Send(Value("MPU_CDateTimeSec", "1"));
  // Both waits make sure that the value and the status have been read before the queues close, so
  // the result does not depend on what becomes of entries still waiting.
  ASSERT_TRUE(Eventually([&] { return parts_.store->GetAll().size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return sender.State().stream_status == kStatusActive; }));
  parts_.variable_stream_status_channel->Close();
  parts_.measurement_channel->Close();
  parts_.event_context_channel->Close();

  std::vector<messages::MeasurementsMessage> queued;
  for (int i = 1; i <= 3; ++i) {
    ticks->Send(Local(i));
    // The next tick is sent only after this one's document has arrived, which ties each document
    // to its tick.
    ASSERT_TRUE(Eventually([&] {
      for (auto& message : Queued()) queued.push_back(std::move(message));
      return queued.size() == static_cast<std::size_t>(i);
    }));
    EXPECT_EQ(queued.back().measurements[0].timestamp.Time(), Local(i));
  }
  sender.Stop();
  EXPECT_EQ(sender.State().sequence_number, 4);
}

TEST_F(MeasurementSenderTest, StopEndsASendBlockedOnAFullGatewayQueue) {
  // One place, already taken: the first gateway document has to wait, and nothing in this test
  // makes room for it.
  parts_.vx_channel = std::make_shared<Channel<Envelope>>(1);
  ASSERT_TRUE(parts_.vx_channel->TrySend(Envelope{}));
  const auto ticks = std::make_shared<Channel<Time>>(1);
  MeasurementSender sender(parts_);
  ASSERT_TRUE(sender.StartWithTicksForTest(ticks, 0).has_value());
  parts_.variable_stream_status_channel->Send(kStatusActive);
  parts_.measurement_channel->Send(Value("MPU_CDateTimeSec", "1"));
  ASSERT_TRUE(Eventually([&] { return parts_.store->GetAll().size() == 1; }));
  ticks->Send(Local(1));
  // The log entry is the visible sign that the cycle has reached its REST send. From here on only
  // Stop can end the wait.
  ASSERT_TRUE(
      Eventually([&] { return !Logged("Sending periodic combined measurement state via REST").empty(); }));

  sender.Stop();
  // The cycle gave up on the gateway: the queue holds only what filled it.
  EXPECT_EQ(parts_.vx_channel->Size(), 1u);
}

// A broker that does not answer never makes a cycle skip its gateway document: the AMQP side of each cycle
// waits in the backlog, whose oldest cycle makes room when it is full. An event context, whose AMQP outcome
// decides its number, goes ashore after the cycles handed on before it.
TEST_F(MeasurementSenderTest, AHangingBrokerNeverHoldsUpTheGatewayDocuments) {
  // One cycle hangs in its send, kAmqpBacklog cycles wait, and two more find the backlog full.
  // That makes exactly two dropped cycles for any backlog size.
  constexpr int kTicks = static_cast<int>(MeasurementSender::kAmqpBacklog) + 3;
  const auto ticks = std::make_shared<Channel<Time>>(1);
  // Set before the start, so that the very first send already hangs.
  amqp_->HoldSends(true);
  MeasurementSender sender(parts_);
  ASSERT_TRUE(sender.StartWithTicksForTest(ticks, -1).has_value());
  parts_.variable_stream_status_channel->Send(kStatusActive);
  StoreValidState();
  ASSERT_TRUE(Eventually([&] { return sender.State().stream_status == kStatusActive; }));
  ticks->Send(Local(1));
  // Cycle 1 must have left the backlog before more ticks arrive. If it were still waiting there,
  // it could be the one dropped and the expected numbers would be wrong.
  ASSERT_TRUE(Eventually([&] { return amqp_->SendsWaiting() == 1; }));
  for (int i = 2; i <= kTicks; ++i) ticks->Send(Local(i));
  std::vector<messages::MeasurementsMessage> queued;
  ASSERT_TRUE(Eventually([&] {
    for (auto& message : Queued()) queued.push_back(std::move(message));
    // A dropped cycle counts as failed on the AMQP side, while its gateway document is still
    // delivered.
    return queued.size() == static_cast<std::size_t>(kTicks) && Counted("measurements_sent_nok") == 2;
  })) << queued.size()
      << " " << Counted("measurements_sent_nok");
  for (int i = 0; i < kTicks; ++i) EXPECT_EQ(queued[i].header.sequence_number, i + 1);
  const std::vector<nlohmann::json> failures = Logged("Failed to send measurements via AMQP");
  ASSERT_THAT(failures, SizeIs(2));
  EXPECT_EQ(failures[0]["level"], "error");
  // Cycle 1 is already being sent, so the oldest one waiting is 2; the second drop then takes 3.
  EXPECT_EQ(failures[0]["error"],
            "the AMQP backlog is full: dropped the oldest waiting cycle, sequence number 2");

  // Sent while the broker still hangs, so the context has to line up behind the waiting cycles. It
  // gets the number kTicks + 1.
  parts_.event_context_channel->Send(ContextAt(30, {Value("A", "1")}));
  amqp_->HoldSends(false);
  std::vector<std::int64_t> expected = {1, 1};  // the cycle whose send was waiting
  // Numbers 2 and 3 were dropped. What remains is 4 to kTicks from the backlog and kTicks + 1 for
  // the context, each twice because there are two files.
  for (int i = 4; i <= kTicks + 1; ++i) expected.insert(expected.end(), {i, i});
  ASSERT_TRUE(Eventually([&] { return AmqpSequences().size() == expected.size(); }));
  sender.Stop();
  EXPECT_EQ(AmqpSequences(), expected);
  EXPECT_EQ(sender.State().sequence_number, kTicks + 2);
}

// A cycle that sends for longer than the interval makes the ticks that fell due meanwhile skipped cycles.
TEST_F(MeasurementSenderTest, CyclesThatFallDueWhileOneIsSendingAreCountedAsSkipped) {
  // As with Stop above, a full queue with one place holds the first cycle in its send, here while
  // the real ticker keeps running.
  parts_.vx_channel = std::make_shared<Channel<Envelope>>(1);
  ASSERT_TRUE(parts_.vx_channel->TrySend(Envelope{}));  // the first cycle blocks on the full gateway queue
  MeasurementSender sender(parts_);
  ASSERT_TRUE(sender.Start(10ms, 0).has_value());
  parts_.measurement_channel->Send(Value("MPU_CDateTimeSec", "1"));
  ASSERT_TRUE(
      Eventually([&] { return !Logged("Sending periodic combined measurement state via REST").empty(); }));
  // Lets about ten intervals of 10 ms pass while the cycle is blocked. One due tick is kept for
  // later, and the limit of 5 leaves room for slow machines.
  const auto blocked_until = steady_clock::now() + 100ms;
  ASSERT_TRUE(Eventually([&] { return steady_clock::now() >= blocked_until; }));
  ASSERT_TRUE(Eventually([&] {
    // Takes out the filler envelope so that the blocked cycle can finish; the missed ticks are
    // counted only after that. TryReceive is used directly because Queued would check the filler
    // as a document.
    while (parts_.vx_channel->TryReceive()) {
    }
    return Counted("measurement_cycles_skipped", "ToZANT_Measurements") >= 5;
  }));
  // The test is far shorter than a minute, so the one summary expected below can only come from
  // stopping.
  sender.Stop();
  EXPECT_GE(Counted("measurement_cycles_skipped", "ToZANT_Measurements"), 5u);
  // The cycles skipped since the last summary are summed up when the sender stops.
  EXPECT_EQ(log_->LinesContaining("measurement cycles skipped in the last minute").size(), 1u);
}

// Uses an interval of one hour, so that no tick falls into the test.
TEST_F(MeasurementSenderTest, StartChecksItsArguments) {
  MeasurementSender sender(parts_);
  EXPECT_EQ(sender.Start(0s, 0).error().Text(), "measurement interval must be greater than zero");
  // The refused start has left the sender usable, so a valid interval is accepted straight
  // afterwards.
  ASSERT_TRUE(sender.Start(1h, 0).has_value());
  EXPECT_EQ(sender.Start(1h, 0).error().Text(), "measurement sender is already running");
  sender.Stop();
  ASSERT_TRUE(sender.Start(1h, -1).has_value());  // a stopped sender starts again
  sender.Stop();

  // Changed only after the first sender has stopped, and checked on a new one. The missing queue
  // is reported by Start, not by the constructor.
  parts_.variable_stream_status_channel = nullptr;
  MeasurementSender incomplete(parts_);
  EXPECT_EQ(incomplete.Start(1h, 0).error().Text(), "measurement sender is missing its status queue");
  EXPECT_EQ(incomplete.RollingStockNumber(), "1234");

  // The status queue is still null here, so two parts are missing. The error names the registry,
  // which shows that it is checked before the queue.
  parts_.registry = nullptr;
  MeasurementSender without_registry(parts_);
  EXPECT_EQ(without_registry.Start(1h, 0).error().Text(),
            "measurement sender is missing its chain-monitoring registry");
}

}  // namespace
}  // namespace qel::streams
