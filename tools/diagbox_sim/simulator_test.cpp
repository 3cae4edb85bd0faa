// Whole runs of the simulator against the platform's real HTTP server on loopback, with a handler that
// records every request's lines the way the service's handlers read them.
#include "diagbox_sim/simulator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/line_reader.hpp"
#include "platform/base/mutex.hpp"
#include "platform/http/server.hpp"
#include "testing/http_client.hpp"
#include "testing/temp_dir.hpp"

namespace diagbox_sim {
namespace {

using qel::testing::kDeadline;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One request as the handler read it. `lines` holds the text without line endings, and a blank
// line appears as an empty string.
struct Received {
  std::string path;
  std::string transfer_encoding;  // the request's header, empty when absent
  std::vector<std::string> lines;
  std::string error;  // the body's read error, if any
};

// The service's side: answers `statuses[path]` (200 when not set) and `bodies[path]`. A path answered with
// a status other than 200 is refused at once, without reading the body, as the service refuses a second
// stream.
class RecordingService {
 public:
  // Both maps are read by the handler without mutex_, so a test must fill them before it starts a
  // run.
  std::map<std::string, int> statuses;
  std::map<std::string, std::string> bodies;

  void Serve(platform::http::ResponseWriter& writer, platform::http::Request& request) EXCLUDES(mutex_) {
    const std::string path(request.Path());
    // A refused request returns before anything is stored, so To() does not list it; tests of
    // refusals look at the report and the printed answers instead.
    if (auto status = statuses.find(path); status != statuses.end() && status->second != 200) {
      writer.WriteHeader(status->second);
      return;
    }
    Received received{path, std::string(request.Header().Get("Transfer-Encoding").value_or("")), {}, {}};
    platform::base::LineReader reader(request.Body());
    // Next has three outcomes: an error, which is kept along with the lines read before it; an
    // empty optional at the end of the body; or a line.
    for (;;) {
      auto line = reader.Next();
      if (!line) {
        received.error = line.error().Text();
        break;
      }
      if (!*line) break;
      received.lines.emplace_back(**line);
      // Counted while the body is still arriving, because the request joins requests_ only after
      // its last line. A test can therefore see progress on a stream that has not ended.
      if (path == "/variables/stream") CountVariableLine();
    }
    {
      // Stored before a body is written or the handler returns, so once the client has its 200
      // answer, To() already finds the request.
      platform::base::MutexLock lock(mutex_);
      requests_.push_back(std::move(received));
    }
    if (auto body = bodies.find(path); body != bodies.end()) (void)writer.Write(body->second);
  }

  // Every request to `path` that was read to its end, in the order they ended.
  std::vector<Received> To(const std::string& path) const EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    // Returns copies, so the caller can inspect them after the lock is released.
    std::vector<Received> found;
    for (const Received& received : requests_) {
      if (received.path == path) found.push_back(received);
    }
    return found;
  }

  // Waits until `count` variable lines have arrived.
  bool WaitForVariableLines(std::size_t count) EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    // The predicate is checked with mutex_ held, and the result is false if kDeadline passes
    // first. Callers assert on it so that a stalled stream fails the test.
    return lock.WaitUntil(changed_, std::chrono::steady_clock::now() + kDeadline,
                          [&]() REQUIRES(mutex_) { return variable_lines_ >= count; });
  }

 private:
  void CountVariableLine() EXCLUDES(mutex_) {
    platform::base::MutexLock lock(mutex_);
    ++variable_lines_;
    changed_.notify_all();
  }

  // Mutable so that the const To() can lock it.
  mutable platform::base::Mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> requests_ GUARDED_BY(mutex_);
  std::size_t variable_lines_ GUARDED_BY(mutex_) = 0;
};

