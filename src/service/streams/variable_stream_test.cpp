/*
 * Drives the handler with fake requests against a real registry and real queues, then looks at the
 * four things it leaves behind: the answer, the queued measurements, the counts and the log. The
 * order of status changes is read from the status queue, while GetStatus gives only the latest.
 * Most cases run on the test's own thread. Where the handler has to block, on an open body or a
 * full queue, it runs on a second thread, which the test releases and joins before it checks the
 * final outcome.
 */
#include "service/streams/variable_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::Not;

// Only fills in the requests; the handler does not look at the path.
constexpr char kPath[] = "/variables/stream";

// GoogleTest builds a new fixture for each test, so counts, queues and status start afresh.
class VariableStreamTest : public ::testing::Test {
 protected:
  // Debug level, because the opening and the normal end are logged there; text form, because the
  // tests match pieces such as level=debug msg="...".
  void SetUp() override { logging::CaptureLogger(log_, logging::Level::kDebug, logging::LineForm::kText); }
  void TearDown() override { logging::ResetLogger(); }

  // Serves one request with `body`; checks that the answer has no body and returns its status.
  int Serve(const std::string& method, const std::string& body) {
    // Request and writer are new for each call but the handler is not, so a second call meets the
    // status the first one left.
    qel::testing::FakeRequest request(method, kPath, body);
    qel::testing::RecordingResponseWriter writer;
    handler_.ServeHttp(writer, request);
    EXPECT_EQ(writer.Body(), "");
    return writer.Code();
  }
  int Post(const std::string& body) { return Serve("POST", body); }

  // Looks the rate up by title and subtitle in the registry that the handler counts in.
  std::uint64_t Counted(const char* subtitle) const {
    return registry_->Rate("FromRS_Diagbox", subtitle)->GetValue();
  }

  // Takes what is waiting without blocking and leaves the queue empty, so a later call shows only
  // what came after. The result is complete only once no handler is still sending.
  template <class T>
  static std::vector<T> Drain(Channel<T>& channel) {
    std::vector<T> items;
    while (auto item = channel.TryReceive()) items.push_back(std::move(*item));
    return items;
  }
  // Joins the fields untrimmed, so spaces kept by the parser show up; it empties the measurement
  // queue.
  std::vector<std::string> QueuedNames() {
    std::vector<std::string> names;
    for (const Measurement& m : Drain(*measurements_)) names.push_back(m.name + "=" + m.string_value);
    return names;
  }

  // Unlike Drain it removes nothing: each call returns the whole log so far.
  std::string Logged() const {
    std::string all;
    for (const std::string& line : log_->Lines()) all += line;
    return all;
  }

  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  // Both queues have room for more than a test sends. Nothing receives while the handler runs on
  // the test's thread, so a full queue would block the test for good.
  const std::shared_ptr<Channel<Measurement>> measurements_ = std::make_shared<Channel<Measurement>>(100);
  const std::shared_ptr<Channel<Status>> statuses_ = std::make_shared<Channel<Status>>(10);
  // Must stay below the registry and the queues: members are initialised in the order of
  // declaration, and this one copies their pointers.
  VariableStreamHandler handler_{registry_, measurements_, statuses_};
};

TEST_F(VariableStreamTest, QueuesGoodLinesAndCountsEveryLine) {
  // Five lines, three of them good. The first must lose its carriage return, or its timestamp
  // would have 14 characters. The second is trimmed only at its ends: name "b " and value " 2"
  // remain, which QueuedNames joins to "b = 2".
  const std::string body =
      "a,1,1700000000123\r\n"
      " \t b , 2,1700000001000 \xC2\xA0\n"
      "bad\n"
      "\n"
      "c,3,1700000002000";  // the last line ends with the body
  EXPECT_EQ(Post(body), 200);

  EXPECT_THAT(QueuedNames(), ElementsAre("a=1", "b = 2", "c=3"));
  EXPECT_EQ(Counted("variables_received_ok"), 3u);
  EXPECT_EQ(Counted("variables_received_nok"), 2u);  // "bad" and the empty line
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusIdle));
  EXPECT_EQ(handler_.GetStatus(), kStatusIdle);

  const std::string logged = Logged();
  EXPECT_THAT(logged, HasSubstr(R"(level=debug msg="Opening variable stream")"));
  EXPECT_THAT(logged, HasSubstr(R"(level=warning msg="Error on item \"bad\"")"));
  EXPECT_THAT(logged, HasSubstr(R"(error="failed to parse variable line, expected 3 tokens but got 1")"));
  EXPECT_THAT(logged, HasSubstr(R"(level=debug msg="Variable stream terminated gracefully")"));
}

