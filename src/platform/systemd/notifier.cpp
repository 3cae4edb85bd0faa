/*
 * Turns a textual socket address into a ready sockaddr_un and sends each state to it as a
 * datagram. All checks and address building happen once, in ForAddress; Notify only reads the
 * result. An empty descriptor marks the inactive notifier.
 */
#include "platform/systemd/notifier.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/system_error.hpp"

namespace platform::systemd {

base::Result<Notifier> Notifier::FromEnvironment() {
  const char* address = std::getenv("NOTIFY_SOCKET");
  if (address == nullptr || *address == '\0') return Notifier();
  return ForAddress(address);
}

base::Result<Notifier> Notifier::ForAddress(std::string_view address) {
  // The size test comes first, so address[0] is not read on an empty address; it also rejects a
  // bare "/" or "@".
  if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) {
    return base::Fail(base::Errorf("unsupported notify socket address {}", address));
  }
  Notifier notifier;
  notifier.text_ = std::string(address);
  // A path needs its terminating NUL inside sun_path; an abstract name is counted by the length alone.
  const bool abstract = address[0] == '@';
  // With Linux's 108-byte sun_path, a path may have 107 characters and an abstract name 108, "@"
  // included.
  if (address.size() + (abstract ? 0 : 1) > sizeof notifier.address_.sun_path) {
    return base::Fail(base::Errorf("notify socket address too long: {}", address));
  }
  notifier.address_.sun_family = AF_UNIX;
  std::memcpy(notifier.address_.sun_path, address.data(), address.size());
  if (abstract) notifier.address_.sun_path[0] = '\0';
  notifier.length_ =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));

  notifier.fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!notifier.fd_) return base::Fail(base::SystemError("socket", address, errno));
  return notifier;
}

base::Result<void> Notifier::Notify(std::string_view state) const {
  if (!fd_) return {};
  while (true) {
    const ssize_t sent = ::sendto(fd_.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address_), length_);
    if (sent >= 0) return {};
    // A signal that interrupts the send is no failure; the datagram is tried again.
    if (errno != EINTR) return base::Fail(base::SystemError("sendto", text_, errno));
  }
}

}  // namespace platform::systemd
