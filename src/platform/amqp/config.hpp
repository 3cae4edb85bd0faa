// The `amqp` section of the service configuration: the broker ashore and how to authenticate there.
//
// `Secret` is a password: it is never logged or put into an error text (URLs are shown redacted).
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/amqp/address_template.hpp"
#include "platform/base/error.hpp"

namespace platform::amqp {

struct Config {
  std::string url;             // "amqp://host[:5672]" or "amqps://host[:5671]"
  std::string authentication;  // "", "SASL", "ANONYMOUS" or "AZURESB"
  std::string credential;      // user or key name
  std::string secret;          // password or key
  std::string identifier;      // container id; empty leaves the client's own
  // Messages kept in memory while the connection is down and sent, in order, once it is back; 0 keeps
  // none (a send while disconnected fails at once).
  std::int64_t outage_buffer = 0;
  // The bytes those messages may take (encoded, with their bookkeeping); the oldest make room. 0: no bound.
  std::int64_t outage_buffer_bytes = std::int64_t{16} << 20;
  // Where the messages still kept at an orderly stop are written, to be sent after the next start; empty:
  // they are discarded. Used only with an outage buffer.
  std::string outage_buffer_file{};
  // TLS, with an "amqps" URL: the CA certificates the broker's must chain to (PEM; empty: the system's
  // store), and a client certificate with its key (PEM) for brokers that identify devices by certificate.
  std::string tls_ca_file{};
  std::string tls_cert_file{};
  std::string tls_key_file{};
  // The form of every target address (address_template.hpp).
  std::string address_template{kDefaultAddressTemplate};

  // The first failure of: "missing url parameter", "invalid url", "unsupported url scheme <scheme>",
  // "unsupported authentication method <method>", "invalid address_template ..." (AddressTemplate::Parse),
  // "tls files need an amqps url", and the errors of CheckTlsFiles (it reads the TLS files).
  base::Result<void> Validate() const;
};

template <class V>
void DescribeFields(V& v, Config& c) {
  v.Field("url", c.url);
  v.Field("authentication", c.authentication);
  v.Field("credential", c.credential);
  v.Field("secret", c.secret);
  v.Field("identifier", c.identifier);
  v.Field("outage_buffer", c.outage_buffer);
  v.Field("outage_buffer_bytes", c.outage_buffer_bytes);
  v.Field("outage_buffer_file", c.outage_buffer_file);
  v.Field("address_template", c.address_template);
  v.Field("tls_ca_file", c.tls_ca_file);
  v.Field("tls_cert_file", c.tls_cert_file);
  v.Field("tls_key_file", c.tls_key_file);
}

}  // namespace platform::amqp
