// The listening socket of the HTTP server: parsing the listen address, binding and listening, and the text
// form of socket addresses. Plain POSIX sockets; the server's accept loop uses the descriptor directly.
//
// Free functions without shared state: callable from any thread.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::http {

// A bound, listening TCP socket, closed when the ListenSocket goes.
struct ListenSocket {
  base::UniqueFd fd;
  std::string address;  // the bound address, "127.0.0.1:43123" or "[::]:8080"
};

// Binds a socket to `address` ("host:port", see Server) and listens on it. Errors have the form
// "listen tcp <address>: <reason>", such as "listen tcp 127.0.0.1:80: bind: address already in use".
base::Result<ListenSocket> Listen(std::string_view address);

// "127.0.0.1:80" for IPv4, "[::1]:80" for IPv6; empty for other families.
std::string FormatSocketAddress(const sockaddr* address, socklen_t length);

}  // namespace platform::http
