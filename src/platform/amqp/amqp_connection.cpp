#include "platform/amqp/amqp_connection.hpp"

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "platform/amqp/backoff.hpp"
#include "platform/amqp/container_id.hpp"
#include "platform/amqp/kept_messages.hpp"
#include "platform/amqp/proton_value.hpp"
#include "platform/amqp/tls_diagnosis.hpp"
#include "platform/base/file.hpp"
#include "platform/base/url.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp {
namespace {

// The sending link for one address, as handed to the senders of the service.
class AmqpSender final : public Sender {
 public:
  AmqpSender(std::shared_ptr<AmqpConnection> connection, std::string address,
             std::shared_ptr<ProtonLink> link)
      : connection_(std::move(connection)), address_(std::move(address)), link_(std::move(link)) {}

  void Close() override {
    logging::Debug("Closing sender");
    // Close cannot report a failed detach and the link is dropped with this sender either way; a link the
    // peer never detaches ends with its session.
    if (link_) (void)link_->Close(kLinkCloseTimeout);
  }

  base::Result<void> Send(const Message& message) override {
    return connection_->Send(address_, link_, message);
  }

 private:
  std::shared_ptr<AmqpConnection> connection_;
  std::string address_;
  std::shared_ptr<ProtonLink> link_;  // null when handed out while disconnected
};

// The "sequence" application property of `message` as text, for log lines; "?" without one.
std::string SequenceText(const Message& message) {
  const Value* sequence =
      message.application_properties ? Find(*message.application_properties, "sequence") : nullptr;
  if (sequence == nullptr) return "?";
  if (const std::int64_t* number = sequence->Get<std::int64_t>()) return std::to_string(*number);
  if (const std::string* text = sequence->Get<std::string>()) return *text;
  return "?";
}

bool Expired(const OutageBuffer::Entry& entry) {
  return entry.expiry &&
         *entry.expiry <= std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The authentication table, SASL step: the mechanism used when the endpoint has no user information.
ConnectionSettings SaslSettings(const Config& config) {
  ConnectionSettings settings;
  if (config.authentication == "SASL") {
    if (config.credential.empty() || config.credential == "anonymous") {
      settings.sasl = SaslMechanism::kAnonymous;
    } else {
      settings.sasl = SaslMechanism::kPlain;
      settings.user = config.credential;
      settings.password = config.secret;
    }
  }
  return settings;
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
  if (base::Result<base::Url> parsed = base::ParseUrl(url)) return parsed->Redacted();
  // Text that does not parse: mask what stands between the first ':' of the authority and its last '@'.
  const std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return std::string(url);
  const std::size_t start = slashes + 2;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "xxxxx" + std::string(url.substr(start + at));
}

AmqpConnection::AmqpConnection(std::string endpoint, std::string url, ConnectionSettings settings)
    : Connection(settings.addresses),
      endpoint_(std::move(endpoint)),
      redacted_endpoint_(RedactedUrl(endpoint_)),
      redacted_url_(RedactedUrl(url)),
      settings_(std::move(settings)),
      buffer_(settings_.outage_buffer, settings_.outage_buffer_bytes) {}

AmqpConnection::~AmqpConnection() { Close(); }

bool AmqpConnection::ConnectedLocked() const {
  return !closed_ && client_ && !client_->Failed() && session_ && !session_->Failed();
}

bool AmqpConnection::Connected() const {
  base::MutexLock lock(mutex_);
  return ConnectedLocked();
}

base::Error AmqpConnection::NotConnected() const {
  return kConnectionLost.WithText("connection failed to " + redacted_endpoint_);
}

void AmqpConnection::CountDrop(std::string_view subtitle) {
  {
    base::MutexLock lock(status_mutex_);
    auto it = dropped_.find(subtitle);
    if (it == dropped_.end()) it = dropped_.emplace(std::string(subtitle), 0).first;
    ++it->second;
  }
  if (settings_.count_drop) settings_.count_drop(subtitle);
}

void AmqpConnection::NoteState(ConnectionStatus::State state) {
  base::MutexLock lock(status_mutex_);
  // A new session does not mend a refused target: that takes a link to it. An attempt under way after a
  // refusal stays "refused" until it is answered otherwise.
  if ((state == ConnectionStatus::State::kConnected && target_refused_) ||
      (state == ConnectionStatus::State::kDialling && state_ == ConnectionStatus::State::kRefused)) {
    state = ConnectionStatus::State::kRefused;
  }
  if (state_ == state) return;
  state_ = state;
  state_since_ = std::chrono::system_clock::now();
}

void AmqpConnection::NoteError(const base::Error& error, bool on_link) {
  base::MutexLock lock(status_mutex_);
  last_error_ = error.Text();
  last_error_at_ = std::chrono::system_clock::now();
  if (!IsRefusal(error)) return;
  if (on_link) target_refused_ = true;
  if (state_ != ConnectionStatus::State::kRefused) {
    state_ = ConnectionStatus::State::kRefused;
    state_since_ = last_error_at_;
  }
}

void AmqpConnection::NoteFailure(const base::Error& error) {
  NoteError(error);
  if (!IsRefusal(error)) NoteState(ConnectionStatus::State::kDown);
}

void AmqpConnection::NoteLinkAttached() {
  {
    base::MutexLock lock(status_mutex_);
    target_refused_ = false;
  }
  NoteState(ConnectionStatus::State::kConnected);
}

void AmqpConnection::NoteSent(std::string_view address) {
  base::MutexLock lock(status_mutex_);
  auto it = counts_.find(address);
  if (it == counts_.end()) it = counts_.emplace(std::string(address), AddressCounts{}).first;
  ++it->second.sent;
}

void AmqpConnection::NoteFailed(std::string_view address) {
  base::MutexLock lock(status_mutex_);
  auto it = counts_.find(address);
  if (it == counts_.end()) it = counts_.emplace(std::string(address), AddressCounts{}).first;
  ++it->second.failed;
}

ConnectionStatus AmqpConnection::Status() const {
  ConnectionStatus status;
  status.endpoint = redacted_endpoint_;
  const std::map<std::string, std::size_t, std::less<>> kept = buffer_.CountByAddress();
  {
    base::MutexLock lock(status_mutex_);
    status.state = state_;
    status.since = state_since_;
    status.last_error = last_error_;
    status.last_error_at = last_error_at_;
    status.dropped.assign(dropped_.begin(), dropped_.end());
    for (const auto& [address, counts] : counts_) {
      status.addresses.push_back(
          {.address = address, .kept = 0, .sent = counts.sent, .failed = counts.failed});
    }
  }
  // A connection the broker dropped since: down until the reconnect thread notices (at once, as a rule).
  if (status.state == ConnectionStatus::State::kConnected && !Connected()) {
    status.state = ConnectionStatus::State::kDown;
  }
  for (const auto& [address, count] : kept) {
    status.kept += count;
    auto it = std::ranges::find(status.addresses, address, &ConnectionStatus::Address::address);
    if (it == status.addresses.end()) {
      status.addresses.push_back({.address = address, .kept = count, .sent = 0, .failed = 0});
    } else {
      it->kept = count;
    }
  }
  std::ranges::sort(status.addresses, {}, &ConnectionStatus::Address::address);
  return status;
}

base::Result<DialOptions> AmqpConnection::DialOptionsForEndpoint() const {
  base::Result<base::Url> url = base::ParseUrl(endpoint_);
  if (!url) return base::Fail(url.error());
  if (url->scheme != "amqp" && url->scheme != "amqps") {
    return base::Fail(base::Errorf("unsupported url scheme {}", url->scheme));
  }
  if (url->Hostname().empty()) return base::Fail("missing host in url");
  DialOptions options;
  options.scheme = url->scheme;
  options.host = url->Hostname();
  options.port = !url->Port().empty() ? url->Port() : url->scheme == "amqps" ? "5671" : "5672";
  if (url->user) {
    // User information in the URL means SASL PLAIN with it, whatever else was configured.
    options.sasl = SaslMechanism::kPlain;
    options.user = url->user->username;
    options.password = url->user->password.value_or("");
  } else {
    options.sasl = settings_.sasl;
    options.user = settings_.user;
    options.password = settings_.password;
  }
  options.container_id = settings_.container_id.empty() ? NewContainerId() : settings_.container_id;
  options.tls_ca_file = settings_.tls_ca_file;
  options.tls_cert_file = settings_.tls_cert_file;
  options.tls_key_file = settings_.tls_key_file;
  return options;
}

base::Result<std::shared_ptr<ProtonConnection>> AmqpConnection::Dial(std::stop_token stop) {
  base::Result<DialOptions> options = DialOptionsForEndpoint();
  if (!options) return base::Fail(options.error());
  // The whole attempt, name resolution included, shares the dial time-out.
  const auto deadline = std::chrono::steady_clock::now() + kDialTimeout;
  base::Result<std::vector<std::string>> addresses = lookup_.Resolve(options->host, deadline, stop);
  if (!addresses) return base::Fail(addresses.error().Wrap("dial " + options->Address()));
  base::Result<std::shared_ptr<ProtonConnection>> client = base::Fail("dial " + options->Address());
  for (const std::string& address : *addresses) {
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0 || stop.stop_requested()) break;
    options->resolved_address = address == options->host ? "" : address;
    client = client_library_.Dial(*options, remaining);
    if (client) break;
    // Proton says only that the certificate was refused: a handshake of our own says why.
    if (client.error().Text().find("certificate verify failed") != std::string::npos) {
      if (std::optional<std::string> why = DiagnoseCertificate(*options, deadline)) {
        return base::Fail(base::Errorf("{}: {}", client.error().Text(), *why));
      }
    }
  }
  return client;
}

void AmqpConnection::DropFailedLocked() {
  if (client_ && client_->Failed()) {
    logging::WithError(client_->Failure()).Warn("Lost the AMQP connection to {}", redacted_endpoint_);
    NoteError(client_->Failure());
    NoteState(ConnectionStatus::State::kDown);
    client_.reset();
    session_.reset();
  }
  if (session_ && session_->Failed()) {
    logging::WithError(session_->Failure()).Warn("Lost the AMQP session with {}", redacted_endpoint_);
    NoteError(session_->Failure());
    session_.reset();
  }
}

base::Result<void> AmqpConnection::Establish(std::stop_token stop) {
  std::shared_ptr<ProtonConnection> client;
  {
    base::MutexLock lock(mutex_);
    if (closed_) return base::Fail("connection closed");
    DropFailedLocked();
    if (client_ && session_) return {};
    client = client_;
  }
  // Dialling and beginning the session run without the lock: senders meanwhile fail at once.
  if (!client) {
    logging::Debug("Dialing AMQP endpoint {}", redacted_endpoint_);
    NoteState(ConnectionStatus::State::kDialling);
    base::Result<std::shared_ptr<ProtonConnection>> dialled = Dial(stop);
    if (!dialled) {
      logging::WithError(dialled.error()).Error("Failed dialing AMQP server");
      NoteFailure(dialled.error());
      return base::Fail(base::Errorf("connection failed to {}", redacted_endpoint_));
    }
    client = std::move(*dialled);
    // The Proton thread reports a lost connection or session here; Close stops that thread before this
    // object goes away.
    client->Watch([this] { RequestReconnect(); });
  }
  logging::Debug("Trying to establish a session on endpoint {}", redacted_endpoint_);
  base::Result<std::shared_ptr<ProtonSession>> session = client->BeginSession(kSessionTimeout);
  // A peer that has not begun the last sessions in time is dropped: the next attempt dials again, after a
  // back-off that sends do not cut short.
  const bool unanswering = !session && session.error().Is(kNoAnswer) && CountUnanswered();
  if (unanswering) {
    base::MutexLock reconnect_lock(reconnect_mutex_);
    hung_backoff_ = true;
  }
  base::MutexLock lock(mutex_);
  if (closed_) {
    client->Abort();
    return base::Fail("connection closed");
  }
  if (!session) {
    logging::WithError(session.error()).Error("Failed establishing a session with AMQP server");
    NoteFailure(session.error());
    if (unanswering) DropUnanswering(*client, session.error());
    // After a connection error the next attempt dials again; otherwise it begins a session again.
    if (session.error().Is(kConnectionLost) || unanswering) {
      client_.reset();
    } else {
      client_ = std::move(client);
    }
    session_.reset();
    senders_.clear();
    return base::Fail(base::Errorf("connection failed to {}", redacted_endpoint_));
  }
  client_ = std::move(client);
  session_ = std::move(*session);
  senders_.clear();
  NoteState(ConnectionStatus::State::kConnected);
  return {};
}

void AmqpConnection::RequestReconnect() {
  {
    base::MutexLock lock(reconnect_mutex_);
    reconnect_requested_ = true;
  }
  reconnect_wake_.notify_one();
}

void AmqpConnection::WaitBeforeAttempt(base::MutexLock& lock,
                                       std::chrono::steady_clock::time_point backoff_end,
                                       const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (dial_requested_ && !hung_backoff_) {
      // A send asked: the attempt comes once a second has passed since the last one, or when the back-off
      // ends if that is sooner.
      const auto due = std::min(backoff_end, last_attempt_end_ + kDialOnUseInterval);
      if (now >= due) return;
      lock.WaitUntil(reconnect_wake_, due, [&] { return stop.stop_requested(); });
    } else {
      if (now >= backoff_end) return;
      lock.WaitUntil(reconnect_wake_, backoff_end,
                     [&]() REQUIRES(reconnect_mutex_) { return stop.stop_requested() || dial_requested_; });
    }
  }
}

