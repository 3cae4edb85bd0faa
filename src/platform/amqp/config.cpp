#include "platform/amqp/config.hpp"

#include "platform/amqp/tls_files.hpp"
#include "platform/base/url.hpp"

namespace platform::amqp {

base::Result<void> Config::Validate() const {
  if (url.empty()) return base::Fail("missing url parameter");
  auto parsed = base::ParseUrl(url);
  if (!parsed) return base::Fail("invalid url");
  // The parser lower-cases the scheme: URL schemes are case-insensitive.
  if (parsed->scheme != "amqps" && parsed->scheme != "amqp") {
    return base::Fail(base::Errorf("unsupported url scheme {}", parsed->scheme));
  }
  if (!authentication.empty() && authentication != "AZURESB" && authentication != "SASL" &&
      authentication != "ANONYMOUS") {
    return base::Fail(base::Errorf("unsupported authentication method {}", authentication));
  }
  if (auto parsed_template = AddressTemplate::Parse(address_template); !parsed_template) {
    return base::Fail(parsed_template.error());
  }
  const bool tls_files = !tls_ca_file.empty() || !tls_cert_file.empty() || !tls_key_file.empty();
  if (tls_files && parsed->scheme != "amqps") return base::Fail("tls files need an amqps url");
  return CheckTlsFiles(tls_ca_file, tls_cert_file, tls_key_file);
}

}  // namespace platform::amqp
