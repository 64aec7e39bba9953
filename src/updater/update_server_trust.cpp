/*
 * Decides whether an update address may be requested and whether the certificates of a TLS server
 * are to be believed. Both decisions need an exact match of the host with the caller's list. For a
 * handshake, OpenSSL then builds and verifies a path from the served DER certificates to the
 * shared anchors, and the pins are compared with that path, not with what the server sent. A pin
 * covers the public key alone, so a certificate renewed with the same key still matches. Failures
 * to parse, hash or verify come back as empty optionals, which count as no match or no trust.
 */
#include "updater/update_server_trust.h"

#include <algorithm>
#include <array>
#include <span>

#include <glib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/base/base64.h"
#include "platform/trust/crypto.h"
#include "platform/trust/trust_anchors.h"

namespace orvik {
namespace {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parse(const CertificateDer& der) {
  // d2i_X509 moves the pointer it is given past what it has read, so it gets a local copy. Bytes
  // that do not parse give a null X509Ptr, which callers must test.
  const unsigned char* bytes = der.data();
  return X509Ptr(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

CertificateDer encode(X509* certificate) {
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it must go back through
  // OPENSSL_free once copied. A failure gives an empty vector, which does not parse later and so
  // has no pin.
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return {};
  CertificateDer der(bytes, bytes + length);
  OPENSSL_free(bytes);
  return der;
}

// The DER SubjectPublicKeyInfo prefixes placed before the raw key.
constexpr std::array<unsigned char, 24> kRSA2048Header = {0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09,
                                                          0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                          0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00};
constexpr std::array<unsigned char, 24> kRSA4096Header = {0x30, 0x82, 0x02, 0x22, 0x30, 0x0d, 0x06, 0x09,
                                                          0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01,
                                                          0x01, 0x05, 0x00, 0x03, 0x82, 0x02, 0x0f, 0x00};
constexpr std::array<unsigned char, 26> kP256Header = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                       0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                       0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::array<unsigned char, 23> kP384Header = {0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86,
                                                       0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x05, 0x2b,
                                                       0x81, 0x04, 0x00, 0x22, 0x03, 0x62, 0x00};

// PKCS#1 RSAPublicKey.
std::optional<CertificateDer> rawRSAKey(EVP_PKEY* key) {
  unsigned char* bytes = nullptr;
  const int length = i2d_PublicKey(key, &bytes);
  if (length <= 0) return std::nullopt;
  CertificateDer raw(bytes, bytes + length);
  OPENSSL_free(bytes);
  return raw;
}

// The point in uncompressed form, whatever form the certificate carries.
std::optional<CertificateDer> rawECKey(EVP_PKEY* key, int curve) {
  // The first call passes no buffer and asks for the length; the second fills the vector, which is
  // then cut to the bytes really written.
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, "pub", nullptr, 0, &length) != 1 || length == 0) return std::nullopt;
  CertificateDer encoded(length);
  if (EVP_PKEY_get_octet_string_param(key, "pub", encoded.data(), encoded.size(), &length) != 1) return std::nullopt;
  encoded.resize(length);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(curve), EC_GROUP_free);
  if (!group) return std::nullopt;
  // The certificate may carry a compressed point, so the octets are decoded on the curve and
  // encoded again uncompressed. Without this step one key could give two hashes, and a 33-byte
  // compressed P-256 point would not fit a header meant for the 65-byte form.
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
  if (!point || EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) != 1) {
    return std::nullopt;
  }
  // Without a buffer this call returns the size needed, 65 bytes for P-256 and 97 for P-384. The
  // second call must return the same size, or the key has no raw form.
  const std::size_t size =
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  if (size == 0) return std::nullopt;
  CertificateDer raw(size);
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, raw.data(), raw.size(), nullptr) !=
      size) {
    return std::nullopt;
  }
  return raw;
}

std::string hostOf(std::string_view url, std::string* scheme) {
  // g_uri_parse needs a terminating zero byte, which a string_view does not promise, hence the
  // copy.
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  if (scheme) *scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return host;
}

}  // namespace

std::optional<std::string> spkiSHA256(const CertificateDer& certificate) {
  const auto parsed = parse(certificate);
  if (!parsed) return std::nullopt;
  // The key is borrowed from the certificate: it is not freed here and is valid only while
  // `parsed` lives.
  EVP_PKEY* key = X509_get0_pubkey(parsed.get());
  if (!key) return std::nullopt;
  std::span<const unsigned char> header;
  std::optional<CertificateDer> raw;
  const int bits = EVP_PKEY_get_bits(key);
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      // A header contains encoded lengths and so serves a single key size. A 3072-bit key leaves
      // it empty and ends without a hash.
      if (bits == 2048) header = kRSA2048Header;
      if (bits == 4096) header = kRSA4096Header;
      if (!header.empty()) raw = rawRSAKey(key);
      break;
    case EVP_PKEY_EC: {
      // Size alone does not identify a curve: secp256k1 has 256 bits too. The group name and the
      // size must both agree before a header is chosen.
      char name[64] = {};
      std::size_t length = 0;
      if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1) return std::nullopt;
      const int curve = OBJ_sn2nid(name);
      if (curve == NID_X9_62_prime256v1 && bits == 256) header = kP256Header;
      if (curve == NID_secp384r1 && bits == 384) header = kP384Header;
      if (!header.empty()) raw = rawECKey(key, curve);
      break;
    }
    default:
      break;
  }
  if (header.empty() || !raw) return std::nullopt;
  std::vector<std::uint8_t> info(header.begin(), header.end());
  info.insert(info.end(), raw->begin(), raw->end());
  const auto digest = platform::crypto::sha256(info);
  // The 32 digest bytes become 44 characters with padding. Pins must be listed in this form, since
  // chainMatchesPin compares text.
  return platform::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Holds a share in the anchors for the life of the UpdateTrustAnchors, because verify works with a
