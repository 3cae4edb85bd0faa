// AmqpConnection: the service's one AMQP 1.0 connection to the broker ashore, with its one session and a
// cache of sending links (one per target address), on the Proton client (proton_client.hpp).
//
// Nothing runs in the background: the connection is established by NewAmqpConnection and, whenever it is
// incomplete, by the next GetSender, each step with its own time-out (dial 5 s, session 1 s, link 1 s).
// When the transport breaks or the peer closes the connection, ends the session or detaches a link (Proton
// reports these at once), the broken part is dropped, so that the next GetSender dials, begins or attaches
// again. A failed send is returned to the caller and never retried here.
//
// Passwords (the secret, and one in the URL's user information) are never logged nor put into an error
// text: URLs are shown with the password masked.
//
// Owned through the shared_ptr NewAmqpConnection returns; Close (or the destructor) stops the Proton
// thread. GetSender and the senders it returns may be used from any thread at the same time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/amqp/config.hpp"
#include "platform/amqp/connection.hpp"
#include "platform/amqp/proton_client.hpp"
#include "platform/base/error.hpp"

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

// The client options fixed at construction.
struct ConnectionSettings {
  SaslMechanism sasl = SaslMechanism::kNone;  // used when the endpoint has no user information
  std::string user;
  std::string password;
  std::string container_id;  // empty: a new random 40-character id on every dial
};

class AmqpConnection final : public Connection {
  // Lets the sender map be searched with a string_view.
  struct AddressHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view address) const { return std::hash<std::string_view>{}(address); }
  };

 public:
  // Use NewAmqpConnection. `endpoint` is the URL dialled; `url` the configured one, for log lines.
  AmqpConnection(std::string endpoint, std::string url, ConnectionSettings settings);
  ~AmqpConnection() override;

  void Close() override;
  base::Result<std::shared_ptr<Sender>> GetSender(std::string_view address) override;

 private:
  friend base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config);

  // Establishes what is missing (first dropping what has failed). The caller holds the exclusive lock.
  base::Result<void> Reconnect();
  bool Established() const;        // takes the shared lock
  bool EstablishedLocked() const;  // the caller holds a lock
  base::Result<DialOptions> DialOptionsForEndpoint() const;

  const std::string endpoint_;
  const std::string redacted_endpoint_;
  const std::string redacted_url_;
  const ConnectionSettings settings_;
  ProtonClient client_library_;

  mutable std::shared_mutex mutex_;
  bool closed_ = false;                       // guarded by mutex_
  std::shared_ptr<ProtonConnection> client_;  // guarded by mutex_
  std::shared_ptr<ProtonSession> session_;    // guarded by mutex_
  std::unordered_map<std::string, std::shared_ptr<ProtonLink>, AddressHash, std::equal_to<>>
      senders_;  // guarded by mutex_
};

// Creates the connection from `config` (the authentication table: empty and "ANONYMOUS" configure no SASL
// mechanism, "SASL" configures ANONYMOUS for an empty or "anonymous" credential and PLAIN otherwise,
// "AZURESB" puts credential and secret into the URL's user information) and makes the first attempt to
// connect. Fails only with "azuresb configuration failed" when "AZURESB" meets a URL that does not parse;
// a failed first attempt is logged and the connection is returned all the same.
base::Result<std::shared_ptr<Connection>> NewAmqpConnection(const Config& config);

// `url` with the password of its user information, if any, replaced by "xxxxx"; also for text that does
// not parse as a URL.
std::string RedactedUrl(std::string_view url);

}  // namespace platform::amqp
