/*
 * Runs the VX client against a fake HTTP gateway and checks what can be seen from outside.
 * Envelopes go into a queue, the started client takes them in order and sends them, and the
 * outcome shows in the gateway's recorded requests, the state channel, the histograms and rates of
 * the registry, and the captured log. The client works concurrently with the test, so a test
 * scripts the gateway's answers, queues envelopes, waits for an event that proves the work is
 * done, and only then reads counts or checks that something is absent.
 */
#include "platform/vx/client/client.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/unique_fd.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"
#include "testing/fake_gateway.hpp"
#include "testing/pipe_body.hpp"

namespace platform::vx::client {
namespace {

using namespace std::chrono_literals;
using qel::testing::Eventually;
using ::testing::AllOf;
using ::testing::ElementsAre;
using testing::FakeGateway;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The histogram titles below derive from these paths: "/" becomes "_" between the trace title and
// the status class, so a 200 for this one is filed under
// "ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx".
constexpr std::string_view kMeasurements = "/v2/trainsystemsmonitoringdatameasurements";
constexpr std::string_view kCounters = "/v2/trainsystemsmonitoringdataperformancecounters";

// Without `retry` a failed envelope is dropped and the next one gets its turn; with it the client
// stays on the same envelope until it is delivered or the client stops.
Envelope Put(std::string_view path, bool retry = false) {
  return Envelope{
      .path = std::string(path), .method = "PUT", .message = messages::EmptyObject{}, .retry = retry};
}

// Leaves both durations absent, so the defaults of 1 s and 30 s apply unless the caller sets them.
Config Gateway(std::string host, std::int64_t port) {
  Config config;
  config.host = std::move(host);
  config.port = port;
  return config;
}

// A port on which nothing listens: bound once to find a free one, then released.
std::int64_t ClosedPort() {
  const base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  // The zeroed address leaves the port at 0, which asks the kernel to pick a free one; getsockname
  // then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(ClientStateTest, Texts) {
  EXPECT_EQ(String(kClientStateNotReady), "Not Ready");
  EXPECT_EQ(String(kClientStateReady), "Ready");
  // 2 lies outside the named states and must still give a text.
  EXPECT_EQ(String(static_cast<ClientState>(2)), "Unknown");
}

TEST(NewClientTest, ChecksTheConfiguration) {
  const auto registry = std::make_shared<chainmonitoring::ChainMonitoring>();
  base::Channel<Envelope> queue(1);
  EXPECT_EQ(NewClient(registry, Gateway("gateway", 0), queue, nullptr).error().Text(), "port cannot be zero");
  EXPECT_EQ(NewClient(registry, Gateway("", 80), queue, nullptr).error().Text(), "host cannot be empty");
  auto client = NewClient(registry, Gateway("gateway", 80), queue, nullptr);
  ASSERT_TRUE(client.has_value());
  // The default threshold of five is what the test with five 503 answers relies on.
  EXPECT_EQ((*client)->GetConsecutiveFailures(), 5u);
  EXPECT_EQ((*client)->SetConsecutiveFailures(0).error().Text(), "failures must be one or more");
  EXPECT_TRUE((*client)->SetConsecutiveFailures(1).has_value());
  EXPECT_EQ((*client)->GetConsecutiveFailures(), 1u);
  (*client)->Stop();  // never started: nothing to join
}

// A client talking to a fake gateway, with its log lines, state reports and histograms captured.
class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown. Capturing from trace level up
  // matters because several tests expect trace and debug lines.
  void SetUp() override {
    ASSERT_TRUE(gateway_.Listening());
    logging::CaptureLogger(log_, logging::Level::kTrace, logging::LineForm::kText);
  }
  void TearDown() override {
    // The client is null when the set-up or its creation failed. It stops before the logger is
    // reset, so that its last lines still go to the capture sink; tests that have already stopped
    // it rely on a second Stop being harmless.
    if (client_) client_->Stop();
    logging::ResetLogger();
  }

