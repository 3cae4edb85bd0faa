#include "process/upload.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>

namespace qel::bench {

namespace {

// How long the answer may take once the whole body is written: the service may still hold megabytes of
// it in its socket buffers, which it works through at its own pace.
constexpr auto kAnswerDeadline = std::chrono::minutes(2);

// A connected loopback socket, closed when the object goes.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connected() const { return connected_; }

  bool SendAll(std::string_view data) const {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The status code of the answer's status line; 0 when none came before the deadline.
  int ReadStatus() const {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
    std::string received;
    while (received.find("\r\n") == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buffer[512];
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
      if (count <= 0) return 0;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    // "HTTP/1.1 200 OK"
    if (!received.starts_with("HTTP/1.1 ") || received.size() < 12) return 0;
    return std::atoi(received.substr(9, 3).c_str());
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace

std::string EventLines(int count, std::int64_t first) {
  constexpr std::int64_t kStartMs = 1700000000000;
  std::string body;
  auto out = std::back_inserter(body);
  for (int i = 0; i < count; ++i) {
    const std::int64_t sequence = first + i;
    // Event k opens at step 2k and closes at step 2k+1, for ten codes in turn.
    const std::int64_t code = (sequence / 2) % 10 + 1;
    const std::int64_t start = kStartMs + sequence * 100;
    if (sequence % 2 == 0) {
      fmt::format_to(out, "SIM_EVENT_{},{},,52.{:04d},5.1100,x,80.5,{}\n\n", code, start, sequence % 1000,
                     sequence);
    } else {
      fmt::format_to(out, "SIM_EVENT_{},{},{},52.{:04d},5.1100,x,80.5,{}\n\n", code, start - 100, start,
                     sequence % 1000, sequence);
    }
  }
  return body;
}

platform::base::Result<double> Upload(int port, std::string_view path, std::string_view body) {
  const auto start = std::chrono::steady_clock::now();
  const Socket socket(port);
  if (!socket.Connected()) return platform::base::Fail(fmt::format("cannot connect to port {}", port));
  const std::string head =
      fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n", path, body.size());
  if (!socket.SendAll(head) || !socket.SendAll(body)) {
    return platform::base::Fail(fmt::format("the upload to {} broke off", path));
  }
  const int status = socket.ReadStatus();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 200) return platform::base::Fail(fmt::format("{} answered {}", path, status));
  return seconds;
}

}  // namespace qel::bench
