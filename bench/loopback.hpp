// Helpers of the loopback benchmarks: a variable-stream body, a client connection, and the plain-TCP
// reference rate measured on the same machine in the same run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

// Appends whole lines until the body holds at least `bytes`, so it usually overshoots: the first
// lines are 28 bytes each, and Lines(30) returns two of them, 56 bytes.
inline std::string Lines(std::size_t bytes) {
  std::string body;
  for (int i = 0; body.size() < bytes; ++i) {
    body += "DB_VAR_" + std::to_string(i % 500) + ",12.5," + std::to_string(1700000000000 + i) + "\n";
  }
  return body;
}

// The caller owns the returned descriptor and has to close it.
inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

// send may take only part of the data, so the loop drops what went out and retries the rest.
// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
inline void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) std::abort();
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Plain TCP: a reader thread counts line feeds in what recv returns.
inline double PlainTcpSeconds(const std::string& body, std::size_t& lines) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  // The port was left 0 at bind, so the kernel picked a free one; getsockname writes it into
  // address for Connect below.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::size_t counted = 0;
  std::thread reader([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    static char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      // Each search resumes one past the last match; for "a\nb\n" the lengths are 4, 2 and 0, and
      // the empty search returns null.
      for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', buffer + n - p)));
           ++p) {
        ++counted;
      }
    }
    ::close(fd);
  });
  const auto start = Clock::now();
  const int fd = Connect(ntohs(address.sin_port));
  SendAll(fd, body);
  ::close(fd);
  // Closing fd lets recv return 0 and the reader finish; only after this join is the
  // unsynchronised counted read.
  reader.join();
  ::close(listener);
  lines = counted;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The port of a server address "host:port".
inline int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

}  // namespace bench