// Gives each test its own server, service, options and Cancellation, so a stop requested in one
// test does not reach the next. Tests set options_ and service_, call Run, then compare the report
// with what the service received.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests do not collide. Address() supplies the
    // target below once the server is listening.
    server_ = std::make_unique<platform::http::Server>(
        "127.0.0.1:0", platform::http::MakeHandler(
                           [this](auto& writer, auto& request) { service_.Serve(writer, request); }));
    // ListenAndServe occupies its thread while serving, so it gets a task of its own. The wait
    // that follows ensures that a run does not connect too early.
    serving_ = std::async(std::launch::async, [this] { return server_->ListenAndServe(); });
    ASSERT_TRUE(server_->WaitUntilListening(kDeadline));
    options_.target = server_->Address();
    options_.timeout = kDeadline;
  }

  void TearDown() override {
    // Close has to come first, as it is what ends ListenAndServe. The server is destroyed only
    // after the future is ready, because the serving task still uses it until then.
    server_->Close();
    ASSERT_EQ(serving_.wait_for(kDeadline), std::future_status::ready);
    server_.reset();
  }

  Report Run() {
    // A run that returns an error is recorded as a test failure and yields an empty Report, so the
    // test's later checks still have an object to read.
    auto report = RunSimulation(options_, *cancellation_, answers_);
    EXPECT_TRUE(report) << report.error().Text();
    return report.value_or(Report{});
  }

  static const EndpointTotals& TotalsOf(const Report& report, Endpoint endpoint) {
    for (const auto& [used, totals] : report.endpoints) {
      if (used == endpoint) return totals;
    }
    // The function returns a reference, so the fallback for a missing endpoint must be static. Its
    // zero totals let the test go on after the recorded failure.
    static const EndpointTotals kNone;
    ADD_FAILURE() << "endpoint not in the report: " << PathOf(endpoint);
    return kNone;
  }

  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // getline yields no field after a trailing comma, so the last empty one is added here.
    // "E7,1700000000000,,,,,," splits into 7 fields in the loop and becomes 8.
    if (line.ends_with(',')) fields.emplace_back();
    return fields;
  }

  RecordingService service_;
  std::unique_ptr<platform::http::Server> server_;
  std::future<platform::base::Result<void>> serving_;
  std::unique_ptr<Cancellation> cancellation_ = *Cancellation::Create();
  std::ostringstream answers_;
  Options options_;
};

// 2000 lines per second for 100 ms makes 200 lines due, an exact count that does not depend on how
// promptly each line is sent.
TEST_F(SimulatorTest, PacedVariableStreamSendsTheLinesDueInItsDuration) {
  options_.variable_rate = 2000;
  options_.duration = milliseconds(100);
  options_.variables = 7;
  const Report report = Run();

  const std::vector<Received> streams = service_.To("/variables/stream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].transfer_encoding, "chunked");
  EXPECT_EQ(streams[0].error, "");
  ASSERT_EQ(streams[0].lines.size(), 200u);
  // The one-digit index is captured for the check below. The value has one decimal, and the 13
  // digits are a timestamp in milliseconds.
  const std::regex form(R"(DB_VAR_(\d),\d{1,2}\.\d,\d{13})");
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < streams[0].lines.size(); ++i) {
    std::smatch match;
    const std::string& line = streams[0].lines[i];
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    EXPECT_EQ(std::stoul(match[1]), i % 7) << line;
    // The extra byte is the newline that the reader removed. The sum is compared with bytes_sent,
    // which therefore counts body text and not the chunked framing.
    bytes += line.size() + 1;
  }

  const EndpointTotals& totals = TotalsOf(report, Endpoint::kVariables);
  EXPECT_EQ(totals.requests, 1u);
  EXPECT_EQ(totals.items, 200u);
  EXPECT_EQ(totals.lines, 200u);
  EXPECT_EQ(totals.bytes_sent, bytes);
  EXPECT_THAT(totals.statuses, ElementsAre(std::pair(200, 1u)));
  EXPECT_TRUE(report.Ok());
  EXPECT_FALSE(report.interrupted);
  EXPECT_THAT(answers_.str(), HasSubstr("POST /variables/stream: 200 OK (200 variables in 200 lines)"));
}

