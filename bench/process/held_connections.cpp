/*
 * Holds plain blocking sockets to the loopback service and judges their state by peeking at them.
 * Open adds to fds_, which StillWaiting probes and the destructor closes, so repeated calls to
 * Open accumulate connections. The two free functions work on process limits and on /proc and
 * share no state with the class.
 */
#include "process/held_connections.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qel::bench {

platform::base::Result<void> RaiseDescriptorLimit(std::size_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return platform::base::Fail("cannot read the descriptor limit");
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    return platform::base::Fail(fmt::format(
        "{} descriptors are needed but the hard limit is {}; raise it (ulimit -Hn)", needed, limit.rlim_max));
  }
  // Raising the soft limit as far as the hard one needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return platform::base::Fail("cannot raise the descriptor limit");
  return {};
}

std::optional<std::size_t> OpenDescriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries(fmt::format("/proc/{}/fd", pid), error);
  if (error) return std::nullopt;
  std::size_t count = 0;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return std::nullopt;
    ++count;
  }
  return count;
}

HeldConnections::~HeldConnections() {
  for (const int fd : fds_) ::close(fd);
}

platform::base::Result<void> HeldConnections::Open(std::size_t count, std::string_view first_bytes) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::size_t i = 0; i < count; ++i) {
    // Close-on-exec keeps a program started later from inheriting the socket and holding the
    // connection open after this process closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return platform::base::Fail(
          fmt::format("cannot open connection {} of {}: {}", i + 1, count, std::strerror(errno)));
    }
    // Stored before connecting, so the destructor also closes a socket whose connect or send
    // fails; Count() then includes that socket.
    fds_.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return platform::base::Fail(
          fmt::format("cannot connect connection {} of {}: {}", i + 1, count, std::strerror(errno)));
    }
    // A few bytes fit any socket buffer: the send completes at once.
    if (!first_bytes.empty() && ::send(fd, first_bytes.data(), first_bytes.size(), MSG_NOSIGNAL) !=
                                    static_cast<ssize_t>(first_bytes.size())) {
      // MSG_NOSIGNAL turns a write to a closed connection into this error instead of a SIGPIPE
      // that would end the benchmark.
      return platform::base::Fail(fmt::format("cannot write on connection {} of {}", i + 1, count));
    }
  }
  return {};
}

std::size_t HeldConnections::StillWaiting() const {
  std::size_t waiting = 0;
  for (const int fd : fds_) {
    char byte;
    // Nothing to read and no end of the connection: the service holds it and has not answered.
    if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An answer makes recv return 1, an orderly close 0, and a reset fails with another errno,
      // so none of these count. MSG_PEEK leaves the byte unread, so a second call still sees the
      // answer.
      ++waiting;
    }
  }
  return waiting;
}

}  // namespace qel::bench