void AmqpConnection::EndAttempt(bool failed) {
  {
    base::MutexLock lock(reconnect_mutex_);
    attempt_in_flight_ = false;
    last_attempt_end_ = std::chrono::steady_clock::now();
    last_attempt_failed_ = failed;
    ++attempts_ended_;
  }
  attempt_done_.notify_all();
}

bool AmqpConnection::DialOnUse() {
  {
    base::MutexLock lock(mutex_);
    if (closed_) return false;  // nobody dials any more
  }
  {
    base::MutexLock lock(reconnect_mutex_);
    // A peer dropped for settling nothing is dialled again only when its back-off is over.
    if (hung_backoff_) return false;
    const auto now = std::chrono::steady_clock::now();
    dial_requested_ = true;
    reconnect_wake_.notify_one();
    // An attempt that failed within the last second says what the next one would: no wait.
    if (!attempt_in_flight_ && last_attempt_failed_ && now - last_attempt_end_ < kDialOnUseInterval) {
      return false;
    }
    // Waits for the attempt under way, or the next one, up to kDialOnUseWait after its start.
    const std::uint64_t ended_before = attempts_ended_;
    const auto deadline = (attempt_in_flight_ ? attempt_started_ : now) + kDialOnUseWait;
    lock.WaitUntil(attempt_done_, deadline,
                   [&]() REQUIRES(reconnect_mutex_) { return attempts_ended_ != ended_before; });
  }
  return Connected();
}