  // Starts a client of the fake gateway (or of `port`) with the given time limit and open time.
  void StartClient(std::optional<base::Duration> timeout = std::nullopt,
                   std::optional<base::Duration> open_time = std::nullopt, std::int64_t port = 0) {
    // Port 0 can stand for "the fake gateway" because the configuration rejects it as a real port.
    Config config = Gateway("127.0.0.1", port != 0 ? port : gateway_.Port());
    config.timeout = timeout;
    config.circuit_breaker_timeout = open_time;
    auto client = NewClient(registry_, config, queue_, &states_);
    // A fatal assertion in a helper leaves only the helper, so the test body would carry on after
    // it.
    ASSERT_TRUE(client.has_value()) << client.error().Text();
    client_ = std::move(*client);
    client_->Start();
  }

  void Queue(Envelope envelope) { ASSERT_TRUE(queue_.Send(std::move(envelope))); }

  // Waits for the next state report up to the gateway's deadline. A report that never comes gives
  // nullopt and so a failed comparison instead of a hanging test.
  std::optional<ClientState> NextState() {
    if (!base::WaitAny(std::stop_token(), std::chrono::steady_clock::now() + FakeGateway::kDeadline,
                       states_)) {
      return std::nullopt;
    }
    return states_.TryReceive();
  }

  // Reads the log as it is now, without waiting. To show that a line is absent, first wait for
  // something the client does later; Logged is the variant that waits.
  std::vector<std::string> LinesWith(std::string_view text) const { return log_->LinesContaining(text); }
  bool Logged(std::string_view text) const {
    return Eventually([&] { return !LinesWith(text).empty(); });
  }
  // Joins the lines so that a level and its message can be matched together wherever they occur in
  // the log.
  std::string AllLines() const {
    std::string all;
    for (const std::string& line : log_->Lines()) all += line;
    return all;
  }

  // A title nothing was filed under may have no histogram at all; that counts as 0 observations.
  std::uint64_t Observations(const std::string& title) const {
    chainmonitoring::Histogram* histogram = registry_->Histogram(title);
    return histogram == nullptr ? 0 : histogram->GetCount();
  }

  FakeGateway gateway_;
  // Where the client counts and times.
  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<chainmonitoring::ChainMonitoring>();
  const std::shared_ptr<logging::CaptureSink> log_ = std::make_shared<logging::CaptureSink>();
  base::Channel<Envelope> queue_{10};
  base::Channel<ClientState> states_{10};
  // Declared last and therefore destroyed first, while the queue and the state channel it was
  // given still exist.
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, DeliversTheDocumentAndTimesTheExchange) {
  StartClient();
  Queue(Put(kMeasurements));
  Queue(Envelope{.path = std::string(kCounters), .method = "POST", .message = messages::EmptyObject{}});
  ASSERT_TRUE(gateway_.WaitForRequests(2));
  // The client starts as Not Ready, so the first success is a change and gets reported; the second
  // success is not.
  EXPECT_EQ(NextState(), kClientStateReady);

  const auto requests = gateway_.Requests();
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, kMeasurements);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].content_type, "application/json");
  // nullopt means that the header was not sent at all, which is how CurlClient sets up its handle.
  EXPECT_EQ(requests[0].expect, std::nullopt);
  EXPECT_EQ(requests[0].accept, std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, kCounters);

  // The gateway records a request before the client has read the answer and filed its time, so
  // this count has to be polled. Envelopes go out one at a time, so once the second is filed the
  // first is too and can be checked directly.
  ASSERT_TRUE(Eventually([this] {
    return Observations("ToZANT_VX_v2_trainsystemsmonitoringdataperformancecounters_2xx") == 1;
  }));
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx"), 1u);
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx")->GetUnit(),
            chainmonitoring::kUnitMilliseconds);
  EXPECT_THAT(LinesWith("Starting VX client"), ElementsAre(HasSubstr("level=info")));
}

