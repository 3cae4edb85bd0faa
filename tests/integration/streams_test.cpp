// The Diagbox's two streams against the real binary: chunked POSTs over loopback, the answers, what chain
// monitoring counted, and a shutdown that cuts streams still open; and the line limit of every reader of
// the intake, streams, snapshots and configuration requests alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_test_fixture.hpp"
#include "testing/http_client.hpp"

namespace {

using qel::testing::Client;
using qel::testing::FreePort;
using qel::testing::LoopbackAddress;

// One chunk of a chunked body.
std::string Chunk(std::string_view data) {
  std::ostringstream chunk;
  chunk << std::hex << data.size() << "\r\n" << data << "\r\n";
  return chunk.str();
}

constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string StreamRequest(std::string_view path) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: diagbox\r\nTransfer-Encoding: chunked\r\n\r\n";
}

class StreamsTest : public qel::testing::ServiceTest {
 protected:
  void SetUp() override {
    port_ = FreePort();
    spool_ = dir_.Path() / "spool";
    std::filesystem::create_directories(spool_);
    service_ = Start(
        "logging:\n  default_level: info\n  stdout_level: info\n"
        "vx:\n  host: 127.0.0.1\n  port: 9\n"
        "features:\n  vx_client_disabled: true\n"
        "amqp:\n  url: amqp://127.0.0.1:1\n"
        "intervals:\n  measurements: 10s\n"
        "chainmonitoring:\n  service: qel_kvor\n  spool_directory: " +
        spool_.string() +
        "\n  flush_interval: 10ms\n"
        "service_endpoint:\n  address: 127.0.0.1\n  port: " +
        std::to_string(port_) + "\n");
    ASSERT_TRUE(service_->WaitForStdout("Started qel_kvor")) << service_->Stdout();
  }

  void TearDown() override {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->ExitCode(), 0) << service_->Stdout();
  }

  // Waits until the metrics spool file shows `count` for the rate `subtitle` under FromRS_Diagbox.
  bool WaitForCount(std::string_view subtitle, int count) {
    const std::string line =
        "qel_kvor multi,rate FromRS_Diagbox," + std::string(subtitle) + " " + std::to_string(count) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + qel::testing::kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(spool_ / "qel_kvor.txt");
      const std::string contents((std::istreambuf_iterator<char>(file)), {});
      if (contents.find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling interval
    }
    return false;
  }

  int port_ = 0;
  std::filesystem::path spool_;
  std::unique_ptr<qel::testing::ChildProcess> service_;
};

TEST_F(StreamsTest, EventStreamCountsChecksSequencesAndAnswers) {
  Client stream(LoopbackAddress(port_));
  ASSERT_TRUE(stream.Send(StreamRequest("/events/stream")));
  ASSERT_TRUE(stream.Send(Chunk("E1,1700000000000,,52.1,5.1,x,80.5,3\n\n")));
  ASSERT_TRUE(stream.Send(Chunk("  E2, bad ,,,,x,,4\n\nE3,1700000000000,,,,x,,5\nV1,7,1700000000000\n")));
  ASSERT_TRUE(stream.Send(Chunk("\nonly,seven,fields,x,x,x,x\n")));
  ASSERT_TRUE(WaitForCount("events_received_ok", 2)) << service_->Stdout();

  // A second stream while this one is open is refused.
  auto second = qel::testing::HttpExchange(port_, StreamRequest("/events/stream") + std::string(kLastChunk));
  EXPECT_EQ(second.status, 429);

  ASSERT_TRUE(stream.Send(Chunk("E4,,,,,x,,6")));  // the last event has no blank line after it
  ASSERT_TRUE(stream.Send(kLastChunk));
  EXPECT_EQ(stream.ReadResponse().status, 200);
  EXPECT_TRUE(WaitForCount("events_received_ok", 3));
  EXPECT_TRUE(WaitForCount("events_received_nok", 2));  // E2's start time and the seven fields
  EXPECT_TRUE(WaitForCount("events_sequence_nok", 2));  // 3 after 0, 5 after 3; 6 follows 5
  EXPECT_NE(service_->Stdout().find("msg=\"Event stream requested, but stream already active\""),
            std::string::npos);
}

TEST_F(StreamsTest, OverLongLineEndsTheStreamWith400) {
  Client stream(LoopbackAddress(port_));
  ASSERT_TRUE(stream.Send(StreamRequest("/events/stream")));
  ASSERT_TRUE(stream.Send(Chunk("E1,1700000000000,,,,x,,1\n" + std::string(70000, 'a') + "\n")));
  ASSERT_TRUE(stream.Send(kLastChunk));
  EXPECT_EQ(stream.ReadResponse().status, 400);
  EXPECT_NE(service_->Stdout().find("msg=\"Event stream terminated with error\" error=\"line too long\""),
            std::string::npos)
      << service_->Stdout();
  // A new stream is accepted after the failed one.
  auto next = qel::testing::HttpExchange(port_, StreamRequest("/events/stream") + std::string(kLastChunk));
  EXPECT_EQ(next.status, 200);
}