void AmqpConnection::KeepConnected(std::stop_token stop, bool connected_at_start) {
  std::mt19937_64 random{std::random_device{}()};
  int failures = connected_at_start ? 0 : 1;
  auto outage_began = std::chrono::steady_clock::now();
  // A stop request wakes the waits below. The callback takes the mutex before it notifies, so the wake-up
  // cannot fall between the waiter's check of the stop request and its wait.
  const std::stop_callback wake_on_stop(stop, [this]() EXCLUDES(reconnect_mutex_) {
    base::MutexLock lock(reconnect_mutex_);
    reconnect_wake_.notify_all();
  });
  for (;;) {
    {
      base::MutexLock lock(reconnect_mutex_);
      if (failures == 0) {
        lock.Wait(reconnect_wake_, [&]() REQUIRES(reconnect_mutex_) {
          return reconnect_requested_ || dial_requested_ || stop.stop_requested();
        });
      } else {
        WaitBeforeAttempt(lock, std::chrono::steady_clock::now() + ReconnectDelay(failures, random), stop);
      }
      if (stop.stop_requested()) return;
      reconnect_requested_ = false;
      dial_requested_ = false;
      attempt_in_flight_ = true;
      attempt_started_ = std::chrono::steady_clock::now();
    }
    if (failures == 0) {
      // A notice about something already replaced, a send that raced the restore, or messages kept while
      // connected (their link did not attach) that wait to be sent.
      if (Connected()) {
        EndAttempt(false);
        SendBuffered(stop);
        continue;
      }
      outage_began = std::chrono::steady_clock::now();
      overflow_reported_ = false;
      // A peer that was dropped for settling nothing would most likely take the next connection and hang
      // again: wait first, longer each time it does, whatever the sends ask.
      if (dropped_as_hung_.exchange(false)) {
        failures = hung_in_a_row_.load();
        {
          base::MutexLock lock(reconnect_mutex_);
          hung_backoff_ = true;
        }
        EndAttempt(true);
        continue;
      }
    }
    if (!Establish(stop)) {
      ++failures;
      EndAttempt(true);
      continue;
    }
    failures = 0;
    unanswered_in_a_row_ = 0;
    {
      base::MutexLock lock(reconnect_mutex_);
      hung_backoff_ = false;
    }
    EndAttempt(false);
    const auto outage =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - outage_began);
    logging::Info("AMQP connection restored after {} s", outage.count());
    SendBuffered(stop);
  }
}

