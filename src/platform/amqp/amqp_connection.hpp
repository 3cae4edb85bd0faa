// AmqpConnection: the service's one AMQP 1.0 connection to the broker ashore, with its one session and a
// cache of sending links (one per target address), on the Proton client (proton_client.hpp).
//
// The connection is kept up in the background. NewAmqpConnection makes the first attempt; from then on the
// connection's reconnect thread dials again whenever a dial, the session or the transport fails (Proton
// reports a broken transport, a closed connection and an ended session at once), waiting between attempts
// with jittered exponential back-off from 1 s to 30 s (backoff.hpp). Each attempt is bounded by the dial
// time-out of 5 s, name resolution included (name_lookup.hpp), then 1 s for the session. A send that finds
// the connection down asks for an attempt now, cutting what remains of the back-off (at most one attempt
// in flight and one a second), and waits for that attempt up to 0.5 s from its start, not at all when an
// attempt failed within the last second; so the first message after the broker's return goes out, as
// dialling on use would send it. A send that still finds no connection fails with "connection failed to
// <endpoint>". A peer that answers none of 3 requests in a row in time (a send it does not settle within
// the send time-out, a session it does not begin, a link it does not attach) counts as a broken connection:
// it is dropped, logged at error level, and dialled again after a back-off that sends do not cut short, so
// a hung broker costs a few seconds of waiting per attempt, not seconds per message.
//
// Optionally (ConnectionSettings::outage_buffer) messages that cannot be sent because the connection is
// down, or their link did not attach in time, are kept in memory, in order, and sent first once it is back
// (outage_buffer.hpp); such a send counts as successful for the caller. A kept message past its absolute
// expiry time is dropped, never sent.
//
// With ConnectionSettings::outage_buffer_file, what the buffer still holds when the connection is closed is
// written to that file, and NewAmqpConnection reads it back into the buffer before anything else is sent:
// kept messages that have not expired go out first, in order; expired ones are counted and dropped; a file
// that cannot be read whole is logged and set aside ("<file>.corrupt"), never a reason not to start.
//
// Logged: every failed attempt at error level ("Failed dialing AMQP server", "Failed establishing a session
// with AMQP server"; the back-off and the one-a-second rule bound them), and one info line when the
// connection is back ("AMQP connection restored after 31 s"). Passwords (the secret, and one in the URL's
// user information) are never logged nor put into an error text: URLs are shown with the password masked.
//
// Owned through the shared_ptr NewAmqpConnection returns; Close (or the destructor) stops the reconnect
// thread and the Proton thread. GetSender and the senders it returns may be used from any thread at the
// same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/amqp/config.hpp"
#include "platform/amqp/connection.hpp"
#include "platform/amqp/name_lookup.hpp"
#include "platform/amqp/outage_buffer.hpp"
#include "platform/amqp/proton_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"

