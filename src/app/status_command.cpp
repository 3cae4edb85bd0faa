/*
 * Asks the running service for its status page over a plain socket and prints the answer.
 * PrintServiceStatus takes the endpoint from the configuration, HostOf turns it into a host that
 * can be dialled, and Ask sends one GET and parses what comes back, using Connect for the socket
 * and Await for each wait on it. One deadline, set when Ask begins, is handed down to these waits,
 * so a slow peer does not earn a fresh time-out with every few bytes. Failures travel up as Result
 * errors, which PrintServiceStatus turns into a message on err and exit status 1.
 */
#include "app/status_command.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/configuration.hpp"
#include "app/routes.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace qel::app {
namespace {

namespace base = platform::base;
using Clock = std::chrono::steady_clock;

// Shared by connecting, sending and reading together. The error text in Await spells the value out
// as "3 s", so the two must change together.
constexpr std::chrono::seconds kTimeout{3};
// The longest answer taken: the page is a few hundred bytes.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// healthy stays false unless the answer says otherwise, so an answer without the verdict header
// counts as unhealthy.
struct Answer {
  int status = 0;
  bool healthy = false;
  std::string body;
};

// Waits until `fd` is ready for `events` or the deadline has passed.
base::Result<void> Await(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Computed anew on each pass, so a poll interrupted by a signal resumes with the remaining
    // time only. Rounding up matters: with 0.4 ms left, truncation would give 0 and report a
    // time-out too early, while ceil waits 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::Fail("no answer within 3 s");
    pollfd waiting{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    // poll also returns a positive count for an error or a hang-up on the socket; the caller's
    // next getsockopt, send or recv is what reports it.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return base::Fail(base::Errorf("poll: {}", std::strerror(errno)));
  }
}

// Tries the looked-up addresses in order and keeps the first that connects. The deadline covers
// all attempts together, and `error` holds the latest recorded reason for the final message.
base::Result<base::UniqueFd> Connect(const std::string& host, const std::string& port,
                                     Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0) {
    return base::Fail(base::Errorf("lookup {}: {}", host, ::gai_strerror(failed)));
  }
  std::string error = "no address";
  base::Result<base::UniqueFd> connected = base::Fail(error);
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    base::UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    // On a non-blocking socket EINPROGRESS is the normal result: the connection is still being set
    // up, and the wait below sees it finish.
    if (::connect(fd.Get(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = std::strerror(errno);
      continue;
    }
    if (base::Result<void> writable = Await(fd.Get(), POLLOUT, deadline); !writable) {
      error = writable.error().Text();
      continue;
    }
    // A socket also becomes writable when its connection attempt has failed, so SO_ERROR has to be
    // read to tell success (0) from failure.
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &code, &size) != 0 || code != 0) {
      error = std::strerror(code != 0 ? code : errno);
      continue;
    }
    connected = std::move(fd);
    break;
  }
  ::freeaddrinfo(found);
  if (!connected) return base::Fail(base::Errorf("connect {}:{}: {}", host, port, error));
  return connected;
}