void AmqpConnection::SendBuffered(std::stop_token stop) {
  std::size_t sent_count = 0;
  while (!stop.stop_requested() && Connected()) {
    std::optional<OutageBuffer::Entry> entry = buffer_.Front();
    if (!entry) break;
    if (Expired(*entry)) {
      buffer_.Pop();
      CountDrop("outage_buffer_expired");
      logging::Debug("Dropped an expired AMQP message for {} from the outage buffer", entry->address);
      continue;
    }
    bool transferred = false;  // the message went onto the link (not only its link or connection failed)
    base::Result<void> sent = [&]() -> base::Result<void> {
      base::Result<std::shared_ptr<ProtonLink>> link = LinkFor(entry->address);
      if (!link) return base::Fail(link.error());
      transferred = true;
      return SendOnLink(**link, entry->address, entry->encoded);
    }();
    // A link that did not attach in time is tried again; after a few the connection is dropped (LinkFor).
    if (!sent && sent.error().Is(kNoAnswer)) continue;
    if (!sent && sent.error().Is(kConnectionLost)) {
      // Kept for the next connection, unless the connection keeps being lost over this very message.
      if (!transferred || buffer_.NoteFrontLostConnection() < kLostConnectionsBeforeDrop) break;
      buffer_.Pop();
      NoteFailed(entry->address);
      logging::WithError(sent.error())
          .Error(
              "Dropped the AMQP message for {} with sequence number {}: the connection was lost {} times "
              "while sending it",
              entry->address, entry->sequence, kLostConnectionsBeforeDrop);
      CountDrop("outage_buffer_connection_lost");
      continue;
    }
    buffer_.Pop();
    if (sent) {
      ++sent_count;
    } else {
      logging::WithError(sent.error()).Error("Failed to send a buffered message to AMQP queue");
      NoteFailed(entry->address);
      CountDrop("outage_buffer_failed");
    }
  }
  if (sent_count > 0) logging::Info("Sent {} AMQP messages kept during the outage", sent_count);
}

