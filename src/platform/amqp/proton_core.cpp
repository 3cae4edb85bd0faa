/*
 * Carries out the posted requests on the container thread and matches Proton's callbacks to the
 * operations waiting for them. A request stores its operation under the Proton object it concerns:
 * the connection, a session, a link or a single delivery. The matching callback looks that object
 * up, takes the operation out and completes or fails it. Failures run downwards from connection to
 * sessions to links to sends in flight, and the first cause given for the connection is kept.
 * There is no locking, as the maps are touched by one thread at a time. The closing of the
 * transport comes last and lets the owner drop the core.
 */
#include "platform/amqp/proton_core.hpp"

#include <openssl/x509.h>

#include <exception>
#include <proton/connection_options.hpp>
#include <proton/duration.hpp>
#include <proton/error_condition.hpp>
#include <proton/sender_options.hpp>
#include <proton/source_options.hpp>
#include <proton/ssl.hpp>
#include <proton/symbol.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>
#include <utility>

#include "platform/amqp/proton_access.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp::proton_detail {
namespace {

// Gives "name: description", or whichever half is present, for example "amqp:not-found: no such
// queue". An empty result means the peer gave no error, and the close callbacks rely on that.
std::string Text(const proton::error_condition& condition) {
  if (condition.empty()) return "";
  if (condition.description().empty()) return condition.name();
  if (condition.name().empty()) return condition.description();
  return condition.name() + ": " + condition.description();
}

// "<what>" or "<what>: <condition>".
base::Error Described(std::string what, const std::string& condition) {
  if (!condition.empty()) what += ": " + condition;
  return base::Error(std::move(what));
}

// The TLS side of a dial: the server's certificate must chain to the configured CAs (or the system's) and
// name the host; a client certificate is offered when one is configured.
proton::ssl_client_options ClientTls(const DialOptions& options) {
  if (!options.tls_cert_file.empty()) {
    // Proton's constructor with a client certificate also takes a trust store, so without
    // configured CAs it gets the path of OpenSSL's default certificate file.
    const std::string trusted =
        !options.tls_ca_file.empty() ? options.tls_ca_file : X509_get_default_cert_file();
    return proton::ssl_client_options(proton::ssl_certificate(options.tls_cert_file, options.tls_key_file),
                                      trusted);
  }
  if (!options.tls_ca_file.empty()) return proton::ssl_client_options(options.tls_ca_file);
  return proton::ssl_client_options();
}

proton::connection_options ConnectionOptions(const DialOptions& options, proton::messaging_handler& handler) {
  proton::connection_options result;
  // Makes the core, not the engine that handles the container, receive this connection's events.
  result.handler(handler);
  if (!options.container_id.empty()) result.container_id(options.container_id);
  // proton::duration counts milliseconds, the same unit as idle_timeout, so the count passes
  // unchanged.
  result.idle_timeout(proton::duration(options.idle_timeout.count()));
  result.max_frame_size(options.max_frame_size);
  result.max_sessions(options.max_sessions);
  switch (options.sasl) {
    case SaslMechanism::kNone:
      result.sasl_enabled(false);
      break;
    case SaslMechanism::kAnonymous:
      // Naming a single mechanism keeps the negotiation from settling on another one that the peer
      // also offers.
      result.sasl_enabled(true).sasl_allowed_mechs("ANONYMOUS");
      break;
    case SaslMechanism::kPlain:
      // Without allowing "insecure" mechanisms Proton silently drops PLAIN on a connection without TLS.
      result.sasl_enabled(true).sasl_allow_insecure_mechs(true).sasl_allowed_mechs("PLAIN");
      result.user(options.user).password(options.password);
      break;
  }
  // Connecting to a resolved address: the open frame, server name indication and the certificate check
  // still name the host.
  if (!options.resolved_address.empty()) result.virtual_host(options.host);
  if (options.scheme == "amqps") result.ssl_client_options(ClientTls(options));
  return result;
}

// Completes a close that this side asked for, if any: with the peer's error condition when it gave one.
void CompleteClose(std::shared_ptr<Operation<void>>& closing, const std::string& condition) {
  if (!closing) return;
  // Clears the caller's field through the reference before completing, so a later event finds
  // nothing to complete a second time.
  const std::shared_ptr<Operation<void>> operation = std::exchange(closing, nullptr);
  if (condition.empty()) {
    operation->Complete({});
  } else {
    operation->Fail(base::Error(condition));
  }
}

}  // namespace

std::string DurationText(std::chrono::milliseconds duration) {
  // Whole seconds are shortened: 5000 gives "5s" and 0 gives "0s", but 1500 stays "1500ms".
  if (duration.count() % 1000 == 0) return fmt::format("{}s", duration.count() / 1000);
  return fmt::format("{}ms", duration.count());
}

