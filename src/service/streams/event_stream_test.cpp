/*
 * Runs whole request bodies through EventStreamHandler and checks what comes out on every side:
 * response code, queued events and contexts, reported statuses, counters and log lines. Most tests
 * post a complete body on the test's own thread and drain the queues afterwards, so the queues
 * must have room for all that a body produces. The tests for a second stream and for a full queue
 * run the handler on another thread, and wait for a visible effect before they go on.
 */
#include "service/streams/event_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_http.hpp"
#include "testing/pipe_body.hpp"

namespace qel::streams {
namespace {

namespace chainmonitoring = platform::chainmonitoring;
namespace logging = platform::logging;
using measurements::Measurement;
using platform::base::Channel;
using qel::testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr char kPath[] = "/events/stream";

template <class T>
std::vector<T> Drain(Channel<T>& channel) {
  // Takes only what is queued at this moment and does not wait for more, so call it once the
  // stream has handed on what the test expects.
  std::vector<T> items;
  while (auto item = channel.TryReceive()) items.push_back(std::move(*item));
  return items;
}

// Keeps the queue's order, so tests can check the order of the events as well as their number.
std::vector<std::string> Ids(const std::vector<Event>& events) {
  std::vector<std::string> ids;
  for (const Event& event : events) ids.push_back(event.event_id);
  return ids;
}

// The order within a context comes from a hash map, so contexts with several variables are
// compared without regard to order.
std::vector<std::string> Values(const EventContext& context) {
  std::vector<std::string> values;
  for (const Measurement& m : context.measurements) values.push_back(m.name + "=" + m.string_value);
  return values;
}

class EventStreamTest : public ::testing::Test {
 protected:
  // Capturing from debug level up in text form lets the tests match the level and the message
  // together, also for the debug lines at the start and end of a stream.
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kText); }
  void TearDown() override { logging::ResetLogger(); }

  // Serves one request with `body` on `handler`; checks that the answer has no body and returns its status.
  static int Serve(EventStreamHandler& handler, const std::string& method, const std::string& body) {
    qel::testing::FakeRequest request(method, kPath, body);
    qel::testing::RecordingResponseWriter writer;
    handler.ServeHttp(writer, request);
    // Holds for refused and failed requests too: the handler answers with a status code alone.
    EXPECT_EQ(writer.Body(), "");
    return writer.Code();
  }
  int Post(const std::string& body) { return Serve(handler_, "POST", body); }

  // googletest builds a new fixture, and so a new registry, for each test, so the counts start at
  // 0.
  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("FromRS_Diagbox", subtitle)->GetValue();
  }

  std::string Logged() const {
    std::string all;
    for (const std::string& line : log_->Lines()) all += line;
    return all;
  }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  // With room for 100 a test can post first and drain later. A full queue would block the post,
  // and nothing on the test's thread could then empty it.
  const std::shared_ptr<Channel<Event>> events_ = std::make_shared<Channel<Event>>(100);
  const std::shared_ptr<Channel<EventContext>> contexts_ = std::make_shared<Channel<EventContext>>(100);
  const std::shared_ptr<Channel<Status>> statuses_ = std::make_shared<Channel<Status>>(10);
  // Declared last because members are initialised in order and this one copies the pointers above.
  // It starts idle with stored sequence number 0, so a first event numbered 1 is in sequence.
  EventStreamHandler handler_{registry_, events_, contexts_, statuses_};
};

TEST_F(EventStreamTest, HandsOnTheEventAndItsContext) {
  // The CR LF ending, the leading spaces and the trailing tab are here to show that lines are
  // trimmed before they are parsed.
  EXPECT_EQ(Post("E1,1700000000000,,52.1,5.1,x,80.5,1\r\n"
                 "v1,10,1700000000000\n"
                 "  v2,20,1700000001000\t\n"
                 "\n"),
            200);

  const std::vector<Event> events = Drain(*events_);
  ASSERT_EQ(events.size(), 1u);
  const Event& event = events[0];
  EXPECT_EQ(event.event_id, "E1");
  EXPECT_EQ(event.start_time->Rfc3339(), "2023-11-14T22:13:20Z");
  EXPECT_FALSE(event.close_time.has_value());
  EXPECT_EQ(event.gps->latitude, 52.1f);
  EXPECT_EQ(event.gps->longitude, 5.1f);
  EXPECT_EQ(event.speed, 80.5f);
  EXPECT_EQ(event.sequence_number, 1);

  const std::vector<EventContext> contexts = Drain(*contexts_);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].event_id, "E1");
  // The context carries the event's start time, not the time of any measurement; v2 was measured a
  // second later.
  EXPECT_EQ(contexts[0].timestamp, *event.start_time);
  EXPECT_THAT(Values(contexts[0]), UnorderedElementsAre("v1=10", "v2=20"));

  EXPECT_EQ(Counted("events_received_ok"), 1u);
  EXPECT_EQ(Counted("events_received_nok"), 0u);
  EXPECT_EQ(Counted("events_sequence_nok"), 0u);
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusIdle));
  EXPECT_THAT(Logged(), HasSubstr(R"(level=debug msg="Opening event stream")"));
  EXPECT_THAT(Logged(), HasSubstr(R"(level=debug msg="Event stream terminated gracefully")"));
}