base::Result<std::shared_ptr<ProtonLink>> AmqpConnection::CachedLink(
    std::string_view address, std::shared_ptr<ProtonSession>& session) {
  base::MutexLock lock(mutex_);
  if (closed_) return base::Fail("connection closed");
  if (!ConnectedLocked()) return base::Fail(NotConnected());
  auto it = senders_.find(address);
  // A link that failed is replaced by a new one.
  if (it != senders_.end() && !it->second->Failed()) return it->second;
  session = session_;
  return std::shared_ptr<ProtonLink>();
}

base::Result<std::shared_ptr<ProtonLink>> AmqpConnection::LinkFor(std::string_view address) {
  std::shared_ptr<ProtonSession> session;
  base::Result<std::shared_ptr<ProtonLink>> cached = CachedLink(address, session);
  if (!cached || *cached) return cached;

  // One link per address: whoever finds it missing first attaches it, and the others asking for the same
  // address meanwhile wait here and then take it from the cache.
  std::shared_ptr<base::Mutex> opener;
  {
    base::MutexLock lock(mutex_);
    std::shared_ptr<base::Mutex>& slot = link_openers_[std::string(address)];
    if (!slot) slot = std::make_shared<base::Mutex>();
    opener = slot;
  }
  base::MutexLock opening(*opener);
  cached = CachedLink(address, session);
  if (!cached || *cached) return cached;

  std::vector<std::string> capabilities;
  if (address.starts_with("pubsub")) capabilities.emplace_back("topic");
  base::Result<std::shared_ptr<ProtonLink>> link =
      session->OpenSender(std::string(address), capabilities, kLinkTimeout);
  if (!link) {
    logging::WithError(link.error()).Error("Failed to create a Sender on address {}", address);
    NoteError(link.error(), /*on_link=*/true);
    if (link.error().Is(kNoAnswer) && CountUnanswered()) {
      std::shared_ptr<ProtonConnection> client;
      {
        base::MutexLock lock(mutex_);
        client = client_;
      }
      if (client && !client->Failed()) {
        DropUnanswering(*client, link.error());
        dropped_as_hung_ = true;  // the reconnect thread, woken by the client's watcher, waits first
      }
    }
    // The cause stays recognisable: a lost connection, or a peer that did not answer.
    return base::Fail(link.error().WithText("failed to create sender"));
  }
  unanswered_in_a_row_ = 0;
  NoteLinkAttached();
  base::MutexLock lock(mutex_);
  senders_[std::string(address)] = *link;
  return link;
}