ConnectionCore::ConnectionCore(std::shared_ptr<ConnectionState> state,
                               std::shared_ptr<Operation<void>> opening,
                               std::function<void(ConnectionCore*)> finished)
    : state_(std::move(state)), opening_(std::move(opening)), finished_(std::move(finished)) {}

void ConnectionCore::Connect(proton::container& container, const DialOptions& options,
                             std::chrono::milliseconds timeout) {
  try {
    connection_ = container.connect(options.SocketAddress(), ConnectionOptions(options, *this));
  } catch (const std::exception& e) {
    // Nothing was connected, so no transport event will follow: the failure is recorded and the
    // owner told right here. The dialler gets the bare reason, while the state carries
    // kConnectionLost.
    failed_ = true;
    state_->MarkFailed(kConnectionLost.WithDetail(e.what()));
    opening_->Fail(base::Error(e.what()));
    finished_(this);
    return;
  }
  // From here on, posted work can reach this core. The pointer is weak, so handles that keep the
  // state do not keep the core alive.
  state_->Bind(&connection_.work_queue(), weak_from_this());
  // The dialler may have given up while this work waited in the queue; its abort found no connection.
  if (opening_->Abandoned()) OnDialTimeout(timeout);
}

void ConnectionCore::OnDialTimeout(std::chrono::milliseconds timeout) {
  // The open frame or a failure may have come in between the caller's time-out and this call. A
  // connection opened for a dialler who had left is closed by on_connection_open.
  if (opened_ || failed_) return;
  // Recorded before the transport goes, since the later transport events would otherwise supply a
  // less exact cause.
  Fail(fmt::format("no open frame from the peer within {}", DurationText(timeout)));
  CloseTransport(connection_);
}

void ConnectionCore::BeginSession(std::shared_ptr<SessionOperation> operation) {
  // closed_here_ also turns away new sessions while the close handshake is still under way.
  if (failed_ || closed_here_) return operation->Fail(state_->Failure());
  // Without a waiting caller nobody could ever end the session, so it is not begun.
  if (operation->Abandoned()) return;
  auto entry = std::make_shared<SessionEntry>();
  entry->session = connection_.open_session();
  entry->state = std::make_shared<SessionState>();
  // The map owns the entry and the state is meant only to find it: once the entry is erased,
  // lock() gives null and later requests see that the session has ended.
  entry->state->entry = entry;
  entry->opening = std::move(operation);
  // Early enough for on_session_open to find it, because callbacks run on this same thread after
  // this work returns.
  sessions_[entry->session] = entry;
}

void ConnectionCore::OpenSender(const std::shared_ptr<SessionState>& session, const std::string& address,
                                const std::vector<std::string>& capabilities,
                                std::shared_ptr<LinkOperation> operation) {
  std::shared_ptr<SessionEntry> session_entry = session->entry.lock();
  if (!session_entry || session->status.Failed()) {
    return operation->Fail(session->status.Failure(base::Error("session ended")));
  }
  if (operation->Abandoned()) return;
  proton::sender_options options;
  // With no capabilities the source options are left out altogether rather than sent as an empty
  // list.
  if (!capabilities.empty()) {
    std::vector<proton::symbol> symbols;
    for (const std::string& capability : capabilities) symbols.emplace_back(capability);
    options.source(proton::source_options().capabilities(symbols));
  }
  auto entry = std::make_shared<LinkEntry>();
  entry->sender = session_entry->session.open_sender(address, options);
  // Remembered so that FailSession can pick out the links of the session that ended.
  entry->session = session_entry->session;
  entry->state = std::make_shared<LinkState>();
  entry->state->entry = entry;
  // Stays here until on_sender_open completes it or the link fails.
  entry->opening = std::move(operation);
  links_[entry->sender] = entry;
}

void ConnectionCore::Send(const std::shared_ptr<LinkState>& link, std::shared_ptr<SendOperation> operation) {
  std::shared_ptr<LinkEntry> entry = link->entry.lock();
  if (!entry || link->status.Failed()) {
    return operation->Fail(link->status.Failure(base::Error("link detached")));
  }
  // A message whose sender stopped waiting before it could leave is not sent at all.
  if (operation->Abandoned()) return;
  // The tag is raised for each send because AMQP needs distinct tags among a link's unsettled
  // deliveries. A null result means no delivery was made, so nothing is registered.
  pn_delivery_t* delivery = SendUnsettled(entry->sender, ++entry->last_tag, operation->bytes);
  if (delivery == nullptr) return operation->Fail(link->status.Failure(base::Error("link detached")));
  // Keyed by the raw delivery, which on_tracker_settle gets back from the tracker. The operation
  // stays here until settlement or failure of the link.
  entry->in_flight.emplace(delivery, std::move(operation));
}

