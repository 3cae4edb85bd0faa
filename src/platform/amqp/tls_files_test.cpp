/*
 * Runs CheckTlsFiles over a table of file combinations and compares the exact error text, then
 * checks that Config::Validate refuses a TLS file beside a plain amqp URL. The table uses
 * certificates from a TestCertificates object, whose directory is replaced in each error before
 * the comparison.
 */
#include "platform/amqp/tls_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/amqp/config.hpp"
#include "testing/test_certificates.hpp"

namespace platform::amqp {
namespace {

// What start-up and -check-config say of the TLS files, "<dir>" standing for the certificates' directory.
TEST(TlsFilesTest, EachFileIsReadAndParsedForWhatItIsFor) {
  const qel::testing::TestCertificates files;
  ASSERT_TRUE(files.Made());
  struct Case {
    std::string ca, cert, key;
    std::string error;  // "" for none
  };
  // Valid settings come first: none, CA alone, all three, client pair alone. The failures swap in
  // files of the wrong kind, such as a key where a certificate belongs, and last a well-formed key
  // of another certificate.
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {files["ca.pem"], "", "", ""},
      {files["ca.pem"], files["client.pem"], files["client.key"], ""},
      {"", files["client.pem"], files["client.key"], ""},
      {files["missing.pem"], "", "",
       "tls_ca_file <dir>/missing.pem: open <dir>/missing.pem: no such file or directory"},
      {files["ca.key"], "", "", "tls_ca_file <dir>/ca.key: no PEM certificate in it"},
      {"", files["client.pem"], "", "tls_cert_file and tls_key_file go together"},
      {"", "", files["client.key"], "tls_cert_file and tls_key_file go together"},
      {"", files["client.key"], files["client.key"],
       "tls_cert_file <dir>/client.key: no PEM certificate in it"},
      {"", files["client.pem"], files["client.pem"],
       "tls_key_file <dir>/client.pem: no PEM private key in it"},
      {"", files["client.pem"], files["server.key"],
       "tls_key_file <dir>/server.key: not the key of tls_cert_file <dir>/client.pem"},
  };
  // Drops the final separator, so that the slash stays in the text and "<dir>/ca.key" matches.
  const std::string dir = files[""].substr(0, files[""].size() - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ca + " " + c.cert + " " + c.key);
    const base::Result<void> checked = CheckTlsFiles(c.ca, c.cert, c.key);
    std::string error = checked ? "" : checked.error().Text();
    // Replaces every occurrence, since a missing file's error holds the path twice: once from the
    // wrapping, once from the failed open.
    for (std::size_t at; (at = error.find(dir)) != std::string::npos;) error.replace(at, dir.size(), "<dir>");
    EXPECT_EQ(error, c.error);
  }
}

// A CA file alone, without a client pair, is enough to be refused with this URL.
TEST(TlsFilesTest, TlsFilesNeedAnAmqpsUrl) {
  Config config;
  config.url = "amqp://broker:5672";
  config.tls_ca_file = "/etc/ssl/certs/ca-certificates.crt";
  const base::Result<void> valid = config.Validate();
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().Text(), "tls files need an amqps url");
}

}  // namespace
}  // namespace platform::amqp