base::Result<std::shared_ptr<Sender>> AmqpConnection::GetSender(std::string_view address) {
  {
    base::MutexLock lock(mutex_);
    if (closed_) return base::Fail("connection closed");
  }
  if (!Connected() && !DialOnUse()) {
    if (!buffer_.Enabled()) {
      NoteFailed(address);  // the caller's message goes nowhere
      return base::Fail(NotConnected());
    }
    return std::make_shared<AmqpSender>(shared_from_this(), std::string(address), nullptr);
  }
  base::Result<std::shared_ptr<ProtonLink>> link = LinkFor(address);
  // With a buffer, a link that did not attach in time, or whose connection went meanwhile, is tried again
  // by the send, which keeps the message when it fails again.
  if (!link && buffer_.Enabled() && (link.error().Is(kNoAnswer) || link.error().Is(kConnectionLost))) {
    return std::make_shared<AmqpSender>(shared_from_this(), std::string(address), nullptr);
  }
  if (!link) {
    NoteFailed(address);  // the caller's message goes nowhere
    return base::Fail(link.error());
  }
  return std::make_shared<AmqpSender>(shared_from_this(), std::string(address), std::move(*link));
}

base::Result<void> AmqpConnection::Send(const std::string& address, std::shared_ptr<ProtonLink> link,
                                        const Message& message) {
  base::Result<void> result = SendOrKeep(address, std::move(link), message);
  if (!result) NoteFailed(address);
  return result;
}

base::Result<void> AmqpConnection::SendOnLink(ProtonLink& link, std::string_view address,
                                              std::string encoded) {
  base::Result<void> sent = link.Send(std::move(encoded), kSendTimeout);
  NoteSendOutcome(sent);
  if (sent) NoteSent(address);
  return sent;
}

base::Result<void> AmqpConnection::SendOrKeep(const std::string& address, std::shared_ptr<ProtonLink> link,
                                              const Message& message) {
  base::Result<std::string> encoded = EncodeMessage(message);
  if (!encoded) return base::Fail(encoded.error());
  OutageBuffer::Entry entry{
      .address = address,
      .encoded = std::move(*encoded),
      .expiry = message.properties ? message.properties->absolute_expiry_time : std::nullopt,
      .sequence = SequenceText(message),
      .lost_connections = 0};
  const bool connected = Connected() || DialOnUse();
  if (std::optional<base::Result<void>> kept = Keep(connected, std::move(entry))) return *kept;
  if (!link) {
    base::Result<std::shared_ptr<ProtonLink>> found = LinkFor(address);
    if (!found && buffer_.Enabled() && (found.error().Is(kNoAnswer) || found.error().Is(kConnectionLost))) {
      // Kept like a message sent while disconnected; the reconnect thread sends it once a link attaches.
      std::optional<base::Result<void>> kept = Keep(false, std::move(entry));
      RequestReconnect();
      return *kept;
    }
    if (!found) return base::Fail(found.error());
    link = std::move(*found);
  }
  // With a buffer, the entry stays whole for a second try on the next connection.
  base::Result<void> sent =
      SendOnLink(*link, address, buffer_.Enabled() ? std::string(entry.encoded) : std::move(entry.encoded));
  // A message the lost connection took with it waits for the next one, when there is a buffer.
  if (!sent && sent.error().Is(kConnectionLost) && buffer_.Enabled()) {
    entry.lost_connections = 1;
    if (std::optional<base::Result<void>> kept = Keep(false, std::move(entry))) return *kept;
  }
  return sent;
}

