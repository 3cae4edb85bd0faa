// Server: the service's HTTP/1.1 server. It accepts TCP connections on one listen address and serves their
// requests one after another (keep-alive, pipelining) with one shared Handler.
//
// The serving thread reads the request heads of every connection at once (poller.hpp), keeps the head
// time-out and answers the health paths itself. Each other request is served on a thread of its own,
// started when its head is complete, within ServerOptions::max_connections; between requests the
// connection waits on the serving thread again. Request bodies are streamed: the handler reads the body as
// it arrives, and a handler that stops reading stops the connection's reading, so TCP holds the client
// back; bodies of bounded-body paths are read whole first, within their limits. Responses are buffered and
// sent when ServeHttp returns, with a Content-Length. A request body has no read time-out outside the
// bounded-body paths: a stream may stay open and silent for hours, while TCP keep-alive notices a peer
// that vanished. Close cuts the listener and every open connection at once.
//
// Ownership and threads: the owner constructs the server, runs ListenAndServe on a thread of its choice
// (the "serving thread"), calls Close from any thread to stop it, joins the serving thread and then
// destroys the server. The server owns the request threads; its destructor waits for them, that is for
// every running ServeHttp to return (a handler blocked on something other than its connection, such as a
// full queue, must be released first). Address, WaitUntilListening and Close may be called from any
// thread at any time. Health handlers run on the serving thread and must answer at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server_options.hpp"

namespace platform::http {

class Server {
 public:
  // `address` is "host:port": the host empty for all interfaces, a name such as "localhost", an IPv4
  // address or a bracketed IPv6 address; port 0 picks a free port. `handler` must not be null.
  Server(std::string address, std::shared_ptr<Handler> handler, ServerOptions options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Closes the server and waits for its connection threads. ListenAndServe must have returned.
  ~Server();

  // Binds, listens and accepts connections on the calling thread until Close is called, then returns
  // success without waiting for open requests. Fails with "listen tcp <address>: <reason>" when the address
  // cannot be bound, or "accept tcp <address>: <reason>" when accepting fails for good. Returns at once
  // when Close was called before. Call it once.
  base::Result<void> ListenAndServe();

  // The bound address, "127.0.0.1:43123" or "[::1]:43123", once listening; empty before.
  std::string Address() const;

  // Blocks until the server listens (true) or `timeout` has passed, serving has ended or the server was
  // closed (false).
  bool WaitUntilListening(std::chrono::steady_clock::duration timeout) const;

  // Stops accepting and cuts every open connection, streams included, without waiting for handlers: a
  // handler's body read then fails. Thread-safe and idempotent.
  void Close();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