// CurlClient returns an error for every status but 200 and 204, yet the client must judge by the
// status: 404 and 201 count as delivered. Otherwise the retry flag would send the same envelope
// again and change the order of the paths.
TEST_F(ClientTest, AnswersBelow500CountAsDeliveredWithoutRetryOrLog) {
  gateway_.AnswerNext({404, 201, 204});
  StartClient();
  Queue(Put(kMeasurements, /*retry=*/true));
  Queue(Put(kCounters, /*retry=*/true));
  Queue(Put(kMeasurements, /*retry=*/true));
  Queue(Put(kCounters));  // answered 200: marks the end of the three above
  ASSERT_TRUE(gateway_.WaitForRequests(4));
  EXPECT_EQ(NextState(), kClientStateReady);
  // Stop waits for the client's task, so the time of the last exchange is filed before the counts
  // are read.
  client_->Stop();

  std::vector<std::string> paths;
  for (const auto& request : gateway_.Requests()) paths.push_back(request.path);
  EXPECT_THAT(paths, ElementsAre(kMeasurements, kCounters, kMeasurements, kCounters));
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_4xx"), 1u);
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx"), 1u);
  // Two observations: the scripted 201 and the 200 that follows once the script is used up.
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdataperformancecounters_2xx"), 2u);
  EXPECT_THAT(LinesWith("Cannot send"), IsEmpty());
  EXPECT_THAT(LinesWith("Retrying"), IsEmpty());
  EXPECT_THAT(LinesWith("circuit breaker"), IsEmpty());
  EXPECT_EQ(states_.TryReceive(), std::nullopt) << "only the change to Ready is reported";
}

TEST_F(ClientTest, FiveFailuresOpenTheBreakerWhichThenDropsEnvelopesSilently) {
  gateway_.AnswerWith(503);
  StartClient();
  for (int i = 0; i < 5; ++i) Queue(Put(kMeasurements));
  ASSERT_TRUE(gateway_.WaitForRequests(5));
  EXPECT_EQ(NextState(), kClientStateReady) << "a failure while closed leaves the gateway usable";
  EXPECT_EQ(NextState(), kClientStateNotReady);

  EXPECT_THAT(LinesWith(R"(msg="VX circuit breaker has been opened, backing off")"),
              ElementsAre(HasSubstr("level=error")));
  EXPECT_THAT(LinesWith("Current VX circuit breaker state: open, previous circuit breaker state: closed"),
              ElementsAre(HasSubstr("level=trace")));
  const auto failures = LinesWith(R"(msg="Cannot send message to VX")");
  ASSERT_EQ(failures.size(), 5u);
  // The first four failures are warnings. The fifth is only a debug line because the opening of
  // the breaker is already logged as an error.
  for (int i = 0; i < 4; ++i) EXPECT_THAT(failures[i], HasSubstr("level=warning"));
  EXPECT_THAT(failures[4], HasSubstr("level=debug")) << "the failure that opened the breaker";
  EXPECT_THAT(failures[0], HasSubstr(R"(error="failed to send request: response code 503")"));
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_5xx"), 5u);

  // While open, envelopes are refused without reaching the gateway and without a log line; the retrying
  // one at the end shows that the others have been dealt with.
  Queue(Put(kCounters));
  Queue(Put(kCounters));
  Queue(Put(kMeasurements, /*retry=*/true));
  // The 1 s is the default time limit, which is also the delay between retries.
  ASSERT_TRUE(Logged(R"(msg="Retrying after 1s")"));
  // The default open time of 30 s keeps a half-open attempt from adding a sixth request here.
  EXPECT_EQ(gateway_.Count(), 5u);
  EXPECT_EQ(LinesWith("Cannot send message").size(), 5u);
}

