// ConnectionCore: the container-thread side of one Proton connection. It is the connection's messaging
// handler, carries out the requests the client's handles post to it, and turns Proton's events into the
// outcomes of those requests and into the failure states the callers see (proton_state.hpp).
//
// Owned by the client's engine (proton_client.cpp) from the dial until the transport has closed; used only
// on the container thread, except Shutdown, which the engine calls after that thread has ended.
#pragma once

#include <proton/delivery.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <proton/connection.hpp>
#include <proton/container.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/session.hpp>
#include <proton/tracker.hpp>
#include <string>
#include <vector>

#include "platform/amqp/proton_client.hpp"
#include "platform/amqp/proton_operation.hpp"
#include "platform/amqp/proton_state.hpp"

namespace platform::amqp::proton_detail {

// A message on its way: the encoded bare message and the operation that waits for its settlement.
struct SendOperation : Operation<void> {
  explicit SendOperation(std::string encoded) : bytes(std::move(encoded)) {}
  std::string bytes;
};

using SessionOperation = Operation<std::shared_ptr<SessionState>>;
using LinkOperation = Operation<std::shared_ptr<LinkState>>;

struct SessionEntry {
  proton::session session;
  std::shared_ptr<SessionState> state;
  std::shared_ptr<SessionOperation> opening;  // until the peer's begin
  std::shared_ptr<Operation<void>> closing;   // while this side ends it
};

struct LinkEntry {
  proton::sender sender;
  proton::session session;
  std::shared_ptr<LinkState> state;
  std::shared_ptr<LinkOperation> opening;    // until the peer's attach
  std::shared_ptr<Operation<void>> closing;  // while this side detaches it
  // The deliveries sent and not yet settled by the peer, by their C handle (the one a tracker wraps).
  std::map<pn_delivery_t*, std::shared_ptr<SendOperation>> in_flight;
  std::uint64_t last_tag = 0;  // delivery tags are unique per link
};

class ConnectionCore final : public proton::messaging_handler,
                             public std::enable_shared_from_this<ConnectionCore> {
 public:
  // `finished` runs on the container thread once the transport has closed and Proton is done with this
  // handler.
  ConnectionCore(std::shared_ptr<ConnectionState> state, std::shared_ptr<Operation<void>> opening,
                 std::function<void(ConnectionCore*)> finished);

  // Connects with `options`; `opening` completes when the peer's open arrives and fails on a transport or
  // authentication error. Proton has no connect time-out: the dialler, when its wait for `opening` times
  // out, posts OnDialTimeout. (A Proton timer would hold up the container's stop until it fires, and one on
  // the connection's work queue runs against a freed queue once the connection is gone.)
  void Connect(proton::container& container, const DialOptions& options, std::chrono::milliseconds timeout);

  void BeginSession(std::shared_ptr<SessionOperation> operation);
  void OpenSender(const std::shared_ptr<SessionState>& session, const std::string& address,
                  const std::vector<std::string>& capabilities, std::shared_ptr<LinkOperation> operation);
  void Send(const std::shared_ptr<LinkState>& link, std::shared_ptr<SendOperation> operation);
  void CloseLink(const std::shared_ptr<LinkState>& link, std::shared_ptr<Operation<void>> operation);
  void EndSession(const std::shared_ptr<SessionState>& session, std::shared_ptr<Operation<void>> operation);
  void Close(std::shared_ptr<Operation<void>> operation);
  void Abort();
  // Closes the transport unless the peer's open has arrived.
  void OnDialTimeout(std::chrono::milliseconds timeout);

  // After the container thread has ended: fails everything still waiting, because of `cause`.
  void Shutdown(const std::string& cause);

 private:
  void on_connection_open(proton::connection& connection) override;
  void on_connection_close(proton::connection& connection) override;
  void on_connection_error(proton::connection& connection) override;
  void on_transport_error(proton::transport& transport) override;
  void on_transport_close(proton::transport& transport) override;
  void on_session_open(proton::session& session) override;
  void on_session_close(proton::session& session) override;
  void on_session_error(proton::session& session) override;
  void on_sender_open(proton::sender& sender) override;
  void on_sender_close(proton::sender& sender) override;
  void on_sender_detach(proton::sender& sender) override { on_sender_close(sender); }
  void on_sender_error(proton::sender& sender) override;
  void on_tracker_settle(proton::tracker& tracker) override;
  void on_error(const proton::error_condition& condition) override;

  // Marks the connection failed because of `cause` (the reason as Proton gives it) and fails everything
  // that depends on it; the first failure wins.
  void Fail(const std::string& cause);
  void FailSession(SessionEntry& entry, const base::Error& failure);
  void FailLink(LinkEntry& entry, const base::Error& failure);

  std::shared_ptr<ConnectionState> state_;
  std::shared_ptr<Operation<void>> opening_;  // until the peer's open
  std::shared_ptr<Operation<void>> closing_;  // while this side closes
  std::function<void(ConnectionCore*)> finished_;
  proton::connection connection_;
  bool opened_ = false;
  bool closed_here_ = false;
  bool failed_ = false;
  std::map<proton::session, std::shared_ptr<SessionEntry>> sessions_;
  std::map<proton::sender, std::shared_ptr<LinkEntry>> links_;
};

// "5s" or "250ms": a time-out as error texts show it.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace platform::amqp::proton_detail
