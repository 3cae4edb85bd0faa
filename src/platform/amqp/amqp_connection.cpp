#include "platform/amqp/amqp_connection.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/amqp/container_id.hpp"
#include "platform/amqp/proton_value.hpp"
#include "platform/base/url.hpp"
#include "platform/logging/log.hpp"

namespace platform::amqp {
namespace {

// The sending link for one address, as handed to the senders of the service.
class AmqpSender final : public Sender {
 public:
  explicit AmqpSender(std::shared_ptr<ProtonLink> link) : link_(std::move(link)) {}

  void Close() override {
    logging::Debug("Closing sender");
    (void)link_->Close(kLinkCloseTimeout);
  }

  base::Result<void> Send(const Message& message) override {
    base::Result<proton::message> converted = ToProtonMessage(message);
    if (!converted) return std::unexpected(converted.error());
    return link_->Send(std::move(*converted), kSendTimeout);
  }

 private:
  std::shared_ptr<ProtonLink> link_;
};

// The authentication table, SASL step: the mechanism used when the endpoint has no user information.
ConnectionSettings SaslSettings(const Config& config) {
  ConnectionSettings settings;
  if (config.Authentication == "SASL") {
    if (config.Credential.empty() || config.Credential == "anonymous") {
      settings.sasl = SaslMechanism::kAnonymous;
    } else {
      settings.sasl = SaslMechanism::kPlain;
      settings.user = config.Credential;
      settings.password = config.Secret;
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
    : endpoint_(std::move(endpoint)),
      redacted_endpoint_(RedactedUrl(endpoint_)),
      redacted_url_(RedactedUrl(url)),
      settings_(std::move(settings)) {}

AmqpConnection::~AmqpConnection() { Close(); }

bool AmqpConnection::EstablishedLocked() const {
  return client_ && !client_->Failed() && session_ && !session_->Failed();
}

bool AmqpConnection::Established() const {
  std::shared_lock lock(mutex_);
  return EstablishedLocked();
}

base::Result<DialOptions> AmqpConnection::DialOptionsForEndpoint() const {
  base::Result<base::Url> url = base::ParseUrl(endpoint_);
  if (!url) return std::unexpected(url.error());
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
  return options;
}

base::Result<void> AmqpConnection::Reconnect() {
  // A connection or session that has failed since it was established is dropped and made again.
  if (client_ && client_->Failed()) {
    logging::WithError(client_->Failure()).Warn("Lost the AMQP connection to {}", redacted_endpoint_);
    client_.reset();
    session_.reset();
  }
  if (session_ && session_->Failed()) {
    logging::WithError(session_->Failure()).Warn("Lost the AMQP session with {}", redacted_endpoint_);
    session_.reset();
  }
  if (!client_) {
    logging::Debug("Dialing AMQP endpoint {}", redacted_endpoint_);
    base::Result<std::shared_ptr<ProtonConnection>> client =
        [this]() -> base::Result<std::shared_ptr<ProtonConnection>> {
      base::Result<DialOptions> options = DialOptionsForEndpoint();
      if (!options) return std::unexpected(options.error());
      return client_library_.Dial(*options, kDialTimeout);
    }();
    if (!client) {
      logging::WithError(client.error()).Error("Failed dialing AMQP server");
      return base::Fail(base::Errorf("connection failed to {}", redacted_endpoint_));
    }
    client_ = std::move(*client);
    session_.reset();
    senders_.clear();
  }
  if (!session_) {
    logging::Debug("Trying to establish a session on endpoint {}", redacted_endpoint_);
    base::Result<std::shared_ptr<ProtonSession>> session = client_->BeginSession(kSessionTimeout);
    if (!session) {
      logging::WithError(session.error()).Error("Failed establishing a session with AMQP server");
      if (session.error().Is(kConnectionLost)) client_.reset();  // the next attempt dials again
      return base::Fail(base::Errorf("connection failed to {}", redacted_endpoint_));
    }
    session_ = std::move(*session);
    senders_.clear();
  }
  return {};
}

base::Result<std::shared_ptr<Sender>> AmqpConnection::GetSender(std::string_view address) {
  if (!Established()) {
    std::unique_lock lock(mutex_);
    if (closed_) return base::Fail("connection closed");
    if (!EstablishedLocked()) {
      if (base::Result<void> connected = Reconnect(); !connected) return std::unexpected(connected.error());
    }
  }
  std::shared_ptr<ProtonSession> session;
  {
    std::shared_lock lock(mutex_);
    if (closed_) return base::Fail("connection closed");
    auto it = senders_.find(address);
    // A link that failed is replaced by a new one.
    if (it != senders_.end() && !it->second->Failed()) return std::make_shared<AmqpSender>(it->second);
    session = session_;
  }
  std::vector<std::string> capabilities;
  if (address.starts_with("pubsub")) capabilities.emplace_back("topic");
  base::Result<std::shared_ptr<ProtonLink>> link =
      session ? session->OpenSender(std::string(address), capabilities, kLinkTimeout)
              : base::Result<std::shared_ptr<ProtonLink>>(base::Fail("no session"));
  if (!link) {
    logging::WithError(link.error()).Error("Failed to create a Sender on address {}", address);
    return base::Fail("failed to create sender");
  }
  {
    std::unique_lock lock(mutex_);
    senders_[std::string(address)] = *link;
  }
  return std::make_shared<AmqpSender>(std::move(*link));
}

void AmqpConnection::Close() {
  {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (session_) {
      if (base::Result<void> ended = session_->End(kSessionCloseTimeout); !ended) {
        logging::WithError(ended.error()).Error("Failed to close AMQP session");
      }
    }
    if (client_) {
      if (base::Result<void> closed = client_->Close(kClientCloseTimeout); !closed) {
        logging::WithError(closed.error()).Error("Failed to close AMQP client");
      }
    }
    senders_.clear();
    session_.reset();
    client_.reset();
  }
  client_library_.Stop();
}

base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config) {
  ConnectionSettings settings = SaslSettings(config);
  std::string endpoint = config.Url;
  if (config.Authentication == "AZURESB") {
    base::Result<base::Url> url = base::ParseUrl(config.Url);
    if (!url) {
      logging::WithError(url.error()).Error("Failed to parse AMQP Url {}", RedactedUrl(config.Url));
      return base::Fail("azuresb configuration failed");
    }
    url->user = base::UserInfo{config.Credential, config.Secret};
    endpoint = url->String();
  }
  if (!config.Identifier.empty()) settings.container_id = config.Identifier;

  auto connection = std::make_shared<AmqpConnection>(std::move(endpoint), config.Url, std::move(settings));
  {
    std::unique_lock lock(connection->mutex_);
    if (base::Result<void> connected = connection->Reconnect(); !connected) {
      logging::WithError(connected.error()).Error("Failed to connect to AMQP endpoint");
    } else {
      logging::Info("Session established with {}", connection->redacted_url_);
    }
  }
  return connection;
}

}  // namespace platform::amqp