TEST_F(EventStreamTest, TheEndOfTheBodyEndsTheLastEvent) {
  // There is neither a blank line nor a final line feed, so the last variable line must still be
  // read before the end of the body hands the event on.
  EXPECT_EQ(Post("E1,1700000000000,,,,,,1\nv,1,1700000000000"), 200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1"));
  const std::vector<EventContext> contexts = Drain(*contexts_);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_THAT(Values(contexts[0]), ElementsAre("v=1"));
}

TEST_F(EventStreamTest, AMalformedEventLineDropsTheEventAndItsLines) {
  EXPECT_EQ(Post("E1,1,2,3,4,5,6\n"
                 "v,1,1700000000000\n"  // taken as an event line again
                 "\n"
                 "E2,,,,,,,1\n"),
            200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E2"));
  // One failure is the event line with seven fields, the other its variable line with three. The
  // blank line after them finds no open event and does nothing.
  EXPECT_EQ(Counted("events_received_nok"), 2u);
  EXPECT_EQ(Counted("events_received_ok"), 1u);
  EXPECT_THAT(Logged(), HasSubstr(R"(level=warning msg="Error parsing event line \"E1,1,2,3,4,5,6\"" )"
                                  R"(error="failed to parse event line, expected 8 tokens but got 7")"));
  EXPECT_THAT(Logged(), HasSubstr(R"(msg="Error parsing event line \"v,1,1700000000000\"")"));
}

TEST_F(EventStreamTest, ChecksSequenceNumbersAcrossStreams) {
  EXPECT_EQ(Post("E,,,,,,,3\n\nE,,,,,,,5\n\nE,,,,,,,6\n\n"), 200);
  EXPECT_EQ(Counted("events_sequence_nok"), 2u);  // 3 after 0, 5 after 3
  EXPECT_EQ(Post("E,,,,,,,7\n"), 200);            // the stored number outlives the stream
  EXPECT_EQ(Counted("events_sequence_nok"), 2u);
  // Traced from the stored 7: the empty number is 0 and fails, -1 after 0 fails, and 0 after -1
  // passes, which brings the count from 2 to 4.
  EXPECT_EQ(Post("E,,,,,,,\n\nE,,,,,,,-1\n\nE,,,,,,,\n"), 200);  // empty is 0: in sequence only after -1
  EXPECT_EQ(Counted("events_sequence_nok"), 4u);
  // Three events from the first post, one from the second and three from the third.
  EXPECT_EQ(Drain(*events_).size(), 7u);  // events out of sequence are handed on all the same
  EXPECT_EQ(Counted("events_received_ok"), 7u);
}

TEST_F(EventStreamTest, ExtremeSequenceNumbersWrapAround) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EventStreamHandler handler(registry_, nullptr, nullptr, nullptr, kStatusIdle, kMax);
  // From the largest value to the smallest the step wraps to 1. Back again it is 2^64 - 1, which
  // is the one failure counted.
  EXPECT_EQ(Serve(handler, "POST", "E,,,,,,,-9223372036854775808\n\nE,,,,,,,9223372036854775807\n"), 200);
  EXPECT_EQ(Counted("events_sequence_nok"), 1u);  // min follows max; max after min does not
  EXPECT_EQ(Counted("events_received_ok"), 2u);   // counted without any queue
}

TEST_F(EventStreamTest, ContextLinesCountOnlyForAnOpenEventWithoutCloseTime) {
  // The "garbage" lines are probes: parsing one would log a warning, so a log without warnings
  // shows that the lines of E1 and E2 were skipped unparsed.
  EXPECT_EQ(Post("E1,1700000000000,1700000001000,,,,,1\n"  // closed
                 "v,1,1700000000000\n"
                 "garbage\n"
                 "\n"
                 "E2,,,,,,,2\n"  // no start time
                 "v,1,1700000000000\n"
                 "garbage\n"
                 "\n"
                 "E3,1700000000000,,,,,,3\n"  // no context lines
                 "\n"),
            200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1", "E2", "E3"));
  EXPECT_THAT(Drain(*contexts_), IsEmpty());
  EXPECT_THAT(Logged(), Not(HasSubstr("level=warning")));
}

TEST_F(EventStreamTest, ALaterValueOfTheSameVariableWins) {
  // The bad line between the two values is skipped with a warning and does not end the event, so
  // the second value still reaches the same context.
  EXPECT_EQ(Post("E1,1700000000000,,,,,,1\n"
                 "v,1,1700000000000\n"
                 "bad\n"
                 "v,2,1700000001000\n"),
            200);
  const std::vector<EventContext> contexts = Drain(*contexts_);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_THAT(Values(contexts[0]), ElementsAre("v=2"));
  EXPECT_THAT(Logged(),
              HasSubstr(R"(level=warning msg="Duplicate measurement found in event context for E1: v")"));
  EXPECT_THAT(Logged(), HasSubstr(R"(level=warning msg="Error on item \"bad\"")"));
  EXPECT_EQ(Counted("events_received_nok"), 0u);  // a bad context line is not counted
}

// Beyond the limit an event's context lines are ignored, with one warning per event; the event and the
// context read so far are still handed on, and the next event starts its own count. 0 switches it off.
TEST_F(EventStreamTest, ContextLinesBeyondTheLimitAreIgnoredWithOneWarningPerEvent) {
  // The last two arguments are the stored sequence number, 0, and the limit, 2 lines per event.
  EventStreamHandler limited(registry_, events_, contexts_, statuses_, kStatusIdle, 0, 2);
  EXPECT_EQ(Serve(limited, "POST",
                  "E1,1700000000000,,,,,,1\nv1,1,1700000000000\nv1,2,1700000000000\nv3,3,1700000000000\n"
                  "not a variable line\n\n"
                  "E2,1700000000000,,,,,,2\nv1,1,1700000000000\nv2,2,1700000000000\n\n"
                  "E3,1700000000000,,,,,,3\nv1,1,1700000000000\nv2,2,1700000000000\nv3,3,1700000000000\n"),
            200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1", "E2", "E3"));
  const std::vector<EventContext> contexts = Drain(*contexts_);
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_THAT(Values(contexts[0]), ElementsAre("v1=2"));  // two lines of one variable count as two
  // E2 has exactly two context lines and so causes no warning: the limit itself is still allowed.
  EXPECT_THAT(Values(contexts[1]), UnorderedElementsAre("v1=1", "v2=2"));
  EXPECT_THAT(Values(contexts[2]), UnorderedElementsAre("v1=1", "v2=2"));
  EXPECT_THAT(log_->LinesContaining("context lines, ignoring the rest"),
              ElementsAre(HasSubstr(R"(level=warning msg="Event E1 has more than 2 context lines)"),
                          HasSubstr(R"(msg="Event E3 has more than 2 context lines)")));
  // This line is the fourth of E1. It would have been quoted in a warning had it been parsed.
  EXPECT_THAT(Logged(), Not(HasSubstr("not a variable line")));

  EventStreamHandler unlimited(registry_, events_, contexts_, statuses_, kStatusIdle, 0, 0);
  std::string body = "E4,1700000000000,,,,,,4\n";
  // 20000 lines are twice the default limit, so keeping them all shows that 0 means no limit and
  // not the default. The names differ, so none replaces another.
  for (int i = 0; i < 20000; ++i) body += "v" + std::to_string(i) + ",1,1700000000000\n";
  EXPECT_EQ(Serve(unlimited, "POST", body), 200);
  const std::vector<EventContext> all = Drain(*contexts_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].measurements.size(), 20000u);
  // Still the two warnings of the first handler; the unlimited one adds none.
  EXPECT_THAT(log_->LinesContaining("context lines, ignoring the rest"), ::testing::SizeIs(2));
}

TEST_F(EventStreamTest, WithoutAContextQueueContextLinesAreIgnored) {
  EventStreamHandler handler(registry_, events_, nullptr, nullptr);
  // The "bad" line would cause a warning if it were parsed, so the quiet log shows that context
  // lines are dropped before parsing.
  EXPECT_EQ(Serve(handler, "POST", "E1,1700000000000,,,,,,1\nv,1,1700000000000\nbad\n"), 200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1"));
  EXPECT_THAT(Logged(), Not(HasSubstr("level=warning")));
}

TEST_F(EventStreamTest, AnOverlongLineFailsTheStreamAndDropsTheOpenEvent) {
  // 70000 bytes exceed the 65,535 allowed in a line. E1 and its context are complete by then, but
  // no blank line has ended them, so both are lost.
  EXPECT_EQ(Post("E1,1700000000000,,,,,,1\nv,1,1700000000000\n" + std::string(70000, 'x') + "\n"), 400);
  EXPECT_THAT(Drain(*events_), IsEmpty());
  EXPECT_THAT(Drain(*contexts_), IsEmpty());
  EXPECT_EQ(handler_.GetStatus(), kStatusFailed);
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusFailed));
  EXPECT_THAT(Logged(),
              HasSubstr(R"(level=warning msg="Event stream terminated with error" error="line too long")"));

  // A failed status does not bar the next stream; only an active one does.
  EXPECT_EQ(Post("E2,,,,,,,2\n"), 200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E2"));
}

TEST_F(EventStreamTest, ASecondStreamIsRefusedWhileOneIsActive) {
  qel::testing::PipeSource body;
  qel::testing::StreamingRequest request("POST", kPath, body);
  qel::testing::RecordingResponseWriter writer;
  std::thread first([&] { handler_.ServeHttp(writer, request); });
  body.Write("E1,,,,,,,1\n\n");
  // Waiting for the queued event proves that the first stream has claimed the slot. Without it the
  // second request could arrive first and be the one accepted.
  ASSERT_TRUE(Eventually([&] { return events_->Size() == 1; }));

  EXPECT_EQ(Post("E2,,,,,,,2\n"), 429);
  EXPECT_EQ(handler_.GetStatus(), kStatusActive);
  EXPECT_THAT(Logged(),
              HasSubstr(R"(level=warning msg="Event stream requested, but stream already active")"));

  // Closing the pipe is the normal end of the body, so the first request finishes with 200 and
  // frees the slot.
  body.Close();
  first.join();
  EXPECT_EQ(writer.Code(), 200);
  // The refused request left no trace here: only the first stream reported statuses.
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusIdle));
  EXPECT_EQ(Post("E2,,,,,,,2\n"), 200);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1", "E2"));
  // Also shows that the refused body was not read: its number 2 would have been stored, and the
  // later E2 would then have followed with a step of 0.
  EXPECT_EQ(Counted("events_sequence_nok"), 0u);
}

TEST_F(EventStreamTest, OptionsLeavesTheStatusAlone) {
  // The body holds a valid event, so the empty event queue below shows that it was not read.
  EXPECT_EQ(Serve(handler_, "OPTIONS", "E1,,,,,,,1\n"), 200);
  EXPECT_EQ(handler_.GetStatus(), kStatusIdle);
  EXPECT_EQ(statuses_->Size(), 0u);
  EXPECT_EQ(events_->Size(), 0u);
}

TEST_F(EventStreamTest, AClosedEventQueueEndsTheStreamWith503) {
  // The handler blocks on a full queue until the service, shutting down, closes it.
  auto full = std::make_shared<Channel<Event>>(1);
  // Fills the only slot, so the handler's first Send has to wait.
  ASSERT_TRUE(full->TrySend(Event{}));
  EventStreamHandler handler(registry_, full, contexts_, statuses_);
  qel::testing::FakeRequest request("POST", kPath,
                                    "E1,1700000000000,,,,,,1\nv,1,1700000000000\n\nE2,,,,,,,2\n");
  qel::testing::RecordingResponseWriter writer;
  std::thread stream([&] { handler.ServeHttp(writer, request); });
  // The handler may not have reached its Send when the queue is closed below. The outcome is the
  // same, because a closed queue refuses an event whether the sender was already waiting or comes
  // later.
  ASSERT_TRUE(Eventually([&] { return handler.GetStatus() == kStatusActive; }));
  full->Close();
  stream.join();

  EXPECT_EQ(writer.Code(), 503);
  EXPECT_EQ(writer.Body(), "");
  EXPECT_EQ(Counted("events_received_ok"), 1u);  // reading stopped at the event it could not hand on
  EXPECT_THAT(Drain(*contexts_), IsEmpty());     // nor its context
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusFailed));
  EXPECT_THAT(Logged(), HasSubstr(R"(level=debug msg="Event stream stopped, the service is shutting down")"));
}

TEST_F(EventStreamTest, AClosedContextQueueEndsTheStreamWith503) {
  contexts_->Close();
  // E1 reaches the open event queue before its context is refused, and reading stops there, so E2
  // never appears.
  EXPECT_EQ(Post("E1,1700000000000,,,,,,1\nv,1,1700000000000\n\nE2,,,,,,,2\n"), 503);
  EXPECT_THAT(Ids(Drain(*events_)), ElementsAre("E1"));  // the event goes before its context
  EXPECT_EQ(handler_.GetStatus(), kStatusFailed);
}

}  // namespace
}  // namespace qel::streams