void ConnectionCore::CloseLink(const std::shared_ptr<LinkState>& link,
                               std::shared_ptr<Operation<void>> operation) {
  std::shared_ptr<LinkEntry> entry = link->entry.lock();
  // A second close while the first still waits for the peer is refused, so it cannot replace the
  // stored operation.
  if (!entry || entry->closing) return operation->Fail(link->status.Failure(base::Error("link detached")));
  // Stops new sends at once. The entry itself stays in links_ until the peer detaches, so messages
  // already in flight can still be settled.
  entry->state->status.MarkFailed(base::Error("link detached"));
  entry->closing = std::move(operation);
  entry->sender.close();
}

void ConnectionCore::EndSession(const std::shared_ptr<SessionState>& session,
                                std::shared_ptr<Operation<void>> operation) {
  std::shared_ptr<SessionEntry> entry = session->entry.lock();
  // As with links, one pending end at a time; the entry is removed in on_session_close.
  if (!entry || entry->closing) return operation->Fail(session->status.Failure(base::Error("session ended")));
  entry->state->status.MarkFailed(base::Error("session ended"));
  entry->closing = std::move(operation);
  entry->session.close();
}

void ConnectionCore::Close(std::shared_ptr<Operation<void>> operation) {
  if (failed_ || closed_here_) return operation->Fail(state_->Failure());
  // Makes the later callbacks report "closed" instead of blaming the peer or the transport.
  closed_here_ = true;
  closing_ = std::move(operation);
  connection_.close();
}

void ConnectionCore::Abort() {
  // Tests failed_ alone, unlike Close(), so it can cut short a close handshake that is still
  // pending.
  if (failed_) return;
  closed_here_ = true;
  // Pending operations fail now rather than when the transport reports its end.
  Fail("closed");
  CloseTransport(connection_);
}

// Called by the engine after its thread has ended. No transport event will arrive any more, so the
// state is unbound here instead of in on_transport_close.
void ConnectionCore::Shutdown(const std::string& cause) {
  Fail(cause);
  state_->Unbind();
}

void ConnectionCore::Fail(const std::string& cause) {
  // The first cause wins: a transport error, for example, is not overwritten by the transport
  // close that comes after it.
  if (failed_) return;
  failed_ = true;
  const base::Error failure = kConnectionLost.WithDetail(cause);
  state_->MarkFailed(failure);
  // The dialler gets the plain cause, which ProtonClient::Dial puts behind the address; the other
  // operations get an error carrying kConnectionLost.
  if (opening_) std::exchange(opening_, nullptr)->Fail(base::Error(cause));
  if (closing_) std::exchange(closing_, nullptr)->Fail(failure);
  // FailSession erases the session's links from links_ but leaves sessions_ alone, so this loop is
  // not disturbed. The next one meets only links that belong to no listed session.
  for (auto& [session, entry] : sessions_) FailSession(*entry, failure);
  for (auto& [sender, entry] : links_) FailLink(*entry, failure);
  sessions_.clear();
  links_.clear();
}

void ConnectionCore::FailSession(SessionEntry& entry, const base::Error& failure) {
  entry.state->status.MarkFailed(failure);
  // Each operation is detached from the entry before it is failed, so it is answered once. After
  // an end that the peer confirmed, closing is already empty.
  if (entry.opening) std::exchange(entry.opening, nullptr)->Fail(failure);
  if (entry.closing) std::exchange(entry.closing, nullptr)->Fail(failure);
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second->session == entry.session) {
      FailLink(*it->second, failure);
      // erase() returns the next position, which keeps the iteration valid while entries are
      // removed.
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
}

// Leaves the entry in links_, because callers may be iterating over that map; removing it is up to
// them.
void ConnectionCore::FailLink(LinkEntry& entry, const base::Error& failure) {
  entry.state->status.MarkFailed(failure);
  if (entry.opening) std::exchange(entry.opening, nullptr)->Fail(failure);
  if (entry.closing) std::exchange(entry.closing, nullptr)->Fail(failure);
  for (auto& [tracker, operation] : entry.in_flight) operation->Fail(failure);
  entry.in_flight.clear();
}

void ConnectionCore::on_connection_open(proton::connection& connection) {
  opened_ = true;
  // Complete() returns false when the caller has given up waiting. The exchange empties opening_
  // either way, and it is already empty if the connection failed before.
  if (opening_ && !std::exchange(opening_, nullptr)->Complete({})) {
    // The dialler stopped waiting: nobody will use this connection.
    closed_here_ = true;
    connection.close();
  }
}

void ConnectionCore::on_connection_close(proton::connection& connection) {
  const std::string condition = Text(connection.error());
  // Must come before Fail(), which would answer a pending close with kConnectionLost even though
  // the peer confirmed it.
  CompleteClose(closing_, condition);
  if (closed_here_) {
    Fail("closed");
  } else {
    Fail(condition.empty() ? "closed by the peer" : "closed by the peer: " + condition);
  }
}

