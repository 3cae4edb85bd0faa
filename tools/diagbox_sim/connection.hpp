// Connection: one blocking TCP connection from the simulator to the service, and Target, the address the
// simulator talks to.
//
// A connection registers its socket with the run's Cancellation, so that a cut ends every call blocked on
// it. Writes block while the service holds back its reading (that back-pressure is part of what the
// simulator shows); reads wait at most until a deadline.
//
// A Connection is owned and used by one task at a time; it is movable, not copyable, and deregisters and
// closes its socket when destroyed. Target is a value.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "diagbox_sim/cancellation.hpp"
#include "platform/base/byte_source.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/unique_fd.hpp"

namespace diagbox_sim {

struct Target {
  std::string host;  // a name or an IP literal, without brackets
  std::string port;  // decimal digits

  // "host:port" as the Host header and the report write it, IPv6 literals in brackets.
  std::string Authority() const;
};

// "host:port", "[v6]:port" or "http://host:port" (a trailing "/" is allowed). Errors:
// `invalid target "<text>": <reason>`.
platform::base::Result<Target> ParseTarget(std::string_view text);

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the first address of `target` that accepts within `timeout`. Errors:
  // "dial tcp <authority>: <reason>", the reason "connection cut" after Cancellation::Cut.
  static platform::base::Result<Connection> Open(const Target& target, Cancellation& cancellation,
                                                 platform::base::Duration timeout);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Writes all of `data`, blocking while the peer does not read. Errors: "write: <reason>".
  platform::base::Result<void> WriteAll(std::string_view data);

  // Fills the start of `buffer` with what arrives next and returns the count, 0 at the end of the
  // connection. Errors: "read: <reason>", "read: timed out waiting for the answer" after `deadline`.
  platform::base::Result<std::size_t> ReadSome(std::span<char> buffer, Clock::time_point deadline);

  // True when the peer has sent something or closed the connection (checked without waiting).
  bool HasInput() const;

  int Fd() const { return fd_.Get(); }

 private:
  Connection(platform::base::UniqueFd fd, Cancellation* cancellation)
      : fd_(std::move(fd)), cancellation_(cancellation) {}
  // Deregisters the socket from the Cancellation, then closes it.
  void Close();

  platform::base::UniqueFd fd_;
  Cancellation* cancellation_ = nullptr;
};

// The connection's input as a ByteSource whose reads fail after `deadline`, for the answer parser.
class ConnectionSource final : public platform::base::ByteSource {
 public:
  ConnectionSource(Connection& connection, Connection::Clock::time_point deadline)
      : connection_(connection), deadline_(deadline) {}

  platform::base::Result<std::size_t> Read(std::span<char> buffer) override {
    return connection_.ReadSome(buffer, deadline_);
  }

 private:
  Connection& connection_;
  Connection::Clock::time_point deadline_;
};

}  // namespace diagbox_sim
