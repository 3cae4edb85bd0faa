// Notifier: tells the service manager (systemd, Type=notify) about the service's state by sending state
// lines such as "READY=1", "STOPPING=1" or "WATCHDOG=1" as datagrams to the socket named by $NOTIFY_SOCKET.
//
// The address is a file system path ("/run/systemd/notify") or, with a leading "@", an abstract socket
// name. Without $NOTIFY_SOCKET the notifier is inactive and every Notify succeeds without doing anything,
// so a service started by hand behaves as before. The protocol is the documented one of sd_notify; no
// systemd library is needed.
//
// Owned by the entry point. After construction it is immutable: Notify may be called from any thread,
// also at once (each call is one sendto on the notifier's own datagram socket).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::systemd {

inline constexpr std::string_view kReady = "READY=1";
inline constexpr std::string_view kStopping = "STOPPING=1";
inline constexpr std::string_view kWatchdog = "WATCHDOG=1";

class Notifier {
 public:
  // Inactive.
  Notifier() = default;

  // The notifier for $NOTIFY_SOCKET: inactive when the variable is unset or empty. Fails as ForAddress.
  static base::Result<Notifier> FromEnvironment();

  // A notifier sending to `address`: "/path" or "@abstract name". Fails with
  // "unsupported notify socket address <address>", "notify socket address too long: <address>" or the
  // error of creating the socket ("socket <address>: <reason>").
  static base::Result<Notifier> ForAddress(std::string_view address);

  bool Active() const { return static_cast<bool>(fd_); }
  const std::string& Address() const { return text_; }

  // Sends `state` (one or more "NAME=value" lines) as one datagram. Fails with "sendto <address>: <reason>"
  // when the service manager's socket cannot be reached.
  base::Result<void> Notify(std::string_view state) const;

 private:
  base::UniqueFd fd_;
  std::string text_;  // the address as given, for errors
  sockaddr_un address_{};
  socklen_t length_ = 0;
};

}  // namespace platform::systemd