void ConnectionCore::on_connection_error(proton::connection&) {}  // on_connection_close follows

void ConnectionCore::on_transport_error(proton::transport& transport) {
  const std::string condition = Text(transport.error());
  logging::WithField("error", condition).Debug("AMQP transport failed");
  // Comes ahead of on_transport_close, so the specific reason is the one recorded.
  Fail(condition.empty() ? "transport failed" : condition);
}

void ConnectionCore::on_transport_close(proton::transport&) {
  // A transport that ends without an error during our close counts as a successful close, even
  // without the peer's close frame. After a transport error, Fail() has already answered it.
  if (closing_) std::exchange(closing_, nullptr)->Complete({});
  Fail(closed_here_ ? "closed" : "transport closed");
  // Cuts off further posts before the owner is told to drop this core.
  state_->Unbind();
  connection_ = proton::connection();
  // The engine only queues the removal, so this object is still valid when the handler returns to
  // Proton.
  finished_(this);
}

void ConnectionCore::on_session_open(proton::session& session) {
  auto it = sessions_.find(session);
  // Skips sessions this core did not begin and those already answered or given up.
  if (it == sessions_.end() || !it->second->opening) return;
  const std::shared_ptr<SessionEntry> entry = it->second;
  // False means the caller timed out, so the unclaimed session is ended; its entry waits for
  // on_session_close.
  if (!std::exchange(entry->opening, nullptr)->Complete(entry->state)) {
    entry->state->status.MarkFailed(base::Error("session ended"));
    session.close();
  }
}

void ConnectionCore::on_session_close(proton::session& session) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  const std::shared_ptr<SessionEntry> entry = it->second;
  // Erased first so that handles no longer find the session; the local pointer keeps the entry
  // alive for the rest.
  sessions_.erase(it);
  const std::string condition = Text(session.error());
  CompleteClose(entry->closing, condition);
  // Also answers a begin the peer refused, since opening is then still set.
  FailSession(*entry, Described("session ended by the peer", condition));
  // Runs for an end requested here as well as for one started by the peer.
  state_->NotifyWatcher();
}

void ConnectionCore::on_session_error(proton::session&) {}  // on_session_close follows

void ConnectionCore::on_sender_open(proton::sender& sender) {
  auto it = links_.find(sender);
  if (it == links_.end() || !it->second->opening) return;
  // A refusing peer answers with an attach without a target and detaches at once: wait for the detach.
  if (!RemoteTargetPresent(sender)) return;
  const std::shared_ptr<LinkEntry> entry = it->second;
  // The caller stopped waiting before the attach came, so the link is detached again;
  // on_sender_close removes the entry.
  if (!std::exchange(entry->opening, nullptr)->Complete(entry->state)) {
    entry->state->status.MarkFailed(base::Error("link detached"));
    sender.close();
  }
}

void ConnectionCore::on_sender_close(proton::sender& sender) {
  auto it = links_.find(sender);
  if (it == links_.end()) return;
  const std::shared_ptr<LinkEntry> entry = it->second;
  links_.erase(it);
  const std::string condition = Text(sender.error());
  CompleteClose(entry->closing, condition);
  // A refused attach ends here with opening still set: OpenSender's caller gets, for example,
  // "link detached by the peer: amqp:not-found: no such queue". Sends in flight fail with the same
  // error.
  FailLink(*entry, Described("link detached by the peer", condition));
}

void ConnectionCore::on_sender_error(proton::sender&) {}  // on_sender_close follows

void ConnectionCore::on_tracker_settle(proton::tracker& tracker) {
  auto link = links_.find(tracker.sender());
  // A link that is gone has already failed its sends, so a late settlement has nothing to answer.
  if (link == links_.end()) return;
  auto& in_flight = link->second->in_flight;
  auto it = in_flight.find(Raw(tracker));
  if (it == in_flight.end()) return;
  // Moved out before the erase, which would otherwise release the map's reference to it. If the
  // sender has timed out, this still clears its entry.
  const std::shared_ptr<SendOperation> operation = std::move(it->second);
  in_flight.erase(it);
  // Rejection is the one outcome reported as an error, with the peer's condition added when there
  // is one.
  if (tracker.state() == proton::transfer::REJECTED) {
    operation->Fail(Described("message rejected", RemoteOutcomeCondition(tracker)));
  } else {
    operation->Complete({});  // accepted, released or modified
  }
}

// Replaces the base version, which throws, so an error without a callback of its own is logged and
// the event loop goes on.
void ConnectionCore::on_error(const proton::error_condition& condition) {
  logging::WithField("error", Text(condition)).Debug("AMQP client error");
}

}  // namespace platform::amqp::proton_detail
