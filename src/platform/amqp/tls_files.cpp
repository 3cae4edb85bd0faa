/*
 * Checks the TLS files by parsing them with OpenSSL, without opening a connection. CheckTlsFiles
 * first refuses a half-set certificate and key pair, before any file is read, then goes through
 * the CA file, the certificate and the key in that order. It returns at the first failure, so one
 * call reports one problem even when several files are wrong.
 */
#include "platform/amqp/tls_files.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/base/file.hpp"

namespace platform::amqp {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// The file's contents as an OpenSSL memory source; the error names the configuration key.
base::Result<std::pair<std::string, std::unique_ptr<BIO, BioFree>>> Open(const char* key,
                                                                         const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text) return base::Fail(text.error().Wrap(std::string(key) + " " + path));
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  return std::pair{std::move(*text), std::move(bio)};
}

base::Error NoPem(const char* key, const std::string& path, const char* what) {
  // The failed parse leaves entries in OpenSSL's per-thread error queue; left there, they could be
  // taken for the failure of a later OpenSSL call on this thread.
  ERR_clear_error();
  return base::Errorf("{} {}: no PEM {} in it", key, path, what);
}

base::Result<Certificate> ReadCertificate(const char* key, const std::string& path) {
  auto opened = Open(key, path);
  if (!opened) return base::Fail(opened.error());
  // Takes the first certificate in the file, skipping PEM blocks of other kinds; further
  // certificates of a bundle are not parsed.
  Certificate certificate(PEM_read_bio_X509(opened->second.get(), nullptr, nullptr, nullptr));
  if (!certificate) return base::Fail(NoPem(key, path, "certificate"));
  return certificate;
}

}  // namespace

base::Result<void> CheckTlsFiles(const std::string& ca_file, const std::string& cert_file,
                                 const std::string& key_file) {
  if (cert_file.empty() != key_file.empty()) return base::Fail("tls_cert_file and tls_key_file go together");
  if (!ca_file.empty()) {
    if (auto ca = ReadCertificate("tls_ca_file", ca_file); !ca) return base::Fail(ca.error());
  }
  // Both names are empty here, because a half-set pair was refused above.
  if (cert_file.empty()) return {};
  base::Result<Certificate> certificate = ReadCertificate("tls_cert_file", cert_file);
  if (!certificate) return base::Fail(certificate.error());
  auto opened = Open("tls_key_file", key_file);
  if (!opened) return base::Fail(opened.error());
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(opened->second.get(), nullptr, nullptr, nullptr));
  if (!key) return base::Fail(NoPem("tls_key_file", key_file, "private key"));
  // Compares the public key in the certificate with that of the private key; a mismatch also
  // queues an OpenSSL error, hence the clearing.
  if (X509_check_private_key(certificate->get(), key.get()) != 1) {
    ERR_clear_error();
    return base::Fail(base::Errorf("tls_key_file {}: not the key of tls_cert_file {}", key_file, cert_file));
  }
  return {};
}

}  // namespace platform::amqp