// The value of header `name` in `head` (case-insensitive name), if present.
std::optional<std::string_view> HeaderValue(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the status line. The last header line may lack a line
  // break: `end` is then npos, the line runs to the end of `head`, and the loop stops after it.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t begin = at + 2;
    const std::size_t end = head.find("\r\n", begin);
    const std::string_view line = head.substr(begin, end == std::string_view::npos ? end : end - begin);
    const std::size_t colon = line.find(':');
    // The length test must come first: it ensures that the line holds at least as many characters
    // as the name, so std::equal stays inside it.
    if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // The view points into `head` and is valid only as long as the text behind it.
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

// Asks for the page and reads the whole answer (its Content-Length, or up to the end of the connection).
base::Result<Answer> Ask(const std::string& host, const std::string& port) {
  const Clock::time_point deadline = Clock::now() + kTimeout;
  base::Result<base::UniqueFd> fd = Connect(host, port, deadline);
  if (!fd) return base::Fail(fd.error());
  const std::string request =
      fmt::format("GET {}?format=text HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", kStatusPath,
                  host.find(':') != std::string::npos ? "[" + host + "]" : host);
  // send may take only part of the request, so the loop goes on from `sent`. EAGAIN and EINTR
  // leave `sent` unchanged and lead back to the wait.
  for (std::size_t sent = 0; sent < request.size();) {
    if (base::Result<void> writable = Await(fd->Get(), POLLOUT, deadline); !writable)
      return base::Fail(writable.error());
    const ssize_t n = ::send(fd->Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return base::Fail(base::Errorf("send: {}", std::strerror(errno)));
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string received;
  std::optional<std::size_t> body_at;
  std::optional<std::size_t> length;
  char buffer[4096];
  // With a known length the loop ends without waiting for the peer to close: a header of 120
  // bytes, blank line included, and a Content-Length of 300 end it at 420 bytes. Otherwise it ends
  // when recv returns 0.
  while (!(body_at && length && received.size() >= *body_at + *length)) {
    if (base::Result<void> readable = Await(fd->Get(), POLLIN, deadline); !readable)
      return base::Fail(readable.error());
    const ssize_t n = ::recv(fd->Get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return base::Fail(base::Errorf("read: {}", std::strerror(errno)));
    if (n == 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (received.size() > kMaxAnswerBytes) return base::Fail("the answer is too large");
    if (!body_at) {
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      // The 4 steps over the blank line's "\r\n\r\n", so body_at is the index of the first body
      // byte.
      body_at = end + 4;
      if (std::optional<std::string_view> value =
              HeaderValue(std::string_view(received).substr(0, end), "Content-Length")) {
        std::size_t parsed = 0;
        // A length that does not parse leaves `length` empty, and the body is then read to the end
        // of the connection.
        if (std::from_chars(value->data(), value->data() + value->size(), parsed).ec == std::errc())
          length = parsed;
      }
    }
  }
  if (!body_at) return base::Fail("the answer ended before its header did");
  const std::string_view head = std::string_view(received).substr(0, *body_at);
  // The status code is taken from characters 9 to 11, "200" in the line below; the size is checked
  // first so that the read stays inside `head`.
  Answer answer;
  // "HTTP/1.1 200 OK"
  if (head.size() < 12 || !head.starts_with("HTTP/1.") ||
      std::from_chars(head.data() + 9, head.data() + 12, answer.status).ec != std::errc()) {
    return base::Fail("the answer is not HTTP");
  }
  answer.healthy = HeaderValue(head, "Qel-Healthy") == std::optional<std::string_view>("true");
  // Bytes beyond the announced length are cut off; without a length the rest is taken whole.
  answer.body = received.substr(*body_at, length.value_or(std::string::npos));
  return answer;
}

// Where the service answers: its address, or the loopback address when it listens on every interface.
std::string HostOf(const std::string& address) {
  if (address.empty() || address == "0.0.0.0") return "127.0.0.1";
  if (address == "::" || address == "[::]") return "::1";
  // The brackets go because getaddrinfo takes a bare IPv6 address: "[::1]" becomes "::1". Ask puts
  // them back for the Host header, where they are required.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    return address.substr(1, address.size() - 2);
  return address;
}

}  // namespace

int PrintServiceStatus(const std::string& config_path, std::ostream& out, std::ostream& err) {
  base::Result<config::ServiceConfig> config = LoadServiceConfiguration(config_path);
  if (!config) {
    err << "qel_kvor -status: cannot load the configuration " << config_path << ": " << config.error().Text()
        << '\n';
    return 1;
  }
  const std::string host = HostOf(config->service_endpoint.address);
  const std::string port = std::to_string(config->service_endpoint.port);
  base::Result<Answer> answer = Ask(host, port);
  if (!answer) {
    err << "qel_kvor -status: the service does not answer on " << host << " port " << port << " ("
        << answer.error().Text() << "): is it running?\n";
    return 1;
  }
  // Handled apart from other statuses because the technician can act on it: the message names the
  // setting to change.
  if (answer->status == 403) {
    err << "qel_kvor -status: the service refused this computer (403): service_endpoint.allowed_clients must "
           "let "
        << host << " in\n";
    return 1;
  }
  if (answer->status != 200) {
    err << "qel_kvor -status: the service answered " << answer->status << ": " << answer->body << '\n';
    return 1;
  }
  out << answer->body << std::flush;
  // The page is printed in either case; only the exit status tells a script whether the service
  // called itself healthy.
  return answer->healthy ? 0 : 1;
}

}  // namespace qel::app