TEST_F(VariableStreamTest, AnEmptyLineOnlyCountsOneFailure) {
  // One line feed makes one empty line; nothing follows it that could count as a second.
  EXPECT_EQ(Post("\n"), 200);
  EXPECT_EQ(Counted("variables_received_nok"), 1u);
  EXPECT_EQ(Counted("variables_received_ok"), 0u);
  EXPECT_EQ(measurements_->Size(), 0u);
}

TEST_F(VariableStreamTest, AnOverlongLineFailsTheStreamAfterTheLinesBeforeIt) {
  // 70000 characters exceed the limit of 64 KiB, which is 65536. The line before is already queued
  // by then, and the good line after it is never reached.
  EXPECT_EQ(Post("a,1,1700000000000\n" + std::string(70000, 'x') + "\nb,2,1700000000000\n"), 400);
  EXPECT_THAT(QueuedNames(), ElementsAre("a=1"));
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusFailed));
  EXPECT_EQ(handler_.GetStatus(), kStatusFailed);
  EXPECT_THAT(Logged(), HasSubstr(R"(msg="Variable stream terminated with error" error="line too long")"));

  // A failed stream does not block the next one.
  EXPECT_EQ(Post("c,3,1700000000000\n"), 200);
  EXPECT_THAT(QueuedNames(), ElementsAre("c=3"));
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusIdle));
}

TEST_F(VariableStreamTest, OptionsLeavesTheStatusAlone) {
  // Starts from failed rather than idle, so that a wrongly made change to idle would show as well.
  // The report of this call is drained next; otherwise the check for an empty status queue would
  // find it.
  handler_.SetStatus(kStatusFailed);
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusFailed));
  EXPECT_EQ(Serve("OPTIONS", "a,1,1700000000000\n"), 200);
  EXPECT_EQ(handler_.GetStatus(), kStatusFailed);
  EXPECT_EQ(statuses_->Size(), 0u);
  EXPECT_EQ(measurements_->Size(), 0u);
}

TEST_F(VariableStreamTest, ASecondStreamIsRefusedWhileOneIsActive) {
  qel::testing::PipeSource body;
  qel::testing::StreamingRequest request("POST", kPath, body);
  qel::testing::RecordingResponseWriter writer;
  // The body stays open until Close, which keeps this stream active while the test posts a second
  // one.
  std::thread first([&] { handler_.ServeHttp(writer, request); });
  body.Write("a,1,1700000000000\n");
  // A queued line proves that the first stream holds the slot; without the wait the second POST
  // could get there first.
  ASSERT_TRUE(Eventually([&] { return measurements_->Size() == 1; }));

  EXPECT_EQ(Post("b,2,1700000000000\n"), 429);
  EXPECT_EQ(handler_.GetStatus(), kStatusActive);
  EXPECT_EQ(measurements_->Size(), 1u);
  EXPECT_THAT(Logged(),
              HasSubstr(R"(level=warning msg="Variable stream requested, but stream already active")"));

  // Has to come before the join: the handler returns only when the body ends.
  body.Close();
  first.join();
  EXPECT_EQ(writer.Code(), 200);
  // Just two reports for two requests: the refused one sent none.
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusIdle));
  EXPECT_EQ(Post("b,2,1700000000000\n"), 200);
  EXPECT_THAT(QueuedNames(), ElementsAre("a=1", "b=2"));
}

TEST_F(VariableStreamTest, AClosedQueueEndsTheStreamWith503) {
  // The handler blocks on a full queue until the service, shutting down, closes it.
  auto full = std::make_shared<Channel<Measurement>>(1);
  // Takes the only place, so the handler's first Send cannot succeed.
  ASSERT_TRUE(full->TrySend(Measurement{}));
  // A handler of its own for the small queue, but with the fixture's registry and status queue, so
  // Counted and Drain work here too.
  VariableStreamHandler handler(registry_, full, statuses_);
  qel::testing::FakeRequest request("POST", kPath, "a,1,1700000000000\nb,2,1700000000000\n");
  qel::testing::RecordingResponseWriter writer;
  std::thread stream([&] { handler.ServeHttp(writer, request); });
  // Active is set before the first Send, so the close may come before that Send or while it
  // blocks. Both make it fail, and the outcome is the same.
  ASSERT_TRUE(Eventually([&] { return handler.GetStatus() == kStatusActive; }));
  full->Close();
  stream.join();

  EXPECT_EQ(writer.Code(), 503);
  EXPECT_EQ(writer.Body(), "");
  EXPECT_EQ(Counted("variables_received_ok"), 1u);  // reading stopped at the first line it could not queue
  EXPECT_THAT(Drain(*statuses_), ElementsAre(kStatusActive, kStatusFailed));
  EXPECT_THAT(Logged(), HasSubstr(R"(msg="Variable stream stopped, the service is shutting down")"));
  // The messages of the other two endings both contain "terminated", so this shows that neither
  // was logged.
  EXPECT_THAT(Logged(), Not(HasSubstr("terminated")));
}

}  // namespace
}  // namespace qel::streams
