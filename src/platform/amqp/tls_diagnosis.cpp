/*
 * Finds out whether a broker's certificate is the reason a TLS connection fails, and says so in
 * words. It makes a connection of its own, completes a handshake that does not enforce
 * verification, and then turns OpenSSL's stored verdict into a text. The TCP connect and the
 * handshake both run on a non-blocking socket and share one deadline.
 */
#include "platform/amqp/tls_diagnosis.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "platform/base/unique_fd.hpp"

namespace platform::amqp {
namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddressesFree {
  void operator()(addrinfo* addresses) const { freeaddrinfo(addresses); }
};

// Rounds up, so that 0.3 ms left becomes a wait of 1 ms and not a poll that returns at once. A
// deadline in the past gives 0, because poll takes a negative time-out as waiting forever.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` is ready for `events`; false at the deadline.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd watched{fd, events, 0};
  for (;;) {
    // The remaining time is computed anew on each pass, so interrupting signals cannot extend the
    // wait. A positive result may also mean an error or hang-up on the socket, which the caller's
    // next call on it reports.
    const int ready = ::poll(&watched, 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A non-blocking TCP connection to the numeric address and port; an empty descriptor on failure.
base::UniqueFd Connect(const std::string& address, const std::string& port,
                       std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric input only: no name lookup takes place that could block past the deadline, and a host
  // name fails here.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, AddressesFree> addresses(found);
  base::UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.Get(), found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) return {};
  if (!WaitFor(fd.Get(), POLLOUT, deadline)) return {};
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only means that the connect attempt has ended; SO_ERROR tells whether it succeeded
  // or, for example, was refused.
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return fd;
}

}  // namespace

// An empty result means either that the certificate passed or that no verdict was reached, so
// callers must not read it as approval.
std::optional<std::string> DiagnoseCertificate(const DialOptions& options,
                                               std::chrono::steady_clock::time_point deadline) {
  const std::string& address = options.resolved_address.empty() ? options.host : options.resolved_address;
  const base::UniqueFd fd = Connect(address, options.port, deadline);
  if (!fd) return std::nullopt;

  const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return std::nullopt;
  // Tells whether the trust roots were loaded, not whether the broker is trusted. A configured CA
  // file replaces the system's default locations. Without roots the verdict would blame the
  // certificate for a local problem, so the diagnosis stops.
  const bool trusted =
      options.tls_ca_file.empty()
          ? SSL_CTX_set_default_verify_paths(context.get()) == 1
          : SSL_CTX_load_verify_locations(context.get(), options.tls_ca_file.c_str(), nullptr) == 1;
  if (!trusted) {
    ERR_clear_error();
    return std::nullopt;
  }
  // A broker that asks for a client certificate gets it, so that the handshake completes.
  if (!options.tls_cert_file.empty()) {
    (void)SSL_CTX_use_certificate_chain_file(context.get(), options.tls_cert_file.c_str());
    (void)SSL_CTX_use_PrivateKey_file(context.get(), options.tls_key_file.c_str(), SSL_FILETYPE_PEM);
  }
  // The handshake completes whatever the certificate; the verdict is read afterwards.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
  // SSL_set_fd leaves ownership of the descriptor with `fd`, which is declared first and therefore
  // closed after the SSL object is freed.
  if (!ssl || SSL_set_fd(ssl.get(), fd.Get()) != 1) return std::nullopt;
  // Only the success of the parse matters; the buffer is large enough for either address family.
  in6_addr ip{};
  const bool numeric = ::inet_pton(AF_INET, options.host.c_str(), &ip) == 1 ||
                       ::inet_pton(AF_INET6, options.host.c_str(), &ip) == 1;
  X509_VERIFY_PARAM* checks = SSL_get0_param(ssl.get());
  if (numeric) {
    // An address is matched against the certificate's IP entries, and no server name is sent,
    // since that extension carries DNS names only.
    X509_VERIFY_PARAM_set1_ip_asc(checks, options.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), options.host.c_str());
    X509_VERIFY_PARAM_set1_host(checks, options.host.c_str(), 0);
  }
  for (;;) {
    // On a non-blocking socket the handshake advances in steps: each call goes as far as it can,
    // then names the direction to wait for.
    const int done = SSL_connect(ssl.get());
    if (done == 1) break;
    const int wanted = SSL_get_error(ssl.get(), done);
    const bool waited = (wanted == SSL_ERROR_WANT_READ && WaitFor(fd.Get(), POLLIN, deadline)) ||
                        (wanted == SSL_ERROR_WANT_WRITE && WaitFor(fd.Get(), POLLOUT, deadline));
    if (!waited) {
      ERR_clear_error();
      return std::nullopt;
    }
  }
  const long verdict = SSL_get_verify_result(ssl.get());
  (void)SSL_shutdown(ssl.get());
  ERR_clear_error();
  if (verdict == X509_V_OK) return std::nullopt;
  // A wrong name gets its own text, which shows the configured host and not the resolved address.
  // Other verdicts use OpenSSL's wording, such as "certificate has expired".
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "the broker's certificate does not name " + options.host;
  }
  return std::string("the broker's certificate is not trusted: ") + X509_verify_cert_error_string(verdict);
}

}  // namespace platform::amqp