std::optional<base::Result<void>> AmqpConnection::Keep(bool connected, OutageBuffer::Entry&& entry) {
  const OutageBuffer::Admitted admitted = buffer_.Admit(connected, std::move(entry));
  switch (admitted.admission) {
    case OutageBuffer::Admission::kSendNow:
      return std::nullopt;
    case OutageBuffer::Admission::kRefused:
      return base::Result<void>(base::Fail(NotConnected()));
    case OutageBuffer::Admission::kBuffered:
      break;
  }
  if (admitted.dropped > 0) {
    for (std::size_t i = 0; i < admitted.dropped; ++i) CountDrop("outage_buffer_overflow");
    if (!overflow_reported_.exchange(true)) {
      logging::Warn("AMQP outage buffer full: the oldest kept messages are dropped");
    }
  }
  return base::Result<void>();
}

void AmqpConnection::NoteSendOutcome(const base::Result<void>& sent) {
  if (sent || !sent.error().Is(kNotSettled)) {
    if (sent) {
      unanswered_in_a_row_ = 0;
      hung_in_a_row_ = 0;
    }
    return;
  }
  if (!CountUnanswered()) return;
  std::shared_ptr<ProtonConnection> client;
  {
    base::MutexLock lock(mutex_);
    client = client_;
  }
  if (!client || client->Failed()) return;
  DropUnanswering(*client, sent.error());
  dropped_as_hung_ = true;  // the reconnect thread, woken by the client's watcher, waits first
}

bool AmqpConnection::CountUnanswered() {
  if (unanswered_in_a_row_.fetch_add(1) + 1 < kUnansweredBeforeReconnect) return false;
  unanswered_in_a_row_ = 0;
  return true;
}

void AmqpConnection::DropUnanswering(ProtonConnection& client, const base::Error& error) {
  logging::WithError(error).Error(
      "The AMQP peer answered none of the last {} requests in time: reconnecting to {}",
      kUnansweredBeforeReconnect, redacted_endpoint_);
  NoteError(error);
  ++hung_in_a_row_;
  client.Abort();  // its watcher, when it has one, wakes the reconnect thread
}

void AmqpConnection::Close() {
  base::MutexLock closing(close_mutex_);
  std::shared_ptr<ProtonSession> session;
  std::shared_ptr<ProtonConnection> client;
  {
    base::MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;  // from here on senders fail at once
    session = session_;
    client = client_;
  }
  reconnect_thread_.request_stop();
  if (session && !session->Failed()) {
    if (base::Result<void> ended = session->End(kSessionCloseTimeout); !ended) {
      logging::WithError(ended.error()).Error("Failed to close AMQP session");
    }
  }
  if (client && !client->Failed()) {
    if (base::Result<void> closed = client->Close(kClientCloseTimeout); !closed) {
      logging::WithError(closed.error()).Error("Failed to close AMQP client");
    }
  }
  {
    base::MutexLock lock(mutex_);
    senders_.clear();
    session_.reset();
    client_.reset();
  }
  client_library_.Stop();
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  SaveKept();
}

void AmqpConnection::SaveKept() {
  const std::vector<OutageBuffer::Entry> kept = buffer_.TakeAll();
  if (kept.empty()) return;
  if (!settings_.outage_buffer_file.empty()) {
    const base::Result<void> written = WriteKeptMessages(settings_.outage_buffer_file, kept);
    if (written) {
      logging::Info("Kept {} AMQP messages in {} for the next start", kept.size(),
                    settings_.outage_buffer_file);
      return;
    }
    logging::WithError(written.error()).Error("Failed to keep the AMQP messages of the outage buffer");
  }
  logging::Warn("discarded {} AMQP messages at shutdown", kept.size());
}

