/*
 * Builds a three-level certificate chain in memory with OpenSSL. Constructing a chain makes the
 * three keys first, then issues the certificates from the top down, because each one is signed
 * with the key of the one above it and takes its issuer name from it. Certificates are kept as DER
 * between steps and parsed back into OpenSSL objects whenever one must act as an issuer or be
 * written as PEM. A key, extension or signature that cannot be made ends construction with a
 * std::runtime_error.
 */
#include "platform/test_support/test_chain.h"

#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/base/base64.h"
#include "platform/trust/crypto.h"

namespace orvik::testing {
namespace {

// The caller owns the returned key. A failed generation gives null, which the TestKey constructor
// turns into an exception.
EVP_PKEY* generate(KeyKind kind) {
  switch (kind) {
    // The size travels through C varargs, where OpenSSL reads a size_t, so the cast is needed: a
    // plain int literal would have the wrong type.
    case KeyKind::rsa1024: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    case KeyKind::rsa2048: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    case KeyKind::rsa3072: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(3072));
    case KeyKind::rsa4096: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(4096));
    case KeyKind::p256: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyKind::p384: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    case KeyKind::p521: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
    case KeyKind::ed25519: return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  }
  return nullptr;
}

const EVP_MD* digestOf(Digest digest) {
  switch (digest) {
    case Digest::sha256: return EVP_sha256();
    case Digest::sha1: return EVP_sha1();
    case Digest::md5: return EVP_md5();
  }
  return nullptr;
}

// Parses `value` as OpenSSL configuration text. The context supplies the certificates from which
// "hash" and "keyid" are computed, so the subject's public key must already be set.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("bad extension");
  // Appends a copy (-1 means at the end), so the extension is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null `issuer` makes a self-signed certificate, and `issuerKey` must then be the subject's own
// key. Otherwise it must be the private key belonging to `issuer`.
CertificateDer makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                               EVP_PKEY* issuerKey, bool isCA, const std::vector<std::string>& names,
                               const TestChain::Options& options, long serial, Digest digest) {
  X509* certificate = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_time_adj_ex(X509_getm_notBefore(certificate), 0, 0, const_cast<std::time_t*>(&options.notBefore));
  // Counted from notBefore, not from now: with the defaults (an hour ago, 7 days) the certificate
  // expires in 6 days and 23 hours.
  X509_time_adj_ex(X509_getm_notAfter(certificate), options.days, 0, const_cast<std::time_t*>(&options.notBefore));
  X509_set_pubkey(certificate, subjectKey);
  // This points into the certificate, so adding the entry edits its subject in place.
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509* issuerCertificate = issuer ? issuer : certificate;
  addExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
  if (isCA) {
    addExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The root has no issuer and so never carries the constraints.
    if (issuer && !options.intermediateNameConstraints.empty()) {
      addExtension(certificate, issuerCertificate, NID_name_constraints,
                   ("critical," + options.intermediateNameConstraints).c_str());
    }
  } else {
    addExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, issuerCertificate, NID_ext_key_usage, "serverAuth");
    std::string alternatives;
    for (const auto& entry : names) {
      if (!alternatives.empty()) alternatives += ",";
      const bool ip = entry.find_first_not_of("0123456789.") == std::string::npos;
      alternatives += (ip ? "IP:" : "DNS:") + entry;
    }
    if (!alternatives.empty()) addExtension(certificate, issuerCertificate, NID_subject_alt_name, alternatives.c_str());
  }
  // Copies the issuer's subject key identifier, which every certificate made here has. It must
  // precede signing, since the signature covers the extensions.
  if (issuer) addExtension(certificate, issuerCertificate, NID_authority_key_identifier, "keyid");
  // Ed25519 does its own hashing and X509_sign must get no digest for it. The issuer's key
  // decides, not the subject's.
  const bool needsDigest = EVP_PKEY_get_base_id(issuerKey) != EVP_PKEY_ED25519;
  if (X509_sign(certificate, issuerKey, needsDigest ? digestOf(digest) : nullptr) <= 0) {
    X509_free(certificate);
    throw std::runtime_error("could not sign");
  }
  unsigned char* bytes = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself, hence the OPENSSL_free after the
  // copy.
  const int length = i2d_X509(certificate, &bytes);
  CertificateDer der(bytes, bytes + length);
  OPENSSL_free(bytes);
  X509_free(certificate);
  return der;
}

// The caller frees the result. d2i_X509 advances the pointer it is given, so it gets a local one.
X509* parse(const CertificateDer& der) {
  const unsigned char* bytes = der.data();
  return d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
}

// Writes at the stream's current position, so successive calls build up a multi-certificate file.
void writeCertificatePem(std::ofstream& out, const CertificateDer& der) {
  X509* certificate = parse(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // `data` points into the BIO's own memory and must be written out before BIO_free.
  const long length = BIO_get_mem_data(bio, &data);
  out.write(data, length);
  BIO_free(bio);
  X509_free(certificate);
}

}  // namespace

TestKey::TestKey(KeyKind kind) : key(generate(kind)) {
  if (!key) throw std::runtime_error("could not make a key");
}
TestKey::~TestKey() { EVP_PKEY_free(key); }

// Depends on the public key alone, so any certificate issued for this key has the same pin.
std::string TestKey::standardPin() const {
  unsigned char* info = nullptr;
  const int length = i2d_PUBKEY(key, &info);
  const auto digest = platform::crypto::sha256(std::string_view(reinterpret_cast<const char*>(info), length));
  OPENSSL_free(info);
  return platform::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TestChain::TestChain(const Options& options)
    : rootKey(std::make_unique<TestKey>(options.root)),
      intermediateKey(std::make_unique<TestKey>(options.intermediate)),
      leafKey(std::make_unique<TestKey>(options.leaf)) {
  // The root's digest is fixed; the options choose only the other two.
  root = makeCertificate("TEST-ONLY update root", rootKey->key, nullptr, rootKey->key, true, {}, options, 1,
                         Digest::sha256);
  X509* rootCertificate = parse(root);
  intermediate = makeCertificate("TEST-ONLY update intermediate", intermediateKey->key, rootCertificate, rootKey->key,
                                 true, {}, options, 2, options.intermediateDigest);
  X509_free(rootCertificate);
  X509* intermediateCertificate = parse(intermediate);
  leaf = makeCertificate(options.names.empty() ? "server" : options.names.front(), leafKey->key,
                         intermediateCertificate, intermediateKey->key, false, options.names, options, 3,
                         options.leafDigest);
  X509_free(intermediateCertificate);
}

TestChain::~TestChain() = default;

// The folder must already exist, as opening a file does not create it.
void TestChain::writePem(const std::filesystem::path& folder) const {
  {
    std::ofstream out(folder / "root.pem");
    writeCertificatePem(out, root);
  }
  {
    std::ofstream out(folder / "chain.pem");
    writeCertificatePem(out, leaf);
    writeCertificatePem(out, intermediate);
  }
  BIO* bio = BIO_new_file((folder / "leaf.key").c_str(), "w");
  // No cipher is passed, so the key is stored unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, leafKey->key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(bio);
}

}  // namespace orvik::testing
