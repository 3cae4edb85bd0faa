/*
 * Runs the load against a local HTTP server that stores what it receives, then checks numbering,
 * pacing, counts and the text of both streams. StreamSink serves on its own thread, and its
 * handler stores a body only once the request has ended. The test therefore waits for three
 * events, stops the load to end both requests, and only then reads the counts and bodies.
 */
#include "process/typical_load.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace qel::bench {
namespace {

// A stand-in for the service's stream routes: reads each request's body to its end, keeps it by path and
// answers 200.
class StreamSink {
 public:
  StreamSink()
      : server_("127.0.0.1:0", platform::http::MakeHandler([this](platform::http::ResponseWriter& writer,
                                                                  platform::http::Request& request) {
                  std::string body;
                  char buffer[4096];
                  for (;;) {
                    auto read = request.Body().Read(buffer);
                    if (!read || *read == 0) break;
                    body.append(buffer, *read);
                  }
                  {
                    std::lock_guard lock(mutex_);
                    bodies_[std::string(request.Path())] = std::move(body);
                  }
                  writer.WriteHeader(200);
                })),
        serving_([this] { (void)server_.ListenAndServe(); }) {
    listening_ = server_.WaitUntilListening(std::chrono::seconds(10));
  }
  ~StreamSink() {
    // Close makes ListenAndServe return; without it the join would wait forever.
    server_.Close();
    serving_.join();
  }

  bool Listening() const { return listening_; }
  int Port() const {
    const std::string address = server_.Address();
    return std::stoi(address.substr(address.rfind(':') + 1));
  }
  std::string Body(const std::string& path) {
    std::lock_guard lock(mutex_);
    return bodies_[path];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;  // guarded by mutex_
  platform::http::Server server_;
  std::thread serving_;  // runs ListenAndServe; joined by the destructor
  bool listening_ = false;
};

TEST(TypicalLoadTest, WritesNumberedEventsAndVariableLinesAtItsRateAndEndsBothStreams) {
  StreamSink sink;
  ASSERT_TRUE(sink.Listening());
  const auto start = Clock::now();
  TypicalLoad load(sink.Port());
  // Events are due at 0, 500 and 1000 ms, so this takes about a second; the deadline only bounds a
  // run that fails.
  for (const auto deadline = start + std::chrono::seconds(10);
       load.Events().size() < 3 && Clock::now() < deadline;) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(load.Stop());

  const std::vector<WrittenEvent> events = load.Events();
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].number, static_cast<std::int64_t>(i + 1));
  // The first event goes out at once, the third a whole period later than the second.
  EXPECT_GE(events[2].at - events[1].at, TypicalLoad::kEventPeriod - std::chrono::milliseconds(1));
  EXPECT_EQ(load.EventWrites().writes, events.size());
  EXPECT_EQ(load.EventWrites().blocked, 0u);
  // Reaching the third event takes about 1000 ms, in which variable writes are due at 0, 100, ...
  // 900 ms: ten of them.
  EXPECT_GE(load.VariableWrites().writes, 10u);

  const std::string event_lines = sink.Body("/events/stream");
  EXPECT_TRUE(event_lines.starts_with("BENCH_EVENT_1,")) << event_lines;
  EXPECT_NE(event_lines.find(",80.5,3\n\n"), std::string::npos) << event_lines;
  const std::string variable_lines = sink.Body("/variables/stream");
  // A value is the variable's number modulo 100 with .5 behind it, so variable 0 sends 0.5 and
  // variable 99, the last line of the first write, 99.5.
  EXPECT_TRUE(variable_lines.starts_with("DB_VAR_0,0.5,")) << variable_lines.substr(0, 100);
  EXPECT_NE(variable_lines.find("\nDB_VAR_99,99.5,"), std::string::npos);
}

}  // namespace
}  // namespace qel::bench
