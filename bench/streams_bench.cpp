// Variable- and event-stream intake rates: the line parsers alone, a whole variable-stream handler fed
// from memory into a draining consumer (parse, count, queue), and the same end to end over loopback HTTP,
// beside the plain loopback TCP rate measured in the same run.
//
//   build/bench/streams_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/server.hpp"
#include "service/streams/event_line.hpp"
#include "service/streams/variable_line.hpp"
#include "service/streams/variable_stream.hpp"
#include "testing/fake_http.hpp"

namespace {

using bench::Clock;
using platform::base::Channel;
using qel::measurements::Measurement;
using qel::streams::Status;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits at each newline and drops it. Text behind the last newline is left out: "a\nb\nc" gives a
// and b.
std::vector<std::string> SplitLines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  return lines;
}

// Parses all lines five times and returns the successful parses per second. Rejected lines take
// time but do not count, so they lower the rate.
template <class Parse>
double ParseRate(const std::vector<std::string>& lines, Parse parse) {
  const auto start = Clock::now();
  std::size_t parsed = 0;
  for (int round = 0; round < 5; ++round) {
    for (const std::string& line : lines) parsed += parse(line) ? 1 : 0;
  }
  return static_cast<double>(parsed) / Seconds(start);
}

// A consumer that drains the handler's queues, as the measurement sender does.
struct Drain {
  std::shared_ptr<Channel<Measurement>> measurements = std::make_shared<Channel<Measurement>>(10);
  std::shared_ptr<Channel<Status>> status = std::make_shared<Channel<Status>>(1);
  std::size_t received = 0;
  std::vector<Measurement> batch;
  // Declared last so that the queues and the counter exist before the thread starts using them.
  std::thread thread{[this] {
    while (true) {
      // Neither the stop token nor the deadline can end this wait, so only a queue can. The result
      // is the index of the ready one, 0 for measurements and 1 for status.
      auto ready = platform::base::WaitAny(std::stop_token(), std::chrono::steady_clock::time_point::max(),
                                           *measurements, *status);
      if (*ready == 0) {
        batch.clear();
        if (measurements->TryReceiveAll(batch) == 0) return;  // closed and drained
        received += batch.size();
      } else if (!status->TryReceive()) {
        // Reached when the status queue was ready but gave nothing, which means it is closed.
        return;
      }
    }
  }};

  // Call once, after the handler has returned. Closing the queues ends the thread's loop, and
  // reading received after the join needs no lock.
  std::size_t Finish() {
    measurements->Close();
    status->Close();
    thread.join();
    return received;
  }
};

// The registry the handlers count into, configured as the service's.
const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& Registry() {
  // Built once, on the first call, then shared by all handlers of the run; both rate functions
  // fetch it before their clock starts.
  static const auto kRegistry = [] {
    auto registry = std::make_shared<platform::chainmonitoring::ChainMonitoring>();
    platform::chainmonitoring::ChainMonitoringConfig config;
    config.service = "qel_kvor";
    registry->WithConfig(config);
    return registry;
  }();
  return kRegistry;
}

double HandlerRate(const std::string& body) {
  Drain drain;
  qel::streams::VariableStreamHandler handler(Registry(), drain.measurements, drain.status);
  qel::testing::FakeRequest request("POST", "/variables/stream", body);
  qel::testing::RecordingResponseWriter writer;
  // The clock covers ServeHttp alone. Measurements still queued when it returns are drained in
  // Finish, outside the time but inside the count.
  const auto start = Clock::now();
  handler.ServeHttp(writer, request);
  const double seconds = Seconds(start);
  return static_cast<double>(drain.Finish()) / seconds;
}

double HttpRate(const std::string& body) {
  Drain drain;
  auto handler =
      std::make_shared<qel::streams::VariableStreamHandler>(Registry(), drain.measurements, drain.status);
  platform::http::Server server("127.0.0.1:0", handler);
  std::thread serving([&server] { (void)server.ListenAndServe(); });
  if (!server.WaitUntilListening(std::chrono::seconds(10))) std::abort();
  // Connecting is part of the time, starting the server is not.
  const auto start = Clock::now();
  const int fd = bench::Connect(bench::PortOf(server.Address()));
  bench::SendAll(fd, "POST /variables/stream HTTP/1.1\r\nHost: bench\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n");
  bench::SendAll(fd, body);
  // Waits for the first bytes of the answer, which mark the end of the timed part; their content
  // is not looked at.
  char response[4096];
  (void)::recv(fd, response, sizeof response, 0);
  const double seconds = Seconds(start);
  ::close(fd);
  // Close lets ListenAndServe return so that the join can end. The queues are closed only after
  // that, in Finish, once the server has stopped.
  server.Close();
  serving.join();
  return static_cast<double>(drain.Finish()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  // The shift turns megabytes into bytes: the default 64 becomes 67,108,864.
  const std::string body = bench::Lines(megabytes << 20);
  const auto variable_lines = SplitLines(body);
  std::vector<std::string> event_lines;
  for (int i = 0; i < 100000; ++i) {
    event_lines.push_back("E" + std::to_string(i) + ",1700000000000,,52.1,5.1,x,80.5," + std::to_string(i));
  }

  std::printf("parseVariableLine:       %6.2f M lines/s\n",
              ParseRate(variable_lines, [](const std::string& l) {
                return qel::streams::ParseVariableLine(l).has_value();
              }) / 1e6);
  std::printf("parseEventLine:          %6.2f M lines/s\n",
              ParseRate(event_lines, [](const std::string& l) {
                return qel::streams::ParseEventLine(l).has_value();
              }) / 1e6);
  double handler = 0, http = 0, tcp_seconds = 1e9;
  // Each figure is the best of three rounds: the highest rate, or for TCP the shortest time, which
  // starts at 1e9 so that the first round replaces it.
  for (int round = 0; round < 3; ++round) {
    handler = std::max(handler, HandlerRate(body));
    http = std::max(http, HttpRate(body));
    std::size_t tcp_lines = 0;
    tcp_seconds = std::min(tcp_seconds, bench::PlainTcpSeconds(body, tcp_lines));
  }
  std::printf("handler, in process:     %6.2f M lines/s (parse, count, queue to a draining consumer)\n",
              handler / 1e6);
  std::printf("handler over HTTP:       %6.2f M lines/s (%.2f of in process)\n", http / 1e6, http / handler);
  // The TCP run sends the same body, so its line rate uses the line count of variable_lines.
  std::printf("plain loopback TCP:      %6.2f M lines/s, %.0f MB/s\n",
              static_cast<double>(variable_lines.size()) / tcp_seconds / 1e6,
              static_cast<double>(body.size()) / (1 << 20) / tcp_seconds);
  return 0;
}
