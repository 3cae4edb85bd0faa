// The two halves of serving a request, on Boost.Beast: checking a request head that the server's poller
// has read (ParseRequestHead), and serving one request whose head is complete on a thread of its own
// (ServeRequest): the body streamed to the handler or, on bounded-body paths, read whole first, and the
// response sent when the handler returns.
//
// ParseRequestHead is a pure function, callable from any thread. ServeRequest runs on the request's own
// thread, which the server owns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.hpp"
#include "platform/http/handler.hpp"

namespace platform::http {

// Request line and header fields together may take this much; more is answered 431.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;

// A complete request head.
struct RequestHead {
  std::string method;
  std::string target;
  std::string path;
  Headers header;
  unsigned version = 11;   // 11 for HTTP/1.1
  bool keep_alive = true;  // the connection may serve another request after this one
  bool has_body = false;   // a body follows the head
  std::size_t size = 0;    // bytes of the head, up to and including its empty line
};

struct HeadParse {
  enum class State {
    kIncomplete,  // more bytes are needed
    kComplete,    // `head` is set
    kMalformed,   // answer `status` and close: 400, 431, or 501 for a transfer coding other than "chunked"
  };
  State state = State::kIncomplete;
  int status = 0;
  RequestHead head;
};

// Checks the bytes received so far on a connection, which begin with a request head.
HeadParse ParseRequestHead(std::string_view received);

// A connection handed over for one request: its socket (blocking), the bytes read so far (a complete
// request head first, perhaps the start of its body or of later requests), and how to serve it.
// The address of `peer` ("127.0.0.1:40000", "[::1]:40000") without its port: the client that the
// per-client share counts.
inline std::string_view ClientAddress(std::string_view peer) { return peer.substr(0, peer.rfind(':')); }

struct RequestHandoff {
  base::UniqueFd fd;
  std::string received;
  std::string peer;            // "127.0.0.1:40000", as the handler sees it
  bool bounded_body = false;   // read the body whole within `BodyLimits` before the handler runs
  bool client_allowed = true;  // the peer may use paths other than the health paths (kept between requests)
};

struct BodyLimits {
  std::chrono::steady_clock::duration timeout{};  // 0: none
  std::uint64_t max_bytes = 0;                    // 0: none
  // The body of the server's refusals (see ServerOptions::error_body); may be null.
  const std::function<std::string(std::string_view)>* error_body = nullptr;
};

struct Served {
  bool keep_alive = false;  // the connection may serve the next request; else it ended or should close
  std::string unread;       // with keep_alive: bytes received beyond this request
};

// Serves the request at the start of `handoff.received` with `handler` and sends the response. A
// handler's exception is logged and answered with 500, never thrown on. When the connection is to close
// (a malformed or refused body, a handler that left its body unread, a request to close), the client's
// remaining bytes are drained for a moment before returning, so that it reads the response. The caller
// keeps the socket and closes it, or serves the next request on it. `answering` is called once the
// request's work is done, right before its response is sent (not at all when the connection broke).
Served ServeRequest(RequestHandoff& handoff, Handler& handler, const BodyLimits& limits,
                    const std::function<void()>& answering);

}  // namespace platform::http
