// ProtonClient: the AMQP 1.0 client of the connection layer, Qpid Proton C++ behind a synchronous facade.
//
// A ProtonClient owns one proton::container and the one thread that runs it; every Proton object is
// touched only there. Callers on any thread ask for an operation (dial, begin a session, attach a sending
// link, send, detach, end, close) and wait for its outcome with the time-out they give. When the wait times
// out the caller gets an error and the container thread undoes what the request leaves behind.
//
// Failures are reported as they happen: a broken TCP connection (Proton notices it at once), a peer that
// closes the connection, ends the session or detaches the link marks the handle, and everything under it,
// Failed(); operations on a failed handle fail at once, and operations waiting on it fail with it.
//
// Ownership: the handles (ProtonConnection, ProtonSession, ProtonLink) are shared by their users and may
// outlive the ProtonClient; once the client has stopped, every operation on them fails. All methods may be
// called from any thread at the same time, except that the ProtonClient must not be destroyed while another
// thread is inside one of its own methods.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"

namespace platform::amqp {

// Errors caused by a connection that is gone (broken, closed by the peer, closed here) carry this
// sentinel: err.Is(kConnectionLost).
extern const base::Error kConnectionLost;
// A send whose message the peer did not settle in time: err.Is(kNotSettled).
extern const base::Error kNotSettled;
// A session the peer did not begin, or a link it did not attach, in time: err.Is(kNoAnswer).
extern const base::Error kNoAnswer;

enum class SaslMechanism {
  kNone,       // no SASL layer at all
  kAnonymous,  // SASL ANONYMOUS
  kPlain,      // SASL PLAIN with user and password
};

struct DialOptions {
  std::string scheme = "amqp";  // "amqp" (TCP) or "amqps" (TLS, checking the server's name)
  std::string host;             // name or address; an IPv6 address without brackets
  // The numeric address to connect to when `host` is a name that was resolved beforehand; `host` then
  // still names the peer in the open frame and for TLS (server name indication and certificate check).
  std::string resolved_address;
  std::string port;  // digits
  SaslMechanism sasl = SaslMechanism::kNone;
  std::string user;
  std::string password;      // never logged nor put into an error text
  std::string container_id;  // announced in the open frame; empty leaves the container's own
  // TLS ("amqps"): the CA certificates to trust (PEM; empty: the system's store), and a client certificate
  // with its key (PEM; both empty: none).
  std::string tls_ca_file;
  std::string tls_cert_file;
  std::string tls_key_file;
  std::chrono::milliseconds idle_timeout{60000};
  std::uint32_t max_frame_size = 65536;
  std::uint16_t max_sessions = 65535;

  // "scheme://host:port", the peer as error texts name it (no credentials).
  std::string Address() const;
  // "scheme://address:port", the socket to open: the resolved address when there is one.
  std::string SocketAddress() const;
};

namespace proton_detail {
class ConnectionState;
struct SessionState;
struct LinkState;
class Engine;
}  // namespace proton_detail

// One sending link.
class ProtonLink {
 public:
  ProtonLink(std::shared_ptr<proton_detail::ConnectionState> connection,
             std::shared_ptr<proton_detail::LinkState> state);

  // Sends `message`, an encoded bare message (EncodeMessage, proton_value.hpp), unsettled and waits until the
  // peer settles it: success for an accepted, released or modified outcome, an error for a rejection
  // ("message rejected[: condition]"), a detached link, a lost connection, or no settlement within `timeout`
  // ("message not settled within <timeout>"; the delivery stays outstanding). Concurrent sends are serialised
  // by the container thread.
  base::Result<void> Send(std::string message, std::chrono::milliseconds timeout);

  // Detaches the link and waits for the peer's detach.
  base::Result<void> Close(std::chrono::milliseconds timeout);

  // True once the peer detached the link, it was closed here, or its session or connection failed.
  bool Failed() const;
  // Why it failed (meaningful once Failed()).
  base::Error Failure() const;

 private:
  std::shared_ptr<proton_detail::ConnectionState> connection_;
  std::shared_ptr<proton_detail::LinkState> state_;
};

// One session.
class ProtonSession {
 public:
  ProtonSession(std::shared_ptr<proton_detail::ConnectionState> connection,
                std::shared_ptr<proton_detail::SessionState> state);

  // Attaches a sending link whose target address is `address` and whose source carries `capabilities` as
  // AMQP symbols (none when empty); the settlement modes are left unset. Waits for the peer's attach.
  base::Result<std::shared_ptr<ProtonLink>> OpenSender(const std::string& address,
                                                       const std::vector<std::string>& capabilities,
                                                       std::chrono::milliseconds timeout);

  // Ends the session and waits for the peer's end.
  base::Result<void> End(std::chrono::milliseconds timeout);

  // True once the peer ended the session, it was ended here, or its connection failed.
  bool Failed() const;
  // Why it failed (meaningful once Failed()).
  base::Error Failure() const;

 private:
  std::shared_ptr<proton_detail::ConnectionState> connection_;
  std::shared_ptr<proton_detail::SessionState> state_;
};

// One connection.
class ProtonConnection {
 public:
  explicit ProtonConnection(std::shared_ptr<proton_detail::ConnectionState> state);

  // Begins a session and waits for the peer's begin. When the connection is gone the error carries
  // kConnectionLost.
  base::Result<std::shared_ptr<ProtonSession>> BeginSession(std::chrono::milliseconds timeout);

  // Closes the connection and waits for the peer's close; an error when the connection was already gone,
  // the peer closed with an error, or no answer came within `timeout` (the transport is then dropped).
  base::Result<void> Close(std::chrono::milliseconds timeout);

  // Drops the connection without waiting: its transport is closed at once.
  void Abort();

  // Calls `watcher` (on the client's thread; it must not block) when the connection fails or a session on
  // it ends, and at once if the connection has failed already. Set once, before the connection is used.
  void Watch(std::function<void()> watcher);

  // True once the transport broke or the connection was closed by either side.
  bool Failed() const;
  // Why it failed (meaningful once Failed()); carries kConnectionLost.
  base::Error Failure() const;

 private:
  std::shared_ptr<proton_detail::ConnectionState> state_;
};

class ProtonClient {
 public:
  ProtonClient();
  ~ProtonClient();
  ProtonClient(const ProtonClient&) = delete;
  ProtonClient& operator=(const ProtonClient&) = delete;

  // Opens TCP or TLS to the address, runs the SASL exchange the options name and opens the AMQP
  // connection; fails with "dial <address>: <reason>" on a transport or authentication error, or when no
  // open frame came within `timeout` (the socket is then released).
  base::Result<std::shared_ptr<ProtonConnection>> Dial(const DialOptions& options,
                                                       std::chrono::milliseconds timeout);

  // Stops the container and joins its thread; every connection is dropped and every waiting operation
  // fails. Idempotent; also done by the destructor.
  void Stop();

 private:
  std::unique_ptr<proton_detail::Engine> engine_;
};

}  // namespace platform::amqp
