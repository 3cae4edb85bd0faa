// Why a broker's certificate was refused. Proton reports every refused certificate as "certificate verify
// failed"; a handshake of the service's own with OpenSSL, completed whatever the certificate, tells the
// chain from the host name: "the broker's certificate does not name <host>" or "the broker's certificate
// is not trusted: <OpenSSL's reason>".
//
// Called by the reconnect thread after a refused handshake; blocks until `deadline` at most.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/amqp/proton_client.hpp"

namespace platform::amqp {

// The reason, or nullopt when it cannot tell (no connection or handshake by the deadline, or nothing
// wrong with the certificate this time).
std::optional<std::string> DiagnoseCertificate(const DialOptions& options,
                                               std::chrono::steady_clock::time_point deadline);

}  // namespace platform::amqp
