// Streaming intake over loopback: how many variable-stream lines per second a trivial line-counting
// handler takes through the HTTP server, against plain TCP reading the same bytes on the same machine in
// the same run. Prints both and their ratio.
//
//   build/bench/http_stream_bench [megabytes]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"

namespace {

using bench::Clock;
using bench::Connect;
using bench::SendAll;

// The HTTP server: one POST with the body as Content-Length, read line by line by the handler.
double HttpSeconds(const std::string& body, std::size_t& lines) {
  std::atomic<std::size_t> counted{0};
  auto handler = platform::http::MakeHandler(
      [&counted](platform::http::ResponseWriter&, platform::http::Request& request) {
        platform::base::LineReader reader(request.Body());
        std::size_t n = 0;
        while (true) {
          auto line = reader.Next();
          if (!line || !*line) break;
          ++n;
        }
        counted = n;
      });
  platform::http::Server server("127.0.0.1:0", handler);
  std::thread serving([&server] { (void)server.ListenAndServe(); });
  if (!server.WaitUntilListening(std::chrono::seconds(10))) std::abort();
  const std::string address = server.Address();
  const int port = bench::PortOf(address);

  const auto start = Clock::now();
  const int fd = Connect(port);
  SendAll(fd, "POST /variables/stream HTTP/1.1\r\nHost: bench\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  SendAll(fd, body);
  char response[4096];
  (void)::recv(fd, response, sizeof response, 0);  // the handler answers once it has read everything
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  server.Close();
  serving.join();
  lines = counted;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::string body = bench::Lines(megabytes << 20);
  double best_tcp = 1e9, best_http = 1e9;
  std::size_t tcp_lines = 0, http_lines = 0;
  for (int round = 0; round < 3; ++round) {
    best_tcp = std::min(best_tcp, bench::PlainTcpSeconds(body, tcp_lines));
    best_http = std::min(best_http, HttpSeconds(body, http_lines));
  }
  const double mb = static_cast<double>(body.size()) / (1 << 20);
  std::printf("plain TCP: %8.0f MB/s %8.2f M lines/s (%zu lines)\n", mb / best_tcp,
              tcp_lines / best_tcp / 1e6, tcp_lines);
  std::printf("HTTP:      %8.0f MB/s %8.2f M lines/s (%zu lines)\n", mb / best_http,
              http_lines / best_http / 1e6, http_lines);
  std::printf("HTTP / plain TCP: %.2f\n", best_tcp / best_http);
  return tcp_lines == http_lines ? 0 : 1;
}