// 1000 events per second for 50 ms makes 50 events. Each is a block of an event line, any context
// lines and a blank line.
TEST_F(SimulatorTest, EventStreamSendsSequencedEventsWithContextsAndBlankLines) {
  options_.events_rate = 1000;
  options_.duration = milliseconds(50);
  options_.event_context = true;
  const Report report = Run();

  const std::vector<Received> streams = service_.To("/events/stream");
  ASSERT_EQ(streams.size(), 1u);
  const std::vector<std::string>& lines = streams[0].lines;
  std::int64_t expected_sequence = 1;
  // The index advances by whole blocks: 5 lines for an opening event (event, 3 contexts, blank)
  // and 2 for any other.
  for (std::size_t i = 0; i < lines.size();) {
    const std::vector<std::string> event = Fields(lines[i]);
    ASSERT_EQ(event.size(), 8u) << lines[i];
    EXPECT_EQ(event[1].size(), 13u) << lines[i];
    EXPECT_EQ(std::stoll(event[7]), expected_sequence++);
    // An empty third field marks an opening event.
    const std::size_t context = event[2].empty() ? 3 : 0;  // context lines follow opening events only
    for (std::size_t c = 1; c <= context; ++c) {
      ASSERT_LT(i + c, lines.size());
      EXPECT_EQ(Fields(lines[i + c]).size(), 3u) << lines[i + c];
      // A context line's third field repeats the timestamp of the event it belongs to.
      EXPECT_EQ(Fields(lines[i + c])[2], event[1]);
    }
    ASSERT_LT(i + context + 1, lines.size());
    EXPECT_EQ(lines[i + context + 1], "");
    i += context + 2;
  }
  // The sequence starts at 1 and is incremented after each event, so 50 events leave it at 51.
  EXPECT_EQ(expected_sequence, 51);

  const EndpointTotals& totals = TotalsOf(report, Endpoint::kEvents);
  EXPECT_EQ(totals.items, 50u);
  // The line total includes the context and blank lines, while items counts events alone.
  EXPECT_EQ(totals.lines, lines.size());
}

// No streams run here, so the snapshots and the configuration request are the only traffic.
TEST_F(SimulatorTest, SnapshotsArePostedEveryIntervalAndConfigurationOnce) {
  options_.counters_every = milliseconds(40);
  options_.open_events_every = milliseconds(40);
  options_.duration = milliseconds(100);
  options_.configuration_requests = {"environment,3.1,OK,2.0"};
  service_.bodies["/configuration"] = "<Config MajorVersion=\"3\" MinorVersion=\"2\"/>";
  const Report report = Run();

  const std::vector<Received> counters = service_.To("/counters/snapshot");
  ASSERT_EQ(counters.size(), 3u);  // at 0, 40 and 80 ms
  for (const Received& snapshot : counters) {
    // The body is complete before sending, so there is no chunked encoding, unlike on the streams.
    EXPECT_EQ(snapshot.transfer_encoding, "");
    ASSERT_EQ(snapshot.lines.size(), 5u);
    for (const std::string& line : snapshot.lines) EXPECT_EQ(Fields(line).size(), 3u) << line;
    // No variable rate is set, so the counter stays at 0 in each snapshot.
    EXPECT_TRUE(snapshot.lines[0].starts_with("variables_sent,0,")) << snapshot.lines[0];
  }
  const std::vector<Received> open_events = service_.To("/events/snapshot");
  ASSERT_EQ(open_events.size(), 3u);
  for (const Received& snapshot : open_events) {
    // Without an event stream, RunGenerated seeds 3 open events, and each snapshot lists them all.
    ASSERT_EQ(snapshot.lines.size(), 3u);
    for (const std::string& line : snapshot.lines) EXPECT_EQ(Fields(line).size(), 8u) << line;
  }
  const std::vector<Received> configuration = service_.To("/configuration");
  ASSERT_EQ(configuration.size(), 1u);
  EXPECT_THAT(configuration[0].lines, ElementsAre("environment,3.1,OK,2.0"));

  EXPECT_EQ(TotalsOf(report, Endpoint::kCounters).requests, 3u);
  // Items add up over the posts: 3 snapshots of 5 counters give 15, and 3 snapshots of 3 open
  // events give 9.
  EXPECT_EQ(TotalsOf(report, Endpoint::kCounters).items, 15u);
  EXPECT_EQ(TotalsOf(report, Endpoint::kOpenEvents).items, 9u);
  EXPECT_EQ(TotalsOf(report, Endpoint::kConfiguration).bytes_received,
            service_.bodies["/configuration"].size());
  // The answer's body is printed below its status line and is ended with a newline.
  EXPECT_THAT(answers_.str(), HasSubstr("POST /configuration: 200 OK (configuration request)\n"
                                        "<Config MajorVersion=\"3\" MinorVersion=\"2\"/>\n"));
}

