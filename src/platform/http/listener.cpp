/*
 * Turns a listen address into a bound, listening TCP socket and reports the address it really got.
 * Listen splits the text into host and port and then takes one of two ways: an empty host binds
 * the wildcard address, another host is resolved and one of the results is bound. Both ways end in
 * BindAndListen, which makes the system calls in the order they need. Failures travel up as values
 * and gain context on the way, first the name of the failed call, then the address asked for.
 */
#include "platform/http/listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/system_error.hpp"

namespace platform::http {

namespace {

struct HostPort {
  // Without the brackets of an IPv6 literal; empty means all interfaces.
  std::string host;
  std::uint16_t port = 0;
};

// Splits "host:port", "[v6]:port" or ":port". An empty port means any free port, as port 0 does.
base::Result<HostPort> SplitHostPort(std::string_view address) {
  std::string_view host;
  std::string_view rest;
  if (address.starts_with('[')) {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos) return base::Fail("missing ']' in address");
    // For "[::1]:80" the bracket closes at index 4, so host is "::1" and rest is ":80".
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (!rest.starts_with(':')) return base::Fail("missing port in address");
  } else {
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return base::Fail("missing port in address");
    host = address.substr(0, colon);
    rest = address.substr(colon);
    // Splitting at the last colon would read "::1:80" as host "::1" and port 80. A host that still
    // has a colon is refused instead, so an IPv6 literal needs its brackets.
    if (host.find(':') != std::string_view::npos) return base::Fail("too many colons in address");
  }
  // In both branches rest begins with the colon, so dropping one character is valid even when no
  // port follows.
  std::string_view port_text = rest.substr(1);
  unsigned port = 0;
  if (!port_text.empty()) {
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that is not a digit, so "80x" is caught by comparing
    // the end pointer. 70000 fits an unsigned and is caught by the range check, before the cast to
    // 16 bits could cut it down.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
      return base::Fail("invalid port");
    }
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

struct AddrInfoDeleter {
  // Frees the whole list from its head, so pointers to single entries are valid just as long as
  // the owner of the head.
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// A failed system call: its name and errno.
struct CallFailure {
  std::string_view call;
  // Kept as a number, so that ListenOnAllInterfaces can test for one particular error before it
  // becomes text.
  int errno_value;
};

base::Error SocketCallError(std::string_view call, int errno_value) {
  return base::Errorf("{}: {}", call, base::ErrnoText(errno_value));
}

base::Error ToError(const CallFailure& failure) { return SocketCallError(failure.call, failure.errno_value); }

// Creates, binds and listens on a socket for one resolved address.
std::expected<base::UniqueFd, CallFailure> BindAndListen(const sockaddr* address, socklen_t length,
                                                         bool dual_stack) {
  base::UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return std::unexpected(CallFailure{"socket", errno});
  const int on = 1;
  const int off = 0;
  // Lets a restarted service bind its port while connections of the previous process linger.
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Must come before bind. The system default may restrict an IPv6 socket to IPv6, which would
  // leave IPv4 clients out.
  if (dual_stack) ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // errno is copied into the result before the destructor of `fd` closes the socket, as closing
  // could change it.
  if (::bind(fd.Get(), address, length) != 0) return std::unexpected(CallFailure{"bind", errno});
  if (::listen(fd.Get(), SOMAXCONN) != 0) return std::unexpected(CallFailure{"listen", errno});
  return fd;
}

// Binds all interfaces: the IPv6 wildcard accepting IPv4 too, or the IPv4 wildcard on a system without
// IPv6.
base::Result<base::UniqueFd> ListenOnAllInterfaces(std::uint16_t port) {
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(port);
  auto fd = BindAndListen(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true);
  if (fd) return std::move(*fd);
  // Only a missing IPv6 address family leads to the IPv4 attempt. Another failure, such as a port
  // in use, is reported as it is.
  if (fd.error().errno_value != EAFNOSUPPORT) return base::Fail(ToError(fd.error()));
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  any4.sin_port = htons(port);
  fd = BindAndListen(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false);
  if (!fd) return base::Fail(ToError(fd.error()));
  return std::move(*fd);
}

// Resolves `host` (a name or an address literal) and binds its first IPv4 address, else its first address.
base::Result<base::UniqueFd> ListenOnHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    // For EAI_SYSTEM the cause is in errno; other codes have their own text. The first letter is
    // lowered to fit the middle of a message, through unsigned char because tolower is undefined
    // for negative values.
    std::string reason = status == EAI_SYSTEM ? base::ErrnoText(errno) : ::gai_strerror(status);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return base::Fail(base::Errorf("lookup {}: {}", host, reason));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  // A successful lookup returns at least one entry, so the fallback to the first is never null.
  const addrinfo* chosen = list.get();
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
  }
  auto fd = BindAndListen(chosen->ai_addr, chosen->ai_addrlen, false);
  if (!fd) return base::Fail(ToError(fd.error()));
  return std::move(*fd);
}

}  // namespace

base::Result<ListenSocket> Listen(std::string_view address) {
  auto fail = [&](const base::Error& error) {
    return base::Fail(error.Wrap(fmt::format("listen tcp {}", address)));
  };
  base::Result<HostPort> host_port = SplitHostPort(address);
  if (!host_port) return fail(host_port.error());
  base::Result<base::UniqueFd> fd = host_port->host.empty() ? ListenOnAllInterfaces(host_port->port)
                                                            : ListenOnHost(host_port->host, host_port->port);
  if (!fd) return fail(fd.error());

  // Asks the socket for its address instead of repeating the input: for port 0 the system has
  // picked a port, and just the socket knows it.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd->Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail(SocketCallError("getsockname", errno));
  }
  return ListenSocket{std::move(*fd), FormatSocketAddress(reinterpret_cast<const sockaddr*>(&bound), length)};
}

std::string FormatSocketAddress(const sockaddr* address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = {};
  // The family and the length are both checked before the cast, so a truncated address gives an
  // empty string and is not read past its end.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(v4->sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    // The brackets keep the colons of the address apart from the one before the port, the same
    // form SplitHostPort reads.
    return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
  }
  return {};
}

}  // namespace platform::http
