// Test support: certificates made by openssl for the TLS tests, in a temporary directory of their own: a
// CA ("ca.pem", "ca.key") and another CA ("other_ca.pem", "other.key"), a server certificate for localhost
// and 127.0.0.1 ("server.pem", "server.key") and one for another name ("wrongname.pem", "wrongname.key"),
// both signed by the CA, and a client certificate signed by it ("client.pem", "client.key").
//
// Used by one test thread; the files go with the object.
#pragma once

#include <cstdlib>
#include <string>

#include "testing/temp_dir.hpp"

namespace qel::testing {

class TestCertificates {
 public:
  TestCertificates() {
    const std::string script = dir_.Write("make.sh", R"sh(set -e
cd "$(dirname "$0")"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key; openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=qel-test-ca
key other.key; openssl req -x509 -new -key other.key -out other_ca.pem -days 2 -subj /CN=qel-other-ca
signed() {  # name, subject alternative names
  key "$1.key"; openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext" 2>/dev/null
}
signed server DNS:localhost,IP:127.0.0.1
signed wrongname DNS:broker.other.test
signed client DNS:train-1234
)sh");
    made_ = std::system(("/bin/sh '" + script + "'").c_str()) == 0;
  }

  // False when openssl failed (it is installed by scripts/install-deps).
  bool Made() const { return made_; }
  // The path of `file` in the directory.
  std::string operator[](const std::string& file) const { return (dir_.Path() / file).string(); }

 private:
  TempDir dir_;
  bool made_ = false;
};

}  // namespace qel::testing