// The session covers all five endpoints, with both stream entries and entries whose body spans
// several lines.
TEST_F(SimulatorTest, ReplaySendsEachEntryToItsEndpointWithAndWithoutItsTiming) {
  qel::testing::TempDir dir;
  options_.replay = dir.Write("session.txt",
                              "0s variable DB_VAR_1,12.5,1700000000000\n"
                              "0s event E1,1700000000000,,52.1,5.1,x,80.5,1\n"
                              "0s context DB_VAR_1,12.5,1700000000000\n"
                              "10ms end-event\n"
                              "20ms counters\n"
                              "a,1,x\n"
                              "b,2.5,y\n"
                              ".\n"
                              "30ms open-events\n"
                              "E7,1700000000000,,,,,,\n"
                              ".\n"
                              "30ms configuration environment,3.1,OK,2.0\n"
                              "40ms variable DB_VAR_2,1,1700000000001\n");
  // Both passes use one service, whose records pile up. That is why the checks look for one more
  // variable stream than before and read the latest request with back().
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "as fast as possible" : "with timing");
    options_.as_fast_as_possible = fast;
    const std::size_t before = service_.To("/variables/stream").size();
    const Report report = Run();
    ASSERT_EQ(service_.To("/variables/stream").size(), before + 1);
    EXPECT_THAT(service_.To("/variables/stream").back().lines,
                ElementsAre("DB_VAR_1,12.5,1700000000000", "DB_VAR_2,1,1700000000001"));
    // The event and its context share one stream, and "end-event" arrives as the blank line. That
    // makes 1 item in 3 lines.
    EXPECT_THAT(service_.To("/events/stream").back().lines,
                ElementsAre("E1,1700000000000,,52.1,5.1,x,80.5,1", "DB_VAR_1,12.5,1700000000000", ""));
    // The lone "." ends the body in the session file and is not sent.
    EXPECT_THAT(service_.To("/counters/snapshot").back().lines, ElementsAre("a,1,x", "b,2.5,y"));
    EXPECT_THAT(service_.To("/events/snapshot").back().lines, ElementsAre("E7,1700000000000,,,,,,"));
    EXPECT_THAT(service_.To("/configuration").back().lines, ElementsAre("environment,3.1,OK,2.0"));
    EXPECT_EQ(TotalsOf(report, Endpoint::kVariables).items, 2u);
    EXPECT_EQ(TotalsOf(report, Endpoint::kEvents).items, 1u);
    EXPECT_EQ(TotalsOf(report, Endpoint::kEvents).lines, 3u);
    EXPECT_EQ(TotalsOf(report, Endpoint::kCounters).items, 2u);
    EXPECT_TRUE(report.Ok());
  }
}

TEST_F(SimulatorTest, RefusalsAndErrorAnswersAreReported) {
  service_.statuses["/variables/stream"] = 429;
  service_.statuses["/counters/snapshot"] = 400;
  options_.variable_rate = 50;
  options_.duration = std::chrono::seconds(60);  // the refusal ends the stream long before
  // With an interval equal to the duration, one post goes out at 0 s. The next would be due at 60
  // s, which is not before the end, so the task returns at once and the test stays short.
  options_.counters_every = std::chrono::seconds(60);
  const Report report = Run();

  EXPECT_THAT(TotalsOf(report, Endpoint::kVariables).statuses, ElementsAre(std::pair(429, 1u)));
  EXPECT_THAT(TotalsOf(report, Endpoint::kCounters).statuses, ElementsAre(std::pair(400, 1u)));
  // One status outside 200 to 299 is enough to make the report not Ok, even though both requests
  // were answered.
  EXPECT_FALSE(report.Ok());
  EXPECT_THAT(answers_.str(), HasSubstr("POST /variables/stream: 429 Too Many Requests"));
  EXPECT_THAT(answers_.str(), HasSubstr("POST /counters/snapshot: 400 Bad Request"));
  EXPECT_THAT(FormatText(report), HasSubstr("NOT all answers 2xx"));
}