TEST_F(StreamsTest, VariableStreamCountsGoodAndBadLines) {
  Client stream(LoopbackAddress(port_));
  ASSERT_TRUE(stream.Send(StreamRequest("/variables/stream")));
  ASSERT_TRUE(stream.Send(Chunk("V1,7,1700000000123\n V2 , x ,1700000000abc \nV3,1,1700000000\n")));
  ASSERT_TRUE(stream.Send(Chunk("V4,1,17000000001234\n\nV5,a,b,1700000000000\n")));
  EXPECT_TRUE(WaitForCount("variables_received_ok", 2)) << service_->Stdout();
  EXPECT_TRUE(WaitForCount("variables_received_nok", 4));
  // Nothing drains the queues yet: the stream stays open until shutdown cuts it (TearDown).
}

// A line together with its line end may have 65,536 bytes; a last line without a line end has none to
// count (on the event stream it may hold 65,535 bytes all the same). Each row sends one line of `length`
// bytes with its `ending`, alone or as the last of the body, to every reader. Whether the reader took the
// line shows in its answer: a stream ends normally (200) or with the read error (400); a snapshot refuses
// the line as no counter or open event (400) or ends silently before it (200); a configuration request
// whose third field carries the padding is looked up (as a short one is) or cannot be parsed (400).
TEST_F(StreamsTest, EveryReaderTakesALineThatFitsWithItsLineEndAndNoLonger) {
  struct Row {
    std::size_t length;
    std::string_view ending;
    bool fits;             // on every reader but the event stream
    bool fits_event_line;  // on the event stream
  };
  const std::vector<Row> rows = {
      {65535, "\n", true, true},     {65536, "\n", false, false}, {65534, "\r\n", true, true},
      {65535, "\r\n", false, false}, {65535, "", true, true},     {65536, "", true, false},
      {65537, "", false, false},
  };
  const auto post = [this](std::string_view path, const std::string& body) {
    return qel::testing::HttpExchange(port_, "POST " + std::string(path) +
                                                 " HTTP/1.1\r\nHost: diagbox\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body)
        .status;
  };
  const std::string request_start = "environment,3.1,";
  const std::string request_end = ",sw";
  const int looked_up = post("/configuration", request_start + "0" + request_end + "\n");
  ASSERT_NE(looked_up, 400);
  ASSERT_NE(looked_up, 0);

  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.length) + (row.ending.empty()   ? " at the end"
                                               : row.ending == "\n" ? " + LF"
                                                                    : " + CRLF"));
    const std::string line = std::string(row.length, 'x') + std::string(row.ending);
    EXPECT_EQ(post("/events/stream", line), row.fits_event_line ? 200 : 400);
    EXPECT_EQ(post("/variables/stream", line), row.fits ? 200 : 400);
    EXPECT_EQ(post("/counters/snapshot", line), row.fits ? 400 : 200);
    EXPECT_EQ(post("/events/snapshot", line), row.fits ? 400 : 200);
    const std::string first_line = request_start +
                                   std::string(row.length - request_start.size() - request_end.size(), '0') +
                                   request_end;
    const std::string request =
        row.ending.empty() ? first_line : first_line + std::string(row.ending) + "second,line,is,ignored\n";
    EXPECT_EQ(post("/configuration", request), row.fits ? looked_up : 400);
  }
}

TEST_F(StreamsTest, ShutdownEndsOpenStreams) {
  Client events(LoopbackAddress(port_));
  ASSERT_TRUE(events.Send(StreamRequest("/events/stream")));
  std::string many;
  for (int i = 1; i <= 30; ++i) many += "E" + std::to_string(i) + ",,,,,x,," + std::to_string(i) + "\n\n";
  ASSERT_TRUE(events.Send(Chunk(many)));
  // Forwarding takes every event (no channel accepts them here); the stream stays open.
  EXPECT_TRUE(WaitForCount("events_received_ok", 30)) << service_->Stdout();

  Client variables(LoopbackAddress(port_));
  ASSERT_TRUE(variables.Send(StreamRequest("/variables/stream")));
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "V" + std::to_string(i) + ",1,1700000000000\n";
  ASSERT_TRUE(variables.Send(Chunk(lines)));
  // The measurement sender takes every value; the stream stays open.
  EXPECT_TRUE(WaitForCount("variables_received_ok", 30)) << service_->Stdout();
  // TearDown's SIGTERM must end both streams and the process with status 0.
}

}  // namespace
