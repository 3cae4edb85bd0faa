// Test support: the service manager's end of the notify protocol, a datagram socket bound to a path or an
// abstract name, from which tests read what a Notifier sent.
//
// Owned by one test; Receive from one thread at a time.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/unique_fd.hpp"

namespace platform::systemd::testing {

class NotifyTestSocket {
 public:
  // Binds `address`: "/path" or "@abstract name".
  explicit NotifyTestSocket(std::string address) : address_(std::move(address)) {
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    std::memcpy(bound.sun_path, address_.data(), address_.size());
    const bool abstract = address_[0] == '@';
    if (abstract) bound.sun_path[0] = '\0';
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + (abstract ? 0 : 1));
    bound_ = ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&bound), length) == 0;
  }
  NotifyTestSocket(const NotifyTestSocket&) = delete;
  NotifyTestSocket& operator=(const NotifyTestSocket&) = delete;
  ~NotifyTestSocket() {
    fd_.Reset();
    if (address_[0] == '/') ::unlink(address_.c_str());
  }

  bool Bound() const { return bound_; }
  const std::string& Address() const { return address_; }

  // The next datagram, or nullopt when none arrives within `timeout` (zero: only one already there).
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) const {
    pollfd ready{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

  // Reads datagrams until one equals `state` or `timeout` has passed; true when it came.
  bool WaitFor(const std::string& state, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (auto got = Receive(left); got && *got == state) return true;
    }
  }

 private:
  std::string address_;
  platform::base::UniqueFd fd_;
  bool bound_ = false;
};

}  // namespace platform::systemd::testing
