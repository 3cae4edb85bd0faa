// Test support: a raw HTTP/1.1 client on a real loopback socket. It sends exactly the bytes a test gives
// it and parses the responses (bodies delimited by Content-Length), so tests meet the server as a Diagbox
// or the platform's supervision does. Reads and writes give up after kDeadline, so a server that hangs
// fails the test instead of blocking it.
//
// Used by one test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.hpp"

namespace qel::testing {

// How long a test waits for something that should happen at once; only a broken server hits it.
constexpr std::chrono::seconds kDeadline{10};

struct Response {
  std::string status_line;  // "HTTP/1.1 200 OK"
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// A raw HTTP client on a real socket: sends exact bytes and parses what comes back. Its reads and writes
// give up after kDeadline, so that a server that hangs fails the test instead of blocking it.
class Client {
 public:
  // `address` as Server::Address gives it; `send_buffer` > 0 sets SO_SNDBUF before connecting;
  // `source` (an IPv4 address such as "127.0.0.2", any of 127.0.0.0/8 on loopback) is the local address
  // the connection comes from.
  explicit Client(const std::string& address, int send_buffer = 0, const std::string& source = {}) {
    std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (host.starts_with('[')) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr);
      length = sizeof(sockaddr_in6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
      length = sizeof(sockaddr_in);
    }
    fd_.Reset(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval timeout{std::chrono::seconds(kDeadline).count(), 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (send_buffer > 0) ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    if (!source.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
      if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    connected_ = ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&peer), length) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_.Get(); }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t count = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // Exactly `size` bytes, or fewer when the connection ends first.
  std::string ReadExactly(std::size_t size) {
    while (pending_.size() < size && Fill()) {
    }
    std::string data = pending_.substr(0, size);
    pending_.erase(0, data.size());
    return data;
  }

  // The next response, its body delimited by Content-Length (none for the answer to a HEAD request);
  // status 0 when the connection ended before.
  Response ReadResponse(bool head_request = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    Response response;
    std::size_t line_end = head.find("\r\n");
    response.status_line = head.substr(0, line_end);
    if (!response.status_line.starts_with("HTTP/1.1 ")) return {};
    response.status = std::stoi(response.status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      response.headers[name] = line.substr(colon + 2);
    }
    auto length = response.Header("content-length");
    if (length && !head_request) response.body = ReadExactly(std::stoul(*length));
    return response;
  }

  // True when the server has closed the connection (after anything still unread, which is dropped).
  bool ServerClosed() {
    while (Fill()) pending_.clear();
    return closed_;
  }

  // True when nothing has arrived so far (checked without waiting).
  bool NothingArrived() {
    char byte;
    return pending_.empty() && ::recv(fd_.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }

 private:
  // Reads what arrives next; false at the end of the connection or on a failure (closed_ tells which).
  bool Fill() {
    char buffer[16 * 1024];
    ssize_t count = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (count > 0) {
      pending_.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    closed_ = count == 0 || errno == ECONNRESET;
    return false;
  }

  platform::base::UniqueFd fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;
};

// The address of `port` on the IPv4 loopback, as Client takes it.
inline std::string LoopbackAddress(int port) { return "127.0.0.1:" + std::to_string(port); }

// One request on a new connection; status 0 when no response came.
inline Response HttpExchange(int port, std::string_view request) {
  Client client(LoopbackAddress(port));
  if (!client.Connected() || !client.Send(request)) return {};
  return client.ReadResponse();
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  const platform::base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace qel::testing