// With a threshold of 1 the first 503 opens the breaker for 500 ms. Retries come every 200 ms, so
// roughly those at 200 and 400 ms are refused and the one at 600 ms is the half-open attempt. It
// gets the second 503 and opens the breaker again; 800 and 1000 ms are refused, and 1200 ms gets
// 200 and closes it.
TEST_F(ClientTest, RetryingProbeRecoversThroughHalfOpenAttempts) {
  gateway_.AnswerNext({503, 503});  // down for the first attempt and the first half-open attempt
  StartClient(/*timeout=*/200ms, /*open_time=*/500ms);
  // Set before anything is queued, so that it already applies to the first exchange.
  ASSERT_TRUE(client_->SetConsecutiveFailures(1).has_value());
  Queue(Put(kMeasurements, /*retry=*/true));
  EXPECT_EQ(NextState(), kClientStateReady);
  ASSERT_TRUE(client_->SetConsecutiveFailures(5).has_value());
  Queue(Put(kCounters));
  ASSERT_TRUE(gateway_.WaitForRequests(4));
  client_->Stop();

  std::vector<std::string> paths;
  for (const auto& request : gateway_.Requests()) paths.push_back(request.path);
  EXPECT_THAT(paths, ElementsAre(kMeasurements, kMeasurements, kMeasurements, kCounters))
      << "one real attempt per open time; refusals in between do not reach the gateway";
  EXPECT_EQ(states_.TryReceive(), std::nullopt) << "Not Ready was never reported: the state starts so";

  const std::string log = AllLines();
  // Opening from closed is an error; opening again after a failed half-open attempt is only a
  // debug line, so a long outage does not fill the log with errors.
  EXPECT_THAT(log, HasSubstr(R"(level=error msg="VX circuit breaker has been opened, backing off")"));
  EXPECT_THAT(log, HasSubstr(R"(level=debug msg="VX circuit breaker has been opened, backing off")"));
  EXPECT_THAT(log,
              HasSubstr(R"(level=debug msg="VX circuit breaker has been half-opened, attempting to send")"));
  EXPECT_THAT(log, HasSubstr(R"(level=info msg="VX circuit breaker has been closed, resuming sending")"));
  EXPECT_THAT(log, HasSubstr(R"(level=trace msg="Retrying after 200ms")"));
  EXPECT_GE(LinesWith("Retrying after 200ms").size(), 2u);
  EXPECT_THAT(LinesWith(R"(msg="Cannot send message to VX")"),
              ElementsAre(HasSubstr("level=debug"), HasSubstr("level=debug")))
      << "both failures left the breaker open";
}