namespace platform::amqp {

// The time-outs of the connection's steps.
inline constexpr std::chrono::milliseconds kDialTimeout{5000};
inline constexpr std::chrono::milliseconds kSessionTimeout{1000};
inline constexpr std::chrono::milliseconds kLinkTimeout{1000};
inline constexpr std::chrono::milliseconds kSendTimeout{5000};
inline constexpr std::chrono::milliseconds kLinkCloseTimeout{5000};
inline constexpr std::chrono::milliseconds kSessionCloseTimeout{1000};
// How long Close waits for the broker's answer to the connection's close before dropping the transport.
inline constexpr std::chrono::milliseconds kClientCloseTimeout{1000};
// Requests in a row that the peer did not answer in time (sends not settled, sessions not begun, links not
// attached) before the connection is taken for broken.
inline constexpr int kUnansweredBeforeReconnect = 3;
// Sends of one kept message that ended with the connection lost before it is dropped, so that a message
// the broker answers by dropping the connection does not hold up the messages behind it.
inline constexpr int kLostConnectionsBeforeDrop = 3;
// The least time between two attempts that sends asked for, and the longest a send waits for one.
inline constexpr std::chrono::milliseconds kDialOnUseInterval{1000};
inline constexpr std::chrono::milliseconds kDialOnUseWait{500};

// Counts what the connection drops on its own, by a subtitle: "outage_buffer_overflow" (the oldest kept
// message made room for a new one), "outage_buffer_expired" (a kept message expired before it could be
// sent), "outage_buffer_failed" (the peer refused a kept message or did not settle it),
// "outage_buffer_connection_lost" (sending a kept message ended with the connection lost 3 times). Called
// from any thread; must not block.
using DropCounter = std::function<void(std::string_view subtitle)>;

// The client options fixed at construction.
struct ConnectionSettings {
  SaslMechanism sasl = SaslMechanism::kNone;  // used when the endpoint has no user information
  std::string user;
  std::string password;
  std::string container_id;             // empty: a new random 40-character id on every dial
  std::size_t outage_buffer = 0;        // messages kept while disconnected; 0 keeps none
  std::size_t outage_buffer_bytes = 0;  // their bytes at most (OutageBuffer::Entry::Bytes); 0: no bound
  std::string outage_buffer_file;       // kept messages carried over a restart (kept_messages.hpp); "": none
  AddressTemplate addresses;            // where each kind of message goes
  std::string tls_ca_file;              // DialOptions' TLS files
  std::string tls_cert_file;
  std::string tls_key_file;
  DropCounter count_drop;  // may be empty
};

class AmqpConnection final : public Connection, public std::enable_shared_from_this<AmqpConnection> {
  // Lets the sender map be searched with a string_view.
  struct AddressHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view address) const { return std::hash<std::string_view>{}(address); }
  };

 public:
  // Use NewAmqpConnection. `endpoint` is the URL dialled; `url` the configured one, for log lines.
  AmqpConnection(std::string endpoint, std::string url, ConnectionSettings settings);
  ~AmqpConnection() override;

  void Close() override EXCLUDES(close_mutex_, mutex_);
  void Abort() override EXCLUDES(close_mutex_, mutex_);
  base::Result<std::shared_ptr<Sender>> GetSender(std::string_view address) override EXCLUDES(mutex_);
  ConnectionStatus Status() const override EXCLUDES(status_mutex_, mutex_);

  // Sends `message` to `address` on `link` (null: the link is looked up when the connection is there), or
  // keeps it in the outage buffer. For the senders GetSender hands out.
  base::Result<void> Send(const std::string& address, std::shared_ptr<ProtonLink> link,
                          const Message& message) EXCLUDES(mutex_);

 private:
  friend base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config,
                                                                     DropCounter count_drop);

  // One attempt to establish what is missing (first dropping what has failed). Logs its failure at error
  // level. Called by NewAmqpConnection and then only by the reconnect thread.
  base::Result<void> Establish(std::stop_token stop) EXCLUDES(mutex_);
  base::Result<std::shared_ptr<ProtonConnection>> Dial(std::stop_token stop);
  base::Result<DialOptions> DialOptionsForEndpoint() const;
  // The reconnect thread's body.
  void KeepConnected(std::stop_token stop, bool connected_at_start) EXCLUDES(reconnect_mutex_, mutex_);
  // Sends what the outage buffer holds, oldest first, while the connection stays up. Reconnect thread.
  void SendBuffered(std::stop_token stop) EXCLUDES(mutex_);
  // Wakes the reconnect thread. Any thread, the Proton thread included; does not block for long.
  void RequestReconnect() EXCLUDES(reconnect_mutex_);
  // The reconnect thread's wait before its next attempt: until `backoff_end`, or earlier when a send asks
  // for an attempt (not after a hang), one second after the last attempt at the earliest.
  void WaitBeforeAttempt(base::MutexLock& lock, std::chrono::steady_clock::time_point backoff_end,
                         const std::stop_token& stop) REQUIRES(reconnect_mutex_);
  // Records the end of an attempt and wakes the sends waiting for it. Reconnect thread.
  void EndAttempt(bool failed) EXCLUDES(reconnect_mutex_);
  // Asks for an attempt now and waits for it within kDialOnUseWait; true when connected then. Senders.
  bool DialOnUse() EXCLUDES(reconnect_mutex_, mutex_);
  // The cached link for `address`, or a new one attached now. The connection must be up.
  base::Result<std::shared_ptr<ProtonLink>> LinkFor(std::string_view address) EXCLUDES(mutex_);
  // The usable cached link for `address`, or null with `session` set to the session to attach it on.
  base::Result<std::shared_ptr<ProtonLink>> CachedLink(std::string_view address,
                                                       std::shared_ptr<ProtonSession>& session)
      EXCLUDES(mutex_);
  // Offers `entry` to the outage buffer: nullopt when the caller sends it now, else the caller's result
  // (kept, or refused with the connection's error). Counts and reports what the buffer dropped for it.
  std::optional<base::Result<void>> Keep(bool connected, OutageBuffer::Entry&& entry);
  // Counts sends the peer did not settle in time and drops the connection after too many in a row.
  void NoteSendOutcome(const base::Result<void>& sent) EXCLUDES(mutex_);
  // Counts one request the peer did not answer in time; true when it makes kUnansweredBeforeReconnect in
  // a row (the count then starts again).
  bool CountUnanswered();
  // Drops `client`, which stopped answering (`error` says how), logging it at error level; its next dial
  // waits for a back-off that sends do not cut short.
  void DropUnanswering(ProtonConnection& client, const base::Error& error);
  bool Connected() const EXCLUDES(mutex_);
  bool ConnectedLocked() const REQUIRES(mutex_);
  // Forgets a client or session that has failed, logging why.
  void DropFailedLocked() REQUIRES(mutex_);
  void CountDrop(std::string_view subtitle) EXCLUDES(status_mutex_);
  // Reads the messages kept at the last stop into the buffer (and removes their file). Before any send.
  void RestoreKept();
  // Writes what the buffer still holds to the kept-messages file, or discards it. At Close.
  void SaveKept();
  base::Error NotConnected() const;
  // The status's bookkeeping (Status). Each takes only status_mutex_, so any thread may call them, also
  // while holding mutex_.
  void NoteState(ConnectionStatus::State state) EXCLUDES(status_mutex_);
  // Records `error` as the last one; a broker's refusal (IsRefusal) also makes the state "refused", which
  // for a refused target (`on_link`) lasts until a link attaches, whatever sessions begin meanwhile.
  void NoteError(const base::Error& error, bool on_link = false) EXCLUDES(status_mutex_);
  // A failed attempt to connect: "refused" for a broker's refusal, else "down".
  void NoteFailure(const base::Error& error) EXCLUDES(status_mutex_);
  void NoteLinkAttached() EXCLUDES(status_mutex_);
  void NoteSent(std::string_view address) EXCLUDES(status_mutex_);
  void NoteFailed(std::string_view address) EXCLUDES(status_mutex_);
  // Sends `encoded` on `link`, counting the outcome for the connection's health and, when it was sent, for
  // `address`.
  base::Result<void> SendOnLink(ProtonLink& link, std::string_view address, std::string encoded);
  // Send's work: sends `message`, or keeps it in the outage buffer (Keep).
  base::Result<void> SendOrKeep(const std::string& address, std::shared_ptr<ProtonLink> link,
                                const Message& message) EXCLUDES(mutex_);

  const std::string endpoint_;
  const std::string redacted_endpoint_;
  const std::string redacted_url_;
  const ConnectionSettings settings_;
  ProtonClient client_library_;
  NameLookup lookup_;  // reconnect thread (and NewAmqpConnection before it starts)
  OutageBuffer buffer_;
  std::atomic<int> unanswered_in_a_row_{0};
  // Connections dropped in a row because the peer stopped answering; reset by a settled send. A peer that
  // accepts connections but answers nothing is dialled again only after a back-off that grows with it.
  std::atomic<int> hung_in_a_row_{0};
  std::atomic<bool> dropped_as_hung_{false};
  std::atomic<bool> overflow_reported_{false};  // the buffer's overflow was logged in this outage

  base::Mutex close_mutex_;  // held for the whole of Close, which runs once

  // Held only to read or replace the handles below, never while waiting on the peer.
  mutable base::Mutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<ProtonConnection> client_ GUARDED_BY(mutex_);
  std::shared_ptr<ProtonSession> session_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::shared_ptr<ProtonLink>, AddressHash, std::equal_to<>> senders_
      GUARDED_BY(mutex_);
  // One per address ever asked for, held while a link to it is attached (LinkFor); a handful in all.
  std::unordered_map<std::string, std::shared_ptr<base::Mutex>> link_openers_ GUARDED_BY(mutex_);

  // What Status reports besides the buffer. A leaf lock: nothing else is taken while it is held.
  mutable base::Mutex status_mutex_;
  struct AddressCounts {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
  };
  ConnectionStatus::State state_ GUARDED_BY(status_mutex_) = ConnectionStatus::State::kDown;
  std::chrono::system_clock::time_point state_since_ GUARDED_BY(status_mutex_) =
      std::chrono::system_clock::now();
  bool target_refused_ GUARDED_BY(status_mutex_) = false;
  std::string last_error_ GUARDED_BY(status_mutex_);
  std::chrono::system_clock::time_point last_error_at_ GUARDED_BY(status_mutex_);
  std::map<std::string, AddressCounts, std::less<>> counts_ GUARDED_BY(status_mutex_);  // a handful
  std::map<std::string, std::uint64_t, std::less<>> dropped_ GUARDED_BY(status_mutex_);

  base::Mutex reconnect_mutex_;
  std::condition_variable reconnect_wake_;
  bool reconnect_requested_ GUARDED_BY(reconnect_mutex_) = false;
  bool dial_requested_ GUARDED_BY(reconnect_mutex_) = false;  // by a send that found no connection
  bool hung_backoff_ GUARDED_BY(reconnect_mutex_) = false;    // sends do not cut this back-off short
  // The attempts of the reconnect thread, for the sends that wait for one.
  std::condition_variable attempt_done_;
  bool attempt_in_flight_ GUARDED_BY(reconnect_mutex_) = false;
  std::chrono::steady_clock::time_point attempt_started_ GUARDED_BY(reconnect_mutex_);
  std::chrono::steady_clock::time_point last_attempt_end_ GUARDED_BY(reconnect_mutex_);
  bool last_attempt_failed_ GUARDED_BY(reconnect_mutex_) = false;
  std::uint64_t attempts_ended_ GUARDED_BY(reconnect_mutex_) = 0;
  std::jthread reconnect_thread_;  // started by NewAmqpConnection; stopped and joined by Close
};

// Creates the connection from `config` (the authentication table: empty and "ANONYMOUS" configure no SASL
// mechanism, "SASL" configures ANONYMOUS for an empty or "anonymous" credential and PLAIN otherwise,
// "AZURESB" puts credential and secret into the URL's user information), makes the first attempt to
// connect and starts the reconnect thread. Fails only with "azuresb configuration failed" when "AZURESB"
// meets a URL that does not parse, and with AddressTemplate::Parse's error for a bad address_template; a
// failed first attempt is logged and the connection is returned all the same. `count_drop` counts what the
// outage buffer drops.
base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config,
                                                            DropCounter count_drop = {});

// `url` with the password of its user information, if any, replaced by "xxxxx"; also for text that does
// not parse as a URL.
std::string RedactedUrl(std::string_view url);

}  // namespace platform::amqp