TEST_F(SimulatorTest, StopEndsAnUnboundedStreamGracefullyAndTheReportMatchesTheService) {
  options_.variable_rate = 0;  // as fast as the service reads, until stopped
  options_.json = true;
  // The run goes on until it is stopped, so it needs a thread of its own while this one waits for
  // lines and requests the stop.
  auto running =
      std::async(std::launch::async, [this] { return RunSimulation(options_, *cancellation_, answers_); });
  ASSERT_TRUE(service_.WaitForVariableLines(5000));
  cancellation_->RequestStop();
  ASSERT_EQ(running.wait_for(kDeadline), std::future_status::ready);
  auto report = running.get();
  ASSERT_TRUE(report) << report.error().Text();

  const std::vector<Received> streams = service_.To("/variables/stream");
  ASSERT_EQ(streams.size(), 1u);
  // No read error means that the service saw the stream reach its proper end and not a dropped
  // connection.
  EXPECT_EQ(streams[0].error, "");
  EXPECT_TRUE(report->interrupted);

  const nlohmann::json json = nlohmann::json::parse(FormatJson(*report));
  EXPECT_EQ(json["target"], server_->Address());
  // A requested stop sets `interrupted` but does not count as a failure, so `ok` stays true.
  EXPECT_EQ(json["ok"], true);
  EXPECT_EQ(json["interrupted"], true);
  ASSERT_EQ(json["endpoints"].size(), 1u);
  const nlohmann::json& variables = json["endpoints"][0];
  EXPECT_EQ(variables["path"], "/variables/stream");
  EXPECT_EQ(variables["requests"], 1);
  // Both sides must agree exactly: a line counted but not delivered, or delivered but not counted,
  // would show here.
  EXPECT_EQ(variables["lines"], streams[0].lines.size());
  EXPECT_EQ(variables["items"], streams[0].lines.size());
  // JSON object keys are strings, so the status appears as "200".
  EXPECT_EQ(variables["statuses"], nlohmann::json({{"200", 1}}));
  EXPECT_EQ(variables["failures"], 0);
  EXPECT_GT(variables["rate_per_s"].get<double>(), 0.0);
}

// Nothing listens on the chosen port, so connecting is refused. The configuration request fails
// first and the variable stream is still tried, so each endpoint shows one failure.
TEST_F(SimulatorTest, ServiceThatIsNotThereIsAFailure) {
  options_.target = qel::testing::LoopbackAddress(qel::testing::FreePort());
  options_.configuration_requests = {"environment,3.1,OK,2.0"};
  options_.variable_rate = 10;
  const Report report = Run();
  EXPECT_EQ(TotalsOf(report, Endpoint::kConfiguration).failures, 1u);
  EXPECT_EQ(TotalsOf(report, Endpoint::kVariables).failures, 1u);
  EXPECT_FALSE(report.Ok());
  EXPECT_THAT(answers_.str(),
              HasSubstr("POST /configuration: failed: dial tcp " + options_.target + ": connection refused"));
}

TEST_F(SimulatorTest, BadTargetOrSessionFileStopsBeforeSending) {
  options_.target = "nowhere";
  options_.configuration_requests = {"x"};
  EXPECT_THAT(RunSimulation(options_, *cancellation_, answers_).error().Text(), HasSubstr("invalid target"));
  // The valid target is restored so that the second call gets past ParseTarget and reaches the
  // session file.
  options_.target = server_->Address();
  options_.replay = "/nonexistent/session.txt";
  EXPECT_THAT(RunSimulation(options_, *cancellation_, answers_).error().Text(), HasSubstr("no such file"));
  // A configuration request was set in options_ for both calls, so its absence shows that each
  // error came before any sending.
  EXPECT_TRUE(service_.To("/configuration").empty());
}

}  // namespace
}  // namespace diagbox_sim