// Documents without the retry flag that fail, or meet the open breaker, are counted per kind and summed up
// once the breaker has closed again; a failure the gateway recovers from before the breaker opens is not
// part of a later sum.
TEST_F(ClientTest, DroppedDocumentsAreCountedPerKindAndSummedUpWhenTheBreakerCloses) {
  constexpr std::string_view kEvents = "/v2/trainsystemsmonitoringdataconditionmonitoringevents";
  constexpr std::string_view kOpenEvents = "/v1/trainsystemsmonitoringdataopenevents";
  constexpr std::string_view kSum = "documents dropped while the VX gateway was unavailable";
  gateway_.AnswerWith(503);
  StartClient(/*timeout=*/100ms, /*open_time=*/300ms);
  ASSERT_TRUE(client_->SetConsecutiveFailures(1).has_value());
  Queue(Put(kEvents));  // fails and opens the breaker
  Queue(Put(kCounters));
  Queue(Put(kOpenEvents));
  // The measurements go last: envelopes are handled in order, so a count of two for them proves
  // that the earlier ones have been dealt with. All four must be refused within the 300 ms open
  // time for the request count to stay at 1.
  Queue(Put(kMeasurements));
  Queue(Put(kMeasurements));
  ASSERT_TRUE(
      Eventually([this] { return registry_->Rate("ToZANT_VX", "measurements_dropped")->GetValue() == 2; }));
  EXPECT_EQ(gateway_.Count(), 1u);
  EXPECT_THAT(LinesWith(kSum), IsEmpty()) << "no sum while the gateway is still unavailable";

  gateway_.AnswerWith(200);
  Queue(Put(kMeasurements, /*retry=*/true));  // waits for the half-open attempt, which closes the breaker
  ASSERT_TRUE(Logged("circuit breaker has been closed"));
  ASSERT_TRUE(Logged(kSum)) << "the sum follows the line that the breaker closed";
  EXPECT_THAT(LinesWith(kSum),
              ElementsAre(AllOf(HasSubstr("level=warning"),
                                HasSubstr(R"(msg="5 documents dropped while the VX gateway)"))));
  // One of each of three kinds and two measurements make the 5 in the logged sum. The envelope
  // that opened the breaker is included; the retried one was delivered and is not.
  const std::pair<const char*, std::uint64_t> counted[] = {
      {"events_dropped", 1}, {"counters_dropped", 1}, {"openevents_dropped", 1}, {"measurements_dropped", 2}};
  for (const auto& [subtitle, count] : counted) {
    EXPECT_EQ(registry_->Rate("ToZANT_VX", subtitle)->GetValue(), count) << subtitle;
  }

  // One failure while the breaker stays closed, then success: dropped and counted, but in no sum.
  ASSERT_TRUE(client_->SetConsecutiveFailures(5).has_value());
  // Only the next answer is a 503; after it the gateway returns to the standing 200. The first
  // counters document is therefore dropped, raising that rate from 1 to 2, and the second is
  // delivered.
  gateway_.AnswerNext({503});
  Queue(Put(kCounters));
  Queue(Put(kCounters));
  // Two requests so far: the one that opened the breaker and the half-open one that closed it.
  ASSERT_TRUE(gateway_.WaitForRequests(4));
  EXPECT_TRUE(
      Eventually([this] { return registry_->Rate("ToZANT_VX", "counters_dropped")->GetValue() == 2u; }));
  ASSERT_TRUE(client_->SetConsecutiveFailures(1).has_value());
  // The 503 drops the first events document and opens the breaker; the retrying one waits out the
  // open time and closes it. The second sum is 1, which shows that neither the earlier 5 nor the
  // counters document dropped in between is carried over.
  gateway_.AnswerNext({503});
  Queue(Put(kEvents));
  Queue(Put(kEvents, /*retry=*/true));
  ASSERT_TRUE(Eventually([this] { return LinesWith("circuit breaker has been closed").size() == 2; }));
  ASSERT_TRUE(Eventually([this, kSum] { return LinesWith(kSum).size() == 2; }));
  EXPECT_THAT(LinesWith(kSum), ElementsAre(HasSubstr("msg=\"5 documents"), HasSubstr("msg=\"1 documents")));
}

TEST_F(ClientTest, StopDuringARetryWaitEndsWithoutAnotherAttempt) {
  gateway_.AnswerWith(503);
  // The time limit is also the retry delay, so 10 s leaves ample room for the stop to fall into
  // the wait.
  StartClient(/*timeout=*/10s);
  Queue(Put(kMeasurements, /*retry=*/true));
  Queue(Put(kCounters));  // still queued at the stop: never sent
  ASSERT_TRUE(Logged(R"(msg="Retrying after 10s")"));
  client_->Stop();
  // A second Stop does nothing more, hence the single shutdown line below.
  client_->Stop();
  EXPECT_EQ(gateway_.Count(), 1u);
  EXPECT_THAT(LinesWith("Shutting down VX client"), ElementsAre(HasSubstr("level=info")));
  // The retrying envelope had already been taken from the queue; only the counters document is
  // left in it.
  EXPECT_EQ(queue_.Size(), 1u);
}

TEST_F(ClientTest, InvalidAndUnserialisableEnvelopesAreDropped) {
  StartClient();
  messages::CountersMessage counters;
  // JSON has no form for NaN, so this message passes validation but cannot be serialised.
  counters.counters.counters.push_back({.counter_name = "c", .counter_value = std::nanf("")});
  Queue(Envelope{.path = std::string(kMeasurements), .method = "GET", .message = messages::EmptyObject{}});
  Queue(Envelope{.path = "v2/x", .method = "PUT", .message = messages::EmptyObject{}});
  // The retry flag must not help here: serialising again would fail the same way and block the
  // queue for good.
  Queue(Envelope{.path = std::string(kCounters), .method = "PUT", .message = counters, .retry = true});
  // A valid envelope at the end; its arrival proves that the three before it were given up without
  // stopping the client.
  Queue(Put(kMeasurements));
  ASSERT_TRUE(gateway_.WaitForRequests(1));
  ASSERT_TRUE(Logged("Cannot marshal message content"));

  EXPECT_THAT(
      LinesWith("Cannot validate envelope"),
      ElementsAre(AllOf(HasSubstr("level=error"), HasSubstr(R"(error="method \"GET\" is not PUT or POST")")),
                  HasSubstr(R"(error="path \"v2/x\" does not start with /")")));
  EXPECT_THAT(
      LinesWith("Cannot marshal message content"),
      ElementsAre(AllOf(HasSubstr("level=error"), HasSubstr("error=\"json: unsupported value: NaN\""))));
  const auto requests = gateway_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kMeasurements);
}

// CurlClient does not follow the 302, and the trace cannot file that status, so the exchange ends
// with status 0 and the trace's error. No 5xx is involved, yet the client has to count it as a
// failure.
TEST_F(ClientTest, RedirectIsNotFollowedAndCountsAsFailure) {
  gateway_.AnswerNext({302});
  gateway_.RedirectTo("/elsewhere");
  StartClient();
  // With a threshold of 2 the redirect alone leaves the breaker closed, and the 500 further down
  // opens it.
  ASSERT_TRUE(client_->SetConsecutiveFailures(2).has_value());
  Queue(Put(kMeasurements));
  ASSERT_TRUE(Logged("Cannot send message to VX"));
  EXPECT_THAT(LinesWith("Cannot send message to VX"),
              ElementsAre(AllOf(
                  HasSubstr("level=warning"),
                  HasSubstr(R"(error="failed to end client trace: not interested in response code 302")"))));
  EXPECT_EQ(gateway_.Count(), 1u);
  EXPECT_EQ(Observations("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx"), 0u);

  // The failure counted for the breaker: one more opens it.
  gateway_.AnswerNext({500});
  Queue(Put(kMeasurements));
  // Ready comes from the redirect, since a failure while the breaker is closed still leaves the
  // gateway usable; Not Ready comes from the 500.
  EXPECT_EQ(NextState(), kClientStateReady);
  EXPECT_EQ(NextState(), kClientStateNotReady);
}

TEST_F(ClientTest, GatewayNotListeningIsAFailure) {
  StartClient(std::nullopt, std::nullopt, ClosedPort());
  Queue(Put(kMeasurements));
  ASSERT_TRUE(Logged("Cannot send message to VX"));
  // The port differs from run to run, so the error text is matched in two pieces around it.
  EXPECT_THAT(LinesWith("Cannot send message to VX"),
              ElementsAre(AllOf(HasSubstr("level=warning"),
                                HasSubstr(R"(error="failed to send content: connect 127.0.0.1:)"),
                                HasSubstr(R"(: connection refused")"))));
}

TEST_F(ClientTest, TimeLimitEndsAnExchangeTheGatewayDoesNotAnswer) {
  // Held, the gateway gives no answer, so only the client's own limit of 200 ms can end the
  // exchange.
  gateway_.Hold();
  StartClient(/*timeout=*/200ms);
  Queue(Put(kMeasurements));
  ASSERT_TRUE(Logged("Cannot send message to VX"));
  EXPECT_THAT(LinesWith("Cannot send message to VX"),
              ElementsAre(HasSubstr(R"(error="failed to send content: timed out after 200 ms)")));
  gateway_.Release();
  // The client carries on with the next envelope.
  Queue(Put(kCounters));
  ASSERT_TRUE(Eventually([this] {
    return Observations("ToZANT_VX_v2_trainsystemsmonitoringdataperformancecounters_2xx") == 1;
  }));
}

TEST_F(ClientTest, StateReportsAreDroppedWhenNobodyReadsThem) {
  // Room for a single report. The client is built by hand because StartClient would connect it to
  // the fixture's channel.
  base::Channel<ClientState> unread(1);
  gateway_.AnswerNext({200, 503});
  auto client = NewClient(registry_, Gateway("127.0.0.1", gateway_.Port()), queue_, &unread);
  ASSERT_TRUE(client.has_value());
  client_ = std::move(*client);
  ASSERT_TRUE(client_->SetConsecutiveFailures(1).has_value());
  client_->Start();
  Queue(Put(kMeasurements));                  // Ready: fills the state queue
  Queue(Put(kMeasurements));                  // Not Ready: dropped, the queue is full
  Queue(Put(kMeasurements, /*retry=*/true));  // refused by the open breaker, then retried
  // Envelopes are handled in order, so this line shows that the Not Ready report has already been
  // tried; only then does reading the channel prove that it was dropped.
  ASSERT_TRUE(Logged("Retrying after 1s"));
  EXPECT_EQ(unread.TryReceive(), kClientStateReady);
  EXPECT_EQ(unread.TryReceive(), std::nullopt);
  // `unread` is local to the test body and is gone before TearDown runs, so the client has to stop
  // using it here.
  client_->Stop();
}

}  // namespace
}  // namespace platform::vx::client
