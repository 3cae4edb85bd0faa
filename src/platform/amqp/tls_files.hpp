// The TLS files of the AMQP connection (amqp.tls_ca_file, tls_cert_file, tls_key_file), read and parsed as
// the dial will use them, so that a wrong path or a wrong file is found at start-up and by -check-config
// rather than at the first handshake.
//
// Pure functions over the file system; callable from any thread.
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace platform::amqp {

// Each file that is set must hold what it is for, in PEM: the CA file at least one certificate, the
// certificate file a certificate, the key file a private key that belongs to that certificate. Errors,
// naming the key and the path: "tls_ca_file <path>: <reason>", "... no PEM certificate in it",
// "tls_key_file <path>: no PEM private key in it", "tls_key_file <path>: not the key of tls_cert_file
// <path>", and "tls_cert_file and tls_key_file go together" when only one is set.
base::Result<void> CheckTlsFiles(const std::string& ca_file, const std::string& cert_file,
                                 const std::string& key_file);

}  // namespace platform::amqp
