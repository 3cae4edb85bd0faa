// The gateway exchange on a non-blocking TCP socket: every wait is a poll with the time left of the
// exchange. Beast parses the response; it is kept in this one translation unit because it compiles slowly.
#include "platform/vx/client/http_client.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/base/system_error.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/chainmonitoring/http/client_trace.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace platform::vx::client {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using SteadyClock = std::chrono::steady_clock;
using chainmonitoring::http::HttpClientTrace;

// Every read asks the kernel for up to this much.
constexpr std::size_t kBufferSize = 64 * 1024;

// A response body type that counts nothing and keeps nothing: the body is read only to reach the end of
// the response, so that the connection can carry the next request.
struct DiscardedBody {
  struct value_type {};

  struct reader {
    template <bool kIsRequest, class Fields>
    reader(bhttp::header<kIsRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

using ResponseParser = bhttp::response_parser<DiscardedBody>;

// A rooted path with "." and ".." resolved and empty segments removed; "/" for the root.
std::string CleanRootedPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// True when `host` is an IPv4 or IPv6 address rather than a name that needs a lookup.
bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Where and how one request goes.
struct Target {
  std::string hostname;  // name or address, without brackets
  std::string port;      // decimal
  bool address_literal = false;
  std::string host_header;     // host[:port] as the URL writes it; also names the kept connection
  std::string request_target;  // escaped path and query
};

base::Result<Target> MakeTarget(const base::Url& url, std::string_view method, const std::string& path) {
  if (url.scheme != "http") return base::Fail(base::Errorf("unsupported protocol scheme \"{}\"", url.scheme));
  Target target;
  target.hostname = url.Hostname();
  if (target.hostname.empty()) return base::Fail("no host in URL");
  target.port = url.Port();
  if (target.port.empty()) {
    target.port = "80";
  } else {
    int port = 0;
    const char* end = target.port.data() + target.port.size();
    const auto [stop, error] = std::from_chars(target.port.data(), end, port);
    if (error != std::errc() || stop != end || port < 1 || port > 65535) {
      return base::Fail(base::Errorf("invalid port \"{}\"", target.port));
    }
  }
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) {
    return base::Fail(base::Errorf("invalid method \"{}\"", method));
  }
  target.address_literal = IsAddressLiteral(target.hostname);
  target.host_header = url.host;
  base::Url relative;
  relative.path = path;
  relative.raw_query = url.raw_query;
  target.request_target = relative.String();
  return target;
}

// The time left of one exchange.
class Deadline {
 public:
  explicit Deadline(base::Duration limit) : limit_(limit), start_(SteadyClock::now()) {}