void AmqpConnection::RestoreKept() {
  const std::string& path = settings_.outage_buffer_file;
  std::error_code missing;
  if (path.empty() || !std::filesystem::exists(path, missing)) return;
  if (!buffer_.Enabled()) {
    logging::Warn(
        "AMQP messages kept at an earlier stop wait in {}: they are sent once amqp.outage_buffer is on",
        path);
    return;
  }
  base::Result<std::vector<OutageBuffer::Entry>> kept =
      [&]() -> base::Result<std::vector<OutageBuffer::Entry>> {
    base::Result<std::string> bytes = base::ReadFile(path);
    if (!bytes) return base::Fail(bytes.error());
    return DecodeKeptMessages(*bytes);
  }();
  if (!kept) {
    // Set aside for a person to look at; the next stop writes a new file.
    const std::string aside = path + ".corrupt";
    std::error_code renamed;
    std::filesystem::rename(path, aside, renamed);
    if (renamed) {
      logging::WithError(kept.error())
          .With("rename_error", renamed.message())
          .Error("Could not read the AMQP messages kept at the last stop, nor set {} aside", path);
      return;
    }
    logging::WithError(kept.error())
        .Error("Could not read the AMQP messages kept at the last stop: set aside as {}", aside);
    return;
  }
  std::error_code removed;
  std::filesystem::remove(path, removed);
  std::size_t expired = 0;
  std::size_t restored = 0;
  for (OutageBuffer::Entry& entry : *kept) {
    if (Expired(entry)) {
      ++expired;
      CountDrop("outage_buffer_expired");
      continue;
    }
    (void)Keep(false, std::move(entry));  // the buffer's bounds hold, its overflow counted
    ++restored;
  }
  logging::Info("Read {} AMQP messages kept at the last stop from {} ({} expired and dropped)", restored,
                path, expired);
}

void AmqpConnection::Abort() {
  std::shared_ptr<ProtonConnection> client;
  {
    base::MutexLock lock(mutex_);
    client = client_;
  }
  // Dropping the transport fails every wait on it, a Close under way included, which then ends at once.
  if (client) client->Abort();
  Close();
}

base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config, DropCounter count_drop) {
  ConnectionSettings settings = SaslSettings(config);
  std::string endpoint = config.url;
  if (config.authentication == "AZURESB") {
    base::Result<base::Url> url = base::ParseUrl(config.url);
    if (!url) {
      logging::WithError(url.error()).Error("Failed to parse AMQP Url {}", RedactedUrl(config.url));
      return base::Fail("azuresb configuration failed");
    }
    url->user = base::UserInfo{config.credential, config.secret};
    endpoint = url->String();
  }
  if (!config.identifier.empty()) settings.container_id = config.identifier;
  settings.outage_buffer = config.outage_buffer > 0 ? static_cast<std::size_t>(config.outage_buffer) : 0;
  settings.outage_buffer_bytes =
      config.outage_buffer_bytes > 0 ? static_cast<std::size_t>(config.outage_buffer_bytes) : 0;
  settings.outage_buffer_file = config.outage_buffer_file;
  settings.tls_ca_file = config.tls_ca_file;
  settings.tls_cert_file = config.tls_cert_file;
  settings.tls_key_file = config.tls_key_file;
  base::Result<AddressTemplate> addresses = AddressTemplate::Parse(config.address_template);
  if (!addresses) return base::Fail(addresses.error());
  settings.addresses = *std::move(addresses);
  settings.count_drop = std::move(count_drop);

  auto connection = std::make_shared<AmqpConnection>(std::move(endpoint), config.url, std::move(settings));
  connection->RestoreKept();
  const base::Result<void> connected = connection->Establish(std::stop_token());
  if (!connected) {
    logging::WithError(connected.error()).Error("Failed to connect to AMQP endpoint");
  } else {
    logging::Info("Session established with {}", connection->redacted_url_);
  }
  // Kept messages go out as soon as the connection is there: already, or once it is back.
  if (connection->buffer_.Size() > 0) connection->RequestReconnect();
  connection->reconnect_thread_ = std::jthread([raw = connection.get(), up = connected.has_value()](
                                                   std::stop_token stop) { raw->KeepConnected(stop, up); });
  return connection;
}

}  // namespace platform::amqp
