// The service's HTTP server fed raw bytes: the real server with the service's limits, its route table
// (SetupHttpRoutes: CORS and chain-monitoring timing in front of the real Diagbox handlers) and health
// router, started once per process on a free loopback port. Each input is sent on a connection of its own,
// which is then half-closed; everything the server sends until it closes (or a short deadline passes) must
// be a sequence of complete responses, each opening with "HTTP/1.1 NNN " and carrying the body its
// Content-Length announces. Afterwards a GET of /livez on a fresh connection is still answered with 200.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/http_service.hpp"
#include "app/routes.hpp"
#include "fuzz_check.hpp"
#include "fuzz_logging.hpp"
#include "fuzz_targets.hpp"
#include "live_service.hpp"
#include "reference.hpp"

namespace qel::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// How long one input's exchange may take; the server closes at once after the half-close in practice.
constexpr auto kExchangeDeadline = std::chrono::seconds(2);
constexpr auto kHealthDeadline = std::chrono::seconds(10);

// A connected loopback socket, closed by its destructor.
class Connection {
 public:
  explicit Connection(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Thousands of connections a second can meet a passing shortage of the machine's (no local port, a
    // full queue): such a connect is tried again on a new socket for up to a second; no input causes it.
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      QEL_FUZZ_CHECK(fd_ >= 0, "socket");
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      error = errno;
      ::close(fd_);
      fd_ = -1;
      if (error != EADDRNOTAVAIL && error != EAGAIN && error != EINTR && error != ECONNREFUSED &&
          error != ETIMEDOUT) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QEL_FUZZ_CHECK(fd_ >= 0, std::string("connect: ") + std::strerror(error));
    const int on = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends what the server takes; a server that closed early refuses the rest, which is not an error.
  void SendAndHalfClose(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    (void)::shutdown(fd_, SHUT_WR);
  }

  // Everything received until the server closes (true), or until `deadline` passes or the server resets
  // the connection, which may lose what it sent last (false).
  bool ReadAll(Clock::time_point deadline, std::string& out) {
    char buffer[16 * 1024];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd descriptor{fd_, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0) return false;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The responses in `bytes`, one after another. A response cut off is allowed only when the exchange ran
// into its deadline. When HEAD requests may have been sent (`head_requests`), a response announcing a body
// may come without it, as the answer to a HEAD does. Returns the status codes.
std::vector<int> CheckResponses(std::string_view bytes, bool complete, bool head_requests,
                                const std::string& trace) {
  std::vector<int> codes;
  while (!bytes.empty()) {
    const std::string context =
        trace + "\n  response " + std::to_string(codes.size()) + ": " + Printable(bytes.substr(0, 200));
    if (!complete && bytes.size() < 13) return codes;
    QEL_FUZZ_CHECK(bytes.size() >= 13 && bytes.starts_with("HTTP/1.1 ") && bytes[12] == ' ', context);
    const std::optional<std::int64_t> code = ReferenceDecimal(bytes.substr(9, 3));
    QEL_FUZZ_CHECK(code && *code >= 100 && *code <= 599 && bytes[9] != '+' && bytes[9] != '-', context);
    codes.push_back(static_cast<int>(*code));
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      QEL_FUZZ_CHECK(!complete, context);
      return codes;
    }
    std::uint64_t content_length = 0;
    const std::string head = Lower(bytes.substr(0, head_end + 2));
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      std::string_view value = std::string_view(head).substr(at + 17);
      value = value.substr(0, value.find("\r\n"));
      while (value.starts_with(' ')) value.remove_prefix(1);
      const std::optional<std::int64_t> length = ReferenceDecimal(value);
      QEL_FUZZ_CHECK(length && *length >= 0, context);
      content_length = static_cast<std::uint64_t>(*length);
    }
    QEL_FUZZ_CHECK(*code >= 200 || content_length == 0, context);
    if (head_requests) {
      // The answer to a HEAD carries no body: the next response, or the end, follows its head.
      const std::string_view rest = bytes.substr(head_end + 4);
      if (rest.starts_with("HTTP/1.1 ") || (complete && rest.empty())) content_length = 0;
    }
    const std::size_t total = head_end + 4 + content_length;
    if (bytes.size() < total) {
      QEL_FUZZ_CHECK(!complete, context);
      return codes;
    }
    bytes.remove_prefix(total);
  }
  return codes;
}

}  // namespace

void FuzzHttpServer(std::string_view data) {
  QuietLogging();
  static LiveService service;
  const std::string trace = Printable(data.substr(0, 400));
  {
    Connection connection(service.Port());
    connection.SendAndHalfClose(data);
    std::string received;
    const bool complete = connection.ReadAll(Clock::now() + kExchangeDeadline, received);
    CheckResponses(received, complete, data.find("HEAD") != std::string_view::npos, trace);
  }

  Connection health(service.Port());
  health.SendAndHalfClose("GET /livez HTTP/1.1\r\nHost: qel\r\nConnection: close\r\n\r\n");
  std::string received;
  const bool complete = health.ReadAll(Clock::now() + kHealthDeadline, received);
  const std::vector<int> codes = CheckResponses(received, complete, false, "health after " + trace);
  QEL_FUZZ_CHECK(complete && codes == std::vector<int>{200},
                 "health after " + trace + ": " + Printable(received));
}

}  // namespace qel::fuzz