  bool Passed() const { return limit_ > base::Duration::zero() && Left() <= base::Duration::zero(); }
  // The wait for poll: -1 without a limit, else the milliseconds left rounded up (0 once passed).
  int PollTimeout() const {
    if (limit_ <= base::Duration::zero()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Left()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
  }
  base::Error TimedOut() const {
    return base::Errorf("timed out after {} ms",
                        std::chrono::ceil<std::chrono::milliseconds>(limit_).count());
  }

 private:
  base::Duration Left() const { return limit_ - (SteadyClock::now() - start_); }

  base::Duration limit_;
  SteadyClock::time_point start_;
};

// Waits until `fd` is ready for `events` (or has failed or hung up). Errors: the time-out, "poll: ...".
base::Result<void> Wait(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const int timeout = deadline.PollTimeout();
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return base::Fail(base::Errorf("poll: {}", base::ErrnoText(errno)));
    if (ready == 0 && timeout == 0) return base::Fail(deadline.TimedOut());
  }
}

// "127.0.0.1:4711", "[::1]:4711".
std::string AddressText(const addrinfo& address) {
  char host[NI_MAXHOST] = "?";
  char service[NI_MAXSERV] = "?";
  ::getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
  if (address.ai_family == AF_INET6) return fmt::format("[{}]:{}", host, service);
  return fmt::format("{}:{}", host, service);
}

// Looks the host up unless it is an address and connects to the first address that accepts, feeding the
// trace the moments of the lookup and the connect.
base::Result<base::UniqueFd> Connect(const Target& target, const Deadline& deadline, HttpClientTrace& trace) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (target.address_literal ? AI_NUMERICHOST : 0);
  if (!target.address_literal) trace.NameLookupStarted();
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(target.hostname.c_str(), target.port.c_str(), &hints, &found);
  if (looked_up != 0) {
    return base::Fail(
        base::Errorf("lookup {}: {}", target.hostname,
                     looked_up == EAI_SYSTEM ? base::ErrnoText(errno) : ::gai_strerror(looked_up)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  if (!target.address_literal) trace.NameLookupDone();
  trace.ConnectStarted();
  if (deadline.Passed()) return base::Fail(deadline.TimedOut());

  base::Error last(base::Errorf("lookup {}: no address", target.hostname));
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    base::UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address->ai_protocol));
    if (!socket) {
      last = base::Errorf("socket: {}", base::ErrnoText(errno));
      continue;
    }
    int error = 0;
    if (::connect(socket.Get(), address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS || error == EINTR) {
        if (base::Result<void> ready = Wait(socket.Get(), POLLOUT, deadline); !ready) {
          return base::Fail(ready.error());
        }
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    if (error != 0) {
      last = base::Errorf("connect {}: {}", AddressText(*address), base::ErrnoText(error));
      continue;
    }
    // The request leaves in one piece; what the kernel still holds back should not wait for an ACK.
    const int on = 1;
    ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    trace.Connected();
    trace.ConnectionObtained();
    return socket;
  }
  return base::Fail(last);
}

// False when the gateway closed the idle connection or sent something unasked.
bool IdleAndOpen(int fd) {
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

// What one request on one connection came to.
struct Outcome {
  int status = 0;  // of the final response whose header block arrived; 0: none
  SteadyClock::time_point header_end{};
  bool reusable = false;   // the connection may carry the next request
  bool retryable = false;  // failed before any byte of the response, not by the time limit
  std::optional<base::Error> error;
};

Outcome Failed(Outcome outcome, base::Error error, bool retryable = false) {
  outcome.reusable = false;
  outcome.retryable = retryable;
  outcome.error = std::move(error);
  return outcome;
}

// Writes the head and the body, with as few system calls as the socket allows.
Outcome SendRequest(int fd, std::string_view head, std::string_view body, const Deadline& deadline) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  std::span<iovec> left(parts, body.empty() ? 1 : 2);
  while (!left.empty()) {
    msghdr message{};
    message.msg_iov = left.data();
    message.msg_iovlen = left.size();
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Failed({}, base::Errorf("write: {}", base::ErrnoText(errno)), /*retryable=*/true);
      }
      if (base::Result<void> ready = Wait(fd, POLLOUT, deadline); !ready) return Failed({}, ready.error());
      continue;
    }
    auto count = static_cast<std::size_t>(sent);
    while (!left.empty() && count >= left.front().iov_len) {
      count -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (!left.empty()) {
      left.front().iov_base = static_cast<char*>(left.front().iov_base) + count;
      left.front().iov_len -= count;
    }
  }
  return {};
}

// Reads the response to the end, skipping interim (1xx) responses.
Outcome ReadResponse(int fd, std::span<char> buffer, bool head_request, const Deadline& deadline) {
  Outcome outcome;
  std::optional<ResponseParser> parser;
  const auto start_parser = [&] {
    parser.emplace();
    parser->eager(true);
    parser->skip(head_request);
    // Beast's "no limit" setting does not work in this version.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  };
  start_parser();
  bool any_byte = false;
  std::size_t begin = 0;  // buffer[begin, end) arrived but is not parsed yet
  std::size_t end = 0;
  for (;;) {
    while (begin < end && !parser->is_done()) {
      beast::error_code ec;
      const std::size_t used = parser->put(boost::asio::const_buffer(buffer.data() + begin, end - begin), ec);
      begin += used;
      if (ec == bhttp::error::need_more) break;
      if (ec) return Failed(outcome, base::Errorf("malformed response: {}", ec.message()));
      if (parser->is_header_done() && parser->get().result_int() / 100 == 1) {
        start_parser();
        continue;
      }
      if (parser->is_header_done() && outcome.status == 0) {
        outcome.status = static_cast<int>(parser->get().result_int());
        outcome.header_end = SteadyClock::now();
      }
      if (used == 0) break;
    }
    if (parser->is_done()) {
      outcome.reusable = parser->keep_alive() && !parser->need_eof() && begin == end;
      return outcome;
    }
    if (begin == end) {
      begin = end = 0;
    } else if (end == buffer.size()) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) return Failed(outcome, base::Error("malformed response: header too large"));

    const ssize_t count = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
    if (count > 0) {
      end += static_cast<std::size_t>(count);
      any_byte = true;
    } else if (count == 0) {
      if (!any_byte) return Failed(outcome, base::Error("connection closed before the response"), true);
      beast::error_code ec;
      parser->put_eof(ec);
      if (ec || !parser->is_done()) {
        return Failed(outcome, base::Error("connection closed before the end of the response"));
      }
      return outcome;  // a body that ends with the connection
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (base::Result<void> ready = Wait(fd, POLLIN, deadline); !ready)
        return Failed(outcome, ready.error());
    } else if (errno != EINTR) {
      return Failed(outcome, base::Errorf("read: {}", base::ErrnoText(errno)), !any_byte);
    }
  }
}

}  // namespace

struct HttpClient::Connection {
  base::UniqueFd socket;
  std::string peer;  // the Host header it was opened for
};

std::string JoinPath(std::string_view base_path, std::string_view path) {
  const bool rooted = base_path.starts_with('/');
  std::string joined = rooted ? std::string(base_path) : "/" + std::string(base_path);
  joined += '/';
  joined += path;
  std::string cleaned = CleanRootedPath(joined);
  // A base without a leading "/" gives a relative join: the root alone is then no path at all.
  if (!rooted) cleaned.erase(0, 1);
  if (path.ends_with('/') && !cleaned.ends_with('/')) cleaned += '/';
  if (cleaned.empty()) return cleaned;
  if (cleaned.front() != '/') cleaned.insert(0, "/");
  return cleaned;
}

HttpClient::HttpClient(std::shared_ptr<chainmonitoring::ChainMonitoring> registry, base::Duration timeout,
                       std::string trace_title)
    : registry_(std::move(registry)),
      trace_title_(std::move(trace_title)),
      timeout_(std::max(timeout, base::Duration::zero())),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

HttpClient::~HttpClient() = default;

ExchangeResult HttpClient::Request(const base::Url& base_url, std::string_view method, std::string_view path,
                                   std::string_view body) {
  const std::string request_path = JoinPath(base_url.path, path);
  if (request_path.empty()) return {0, base::Fail("path is empty")};
  base::Result<Target> target = MakeTarget(base_url, method, request_path);
  if (!target) return {0, base::Fail(target.error().Wrap("failed to create HTTP request"))};

  auto trace = chainmonitoring::http::WithPathClientTrace(registry_, trace_title_, request_path);
  if (!trace) return {0, base::Fail(trace.error().Wrap("failed to start client trace"))};

  const Deadline deadline(timeout_);
  const std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n", method,
      target->request_target, target->host_header, body.size());
  if (kept_ != nullptr && (kept_->peer != target->host_header || !IdleAndOpen(kept_->socket.Get()))) {
    kept_.reset();
  }
  Outcome outcome;
  for (;;) {
    const bool reused = kept_ != nullptr;
    if (reused) {
      trace->ConnectionObtained();
    } else {
      base::Result<base::UniqueFd> connected = Connect(*target, deadline, *trace);
      if (!connected) return {0, base::Fail(connected.error().Wrap("failed to send content"))};
      kept_ = std::make_unique<Connection>(Connection{std::move(*connected), target->host_header});
    }
    const int fd = kept_->socket.Get();
    outcome = SendRequest(fd, head, body, deadline);
    if (!outcome.error) outcome = ReadResponse(fd, {buffer_.get(), kBufferSize}, method == "HEAD", deadline);
    if (!outcome.reusable) kept_.reset();
    if (outcome.status != 0) break;
    // The gateway may close an idle connection just as the request goes out: try once on a new one.
    if (reused && outcome.retryable) continue;
    return {0, base::Fail(outcome.error->Wrap("failed to send content"))};
  }

  const auto ended = trace->End(outcome.status, request_path, outcome.header_end);
  if (!ended) return {0, base::Fail(ended.error().Wrap("failed to end client trace"))};
  if (outcome.status == 200 || outcome.status == 204) return {outcome.status, {}};
  return {outcome.status,
          base::Fail(base::Errorf("failed to send request: response code {}", outcome.status))};
}

}  // namespace platform::vx::client
