/*
 * Builds a self-signed certificate with OpenSSL and turns it into a GTlsCertificate by way of PEM
 * text, the form GIO reads. One function makes a new certificate on each call; the other keeps the
 * first one made for each host in a map under a mutex and hands out references to it. Failures
 * come back as null with a message in `error`, and the OpenSSL objects are released by their
 * owners on every return.
 */
#include "web/tunnel/tunnel_certificate.h"

#include <map>
#include <memory>
#include <mutex>

#include <gio/gio.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvik {
namespace {

// Runs may last weeks; the session accepts this certificate by identity,
// but a validity that holds for the run keeps it an ordinary one.
constexpr long kValiditySeconds = 2L * 365 * 24 * 3600;

// One deleter with an overload for each type, so that the same name serves every unique_ptr below.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The BIO lends a pointer into its own buffer, with no terminating zero, so the text is copied by
// length while the BIO is alive.
std::string textOf(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

bool addSubjectAltName(X509* certificate, const std::string& host) {
  const bool address = g_hostname_is_ip_address(host.c_str());
  const std::string value = (address ? "IP:" : "DNS:") + host;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate, as it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, value.c_str());
  if (!extension) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

GTlsCertificate* makeTunnelCertificate(const std::string& host, std::string& error) {
  if (host.empty()) {
    error = "no host to make a certificate for";
    return nullptr;
  }
  std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, Free> certificate(X509_new());
  if (!key || !certificate) {
    error = "OpenSSL could not make a key";
    return nullptr;
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    error = "no random serial number";
    return nullptr;
  }
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // OpenSSL refuses a common name longer than 64 characters, so a long host is cut here; the
  // alternative name carries it whole.
  const std::string commonName = host.substr(0, 64);
  // Version value 2 means X.509 v3, which extensions require. The subject is filled in before it
  // is copied as issuer, and signing comes last because the signature covers all the fields set
  // before it. The start lies a day back, so a clock somewhat behind still finds the certificate
  // valid. X509_sign returns the signature's length, hence the test against 0.
  bool ok = serialSet && X509_set_version(certificate.get(), 2) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(certificate.get(), name) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) != nullptr &&
            X509_set_pubkey(certificate.get(), key.get()) == 1 && addSubjectAltName(certificate.get(), host) &&
            X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) {
    error = "OpenSSL could not make the certificate";
    return nullptr;
  }
  // Handed to GIO as PEM text in memory; the key's text is wiped after.
  std::unique_ptr<BIO, Free> certificateText(BIO_new(BIO_s_secmem()));
  std::unique_ptr<BIO, Free> keyText(BIO_new(BIO_s_secmem()));
  // The key is written without a cipher or passphrase, since GIO is given none to read it with.
  ok = certificateText && keyText && PEM_write_bio_X509(certificateText.get(), certificate.get()) == 1 &&
       PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!ok) {
    error = "OpenSSL could not write the certificate";
    return nullptr;
  }
  // Both blocks go into one text, because GIO takes the certificate and its private key from the
  // same PEM data.
  std::string pem = textOf(certificateText.get()) + textOf(keyText.get());
  GError* failure = nullptr;
  GTlsCertificate* made = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &failure);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!made) {
    error = failure && failure->message ? failure->message : "GIO did not take the certificate";
    if (failure) g_error_free(failure);
    return nullptr;
  }
  return made;
}

GTlsCertificate* runTunnelCertificate(const std::string& host, std::string& error) {
  static std::mutex mutex;
  // Kept to the process's end: a host pinned once is pinned the whole run.
  static auto* made = new std::map<std::string, GTlsCertificate*>();
  // Held while the certificate is made, so two threads asking for a new host get the same one.
  std::lock_guard lock(mutex);
  auto found = made->find(host);
  if (found == made->end()) {
    GTlsCertificate* certificate = makeTunnelCertificate(host, error);
    // A failure is not stored, so the next call for this host tries again.
    if (!certificate) return nullptr;
    found = made->emplace(host, certificate).first;
  }
  // The map keeps its own reference; the caller gets another and must release it.
  return G_TLS_CERTIFICATE(g_object_ref(found->second));
}

}  // namespace orvik
