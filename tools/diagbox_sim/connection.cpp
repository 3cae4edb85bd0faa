/*
 * Turns a target text into a connected socket and moves bytes over it. Open resolves the name and
 * tries the addresses in turn, registering each socket with the Cancellation before it connects.
 * The connect runs non-blocking so that poll can time it; afterwards the socket is made blocking,
 * which WriteAll relies on to wait for a slow peer. ReadSome gets its deadline from a poll before
 * each recv. The destructor and move assignment both go through Close, which keeps the order of
 * deregistering and closing.
 */
#include "diagbox_sim/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/base/quote.hpp"
#include "platform/base/system_error.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

// Milliseconds for poll, rounded up so that a wait never ends before its deadline.
int PollTimeout(Connection::Clock::time_point deadline) {
  const auto left = deadline - Connection::Clock::now();
  if (left <= Connection::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps a far deadline within int. ReadSome looks at the clock again after a poll that
  // returned 0, so there the cap only splits a long wait into several.
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

// Connects `fd` (non-blocking) within `deadline`; the errno of the failure, or 0.
int ConnectWithin(int fd, const addrinfo& address, Connection::Clock::time_point deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&pfd, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    // Writable only means that the connect attempt has ended; SO_ERROR holds its outcome, 0 for
    // success.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

}  // namespace

std::string Target::Authority() const {
  // A colon in the host marks an IPv6 literal: "::1" with port "8080" becomes "[::1]:8080", so the
  // port stays distinguishable.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

base::Result<Target> ParseTarget(std::string_view text) {
  auto invalid = [text](std::string_view reason) {
    return base::Fail(base::Error("invalid target " + base::Quote(text) + ": " + std::string(reason)));
  };
  std::string_view rest = text;
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  Target target;
  std::size_t colon;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid("missing ']'");
    target.host = std::string(rest.substr(1, close - 1));
    colon = close + 1;
    if (colon >= rest.size() || rest[colon] != ':') return invalid("missing port");
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos) return invalid("missing port");
    target.host = std::string(rest.substr(0, colon));
    // Splitting at the last colon would read "::1:8080" as host "::1", but the same text could be
    // an address without a port, so it is refused.
    if (target.host.find(':') != std::string::npos) return invalid("IPv6 addresses need brackets");
  }
  target.port = std::string(rest.substr(colon + 1));
  if (target.host.empty()) return invalid("missing host");
  // The order matters: std::stoi throws on empty, non-numeric or overflowing text, and the first
  // tests leave it one to five digits, at most 99999.
  if (target.port.empty() || target.port.size() > 5 ||
      !std::all_of(target.port.begin(), target.port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(target.port) > 65535) {
    return invalid("port must be a number up to 65535");
  }
  return target;
}

base::Result<Connection> Connection::Open(const Target& target, Cancellation& cancellation,
                                          base::Duration timeout) {
  const std::string where = "dial tcp " + target.Authority() + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (const int status = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &addresses);
      status != 0) {
    return base::Fail(base::Error(where + ::gai_strerror(status)));
  }
  // Taken after the name lookup, and shared by all addresses: time spent on one is missing for the
  // next.
  const auto deadline = Clock::now() + timeout;
  // Reported only if the loop finds no address to try.
  int last_error = ECONNREFUSED;
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    base::UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                   address->ai_protocol));
    if (!socket) {
      last_error = errno;
      continue;
    }
    // Registered before the connect, so that a cut reaches a socket that is still connecting.
    if (!cancellation.Register(socket.Get())) {
      ::freeaddrinfo(addresses);
      return base::Fail(base::Error(where + "connection cut"));  // `socket` closes the descriptor
    }
    // Kept as a number because `socket` is moved from on the next line.
    const int fd = socket.Get();
    // From here the object owns the registration as well as the descriptor, and its destructor
    // undoes both on a failed attempt.
    Connection connection(std::move(socket), &cancellation);
    last_error = ConnectWithin(fd, *address, deadline);
    if (last_error != 0) continue;  // `connection` closes the socket
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::freeaddrinfo(addresses);
    return connection;
  }
  ::freeaddrinfo(addresses);
  return base::Fail(base::Error(where + base::ErrnoText(last_error)));
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::move(other.fd_)), cancellation_(other.cancellation_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();  // deregisters before the old socket is closed
    fd_ = std::move(other.fd_);
    cancellation_ = other.cancellation_;
  }
  return *this;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  // Also ends the destructor of a moved-from Connection early, so it does not deregister the
  // socket that its new owner uses.
  if (!fd_) return;
  cancellation_->Deregister(fd_.Get());
  fd_.Reset();
}

base::Result<void> Connection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process; with it, send fails with EPIPE. It may take only part of the data,
    // hence the loop.
    const ssize_t count = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error("write: " + base::ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

base::Result<std::size_t> Connection::ReadSome(std::span<char> buffer, Clock::time_point deadline) {
  pollfd pfd{fd_.Get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&pfd, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::Fail(base::Error("read: " + base::ErrnoText(errno)));
    if (ready == 0) {
      if (Clock::now() < deadline) continue;
      return base::Fail(base::Error("read: timed out waiting for the answer"));
    }
    const ssize_t count = ::recv(fd_.Get(), buffer.data(), buffer.size(), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return base::Fail(base::Error("read: " + base::ErrnoText(errno)));
    // 0 is the end of the connection. The buffer must not be empty, since recv would then return 0
    // as well.
    return static_cast<std::size_t>(count);
  }
}

bool Connection::HasInput() const {
  pollfd pfd{fd_.Get(), POLLIN, 0};
  // A hangup or socket error counts as input too, since poll reports both without being asked.
  return ::poll(&pfd, 1, 0) > 0;
}

}  // namespace diagbox_sim