// raw X509_STORE pointer taken from them.
struct UpdateTrustAnchors::Store {
  std::shared_ptr<const platform::TrustAnchors> anchors;
};

UpdateTrustAnchors::UpdateTrustAnchors(std::unique_ptr<Store> store) : store_(std::move(store)) {}
// Defaulted here, where Store is a complete type; unique_ptr could not delete it from the header.
UpdateTrustAnchors::~UpdateTrustAnchors() = default;

std::unique_ptr<UpdateTrustAnchors> UpdateTrustAnchors::make(bool useSystemStore, const std::string& extraCAFile,
                                                            std::string& error) {
  std::string unread;
  auto anchors = platform::TrustAnchors::shared(useSystemStore, extraCAFile, unread);
  if (!anchors) {
    error = "could not read the CA file " + extraCAFile;
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<UpdateTrustAnchors>(new UpdateTrustAnchors(std::make_unique<Store>(Store{std::move(anchors)})));
}

std::optional<std::vector<CertificateDer>> UpdateTrustAnchors::verify(const std::vector<CertificateDer>& chain,
                                                                      const std::string& host,
                                                                      std::optional<std::time_t> at) const {
  if (chain.empty() || host.empty()) return std::nullopt;
  auto leaf = parse(chain.front());
  if (!leaf) return std::nullopt;
  // Frees the pushed certificates along with the stack. The context below borrows both the leaf
  // and this stack, so it is declared after them and destroyed before them.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
  // These certificates only help to find a path to an anchor; being sent earns them no trust. One
  // that does not parse is skipped, and the chain can still verify if the path does not need it.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (auto certificate = parse(chain[i])) sk_X509_push(untrusted.get(), certificate.release());
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  X509_STORE* anchors = store_->anchors->store();
  if (!anchors || !context || X509_STORE_CTX_init(context.get(), anchors, leaf.get(), untrusted.get()) != 1) {
    return std::nullopt;
  }
  // The parameters belong to the context, so host and time are set after its init and before the
  // verification that reads them.
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  if (!platform::setServerChainCheck(parameters, host)) return std::nullopt;
  if (at) X509_VERIFY_PARAM_set_time(parameters, *at);
  if (!platform::verifyServerChain(context.get())) return std::nullopt;
  std::vector<CertificateDer> verified;
  // This is the path OpenSSL built, owned by the context, so it is copied out as DER before the
  // context goes. Returning `chain` instead would let a server match a pin by merely adding a
  // pinned certificate that has no part in the path.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(built); ++i) verified.push_back(encode(sk_X509_value(built, i)));
  return verified;
}

bool chainMatchesPin(const std::vector<CertificateDer>& verifiedChain, const std::vector<std::string>& pins) {
  // One pinned key is enough. A certificate without a hash is passed over and does not spoil the
  // others, and an empty pin list matches nothing.
  return std::any_of(verifiedChain.begin(), verifiedChain.end(), [&pins](const CertificateDer& certificate) {
    const auto pin = spkiSHA256(certificate);
    return pin && std::find(pins.begin(), pins.end(), *pin) != pins.end();
  });
}

bool isUpdateHost(std::string_view host, const std::vector<std::string>& allowedHosts) {
  return !host.empty() && std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end();
}

UpdateTrustVerdict decideUpdateServerTrust(const std::string& host, const std::vector<CertificateDer>& chain,
                                           const std::vector<std::string>& allowedHosts,
                                           const std::vector<std::string>& pins, const UpdateTrustAnchors& anchors,
                                           std::optional<std::time_t> at) {
  // A host outside the list gives unknownHost however good its certificates are, which lets the
  // alert tell a redirect from a failed certificate check.
  if (!isUpdateHost(host, allowedHosts)) return UpdateTrustVerdict::unknownHost;
  const auto verified = anchors.verify(chain, host, at);
  if (!verified || !chainMatchesPin(*verified, pins)) return UpdateTrustVerdict::untrusted;
  return UpdateTrustVerdict::accepted;
}

UpdateTrustVerdict decideUpdateAddress(std::string_view url, const std::vector<std::string>& allowedHosts) {
  std::string scheme;
  const std::string host = hostOf(url, &scheme);
  // A text that does not parse leaves both strings empty and is refused here. Plain http to a
  // listed host gets the same unknownHost verdict.
  if (scheme != "https" || !isUpdateHost(host, allowedHosts)) return UpdateTrustVerdict::unknownHost;
  return UpdateTrustVerdict::accepted;
}

std::string updateAddressHostForAlert(std::string_view url) {
  std::string scheme;
  const std::string host = hostOf(url, &scheme);
  if (host.empty()) return std::string(url);
  return scheme == "https" ? host : scheme + "://" + host;
}

}  // namespace orvik
