/*
 * Makes the shared TrustAnchors usable by GIO as a subclass of GTlsDatabase. GIO calls in through
 * the class's function table, where verifyChain converts the peer's certificates to OpenSSL's
 * form, runs the server check for the host the identity names, and turns the outcome into GIO's
 * flags. Each database holds a reference to the anchors, which must be set before the object is
 * handed out. Each verification builds a context of its own over them.
 */
#include "platform/trust/tls_anchor_database.h"

#include <gio/gio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "platform/trust/trust_anchors.h"

namespace orvik::platform {
namespace {

// `parent` must come first, since GObject casts between the two types by address. GObject
// allocates the instance without running C++ constructors, which is why the shared_ptr is held
// through a pointer.
struct AnchorDatabase {
  GTlsDatabase parent;
  // Set once, right after the object is made; the GObject owns the copy.
  std::shared_ptr<const TrustAnchors>* anchors;
};
struct AnchorDatabaseClass {
  GTlsDatabaseClass parent;
};

// Defines anchor_database_get_type and anchor_database_parent_class, and expects the init
// functions below under exactly these prefixed names.
G_DEFINE_TYPE(AnchorDatabase, anchor_database, G_TYPE_TLS_DATABASE)

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Re-reads a GIO certificate's DER bytes as an OpenSSL one; null when they do not parse.
X509Ptr parse(GTlsCertificate* certificate) {
  GByteArray* bytes = nullptr;
  g_object_get(certificate, "certificate", &bytes, nullptr);
  if (!bytes) return nullptr;
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy; the end position
  // then shows whether bytes are left over.
  const unsigned char* at = bytes->data;
  X509Ptr parsed(d2i_X509(nullptr, &at, static_cast<long>(bytes->len)));
  // Trailing bytes after the certificate: not a certificate.
  if (parsed && at != bytes->data + bytes->len) parsed.reset();
  g_byte_array_unref(bytes);
  return parsed;
}

// Gives one flag for OpenSSL's error. Codes not listed, such as a missing issuer or a broken name
// constraint, become UNKNOWN_CA, so a failed verification never comes out as 0, which would mean
// trusted.
GTlsCertificateFlags flagsFor(int error) {
  switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return G_TLS_CERTIFICATE_BAD_IDENTITY;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return G_TLS_CERTIFICATE_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return G_TLS_CERTIFICATE_NOT_ACTIVATED;
    case X509_V_ERR_CERT_REVOKED:
      return G_TLS_CERTIFICATE_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    // Despite its name, OpenSSL also reports this code for a leaf signed with a weak digest.
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return G_TLS_CERTIFICATE_INSECURE;
    default:
      return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
}

// Counts the leaf, so at most 15 issuers are followed; this bounds the work a peer's chain can
// cause.
constexpr std::size_t kLongestChain = 16;

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const char* purpose,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  // Only servers are authenticated here; the program is never one.
  if (!chain || g_strcmp0(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) != 0) {
    return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
  const std::string host = tlsIdentityHost(identity);
  auto* self = reinterpret_cast<AnchorDatabase*>(database);
  X509_STORE* anchors = (*self->anchors)->store();
  // Without a host there is no name to hold the certificate to, so the chain is refused instead of
  // being verified for no name.
  if (host.empty() || !anchors) return G_TLS_CERTIFICATE_UNKNOWN_CA;

  X509Ptr leaf = parse(chain);
  if (!leaf) return G_TLS_CERTIFICATE_UNKNOWN_CA;
  // These certificates only help to build a path; trust comes from `anchors` alone. Freeing the
  // stack also frees the certificates in it.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
  std::size_t length = 1;
  for (GTlsCertificate* at = g_tls_certificate_get_issuer(chain); at && length < kLongestChain;
       at = g_tls_certificate_get_issuer(at), ++length) {
    // An issuer that does not parse is left out; the chain then fails only if no path can be built
    // without it.
    if (X509Ptr certificate = parse(at)) sk_X509_push(untrusted.get(), certificate.release());
  }
  // Initialization only borrows the leaf and the stack. Declared after both, the context is freed
  // before them.
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!untrusted || !context || X509_STORE_CTX_init(context.get(), anchors, leaf.get(), untrusted.get()) != 1) {
    return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
  // Has to follow the initialization, which sets up the parameters, and precede the verification,
  // which reads them.
  if (!setServerChainCheck(X509_STORE_CTX_get0_param(context.get()), host)) return G_TLS_CERTIFICATE_BAD_IDENTITY;
  if (verifyServerChain(context.get())) return static_cast<GTlsCertificateFlags>(0);
  return flagsFor(X509_STORE_CTX_get_error(context.get()));
}

// Drops this object's share of the anchors; deleting null is fine for an object that never got
// any. The parent's finalize comes last, as it ends the object.
void anchorDatabaseFinalize(GObject* object) {
  delete reinterpret_cast<AnchorDatabase*>(object)->anchors;
  G_OBJECT_CLASS(anchor_database_parent_class)->finalize(object);
}

void anchor_database_class_init(AnchorDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = anchorDatabaseFinalize;
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verifyChain;
  setNoCertificateLookups(database);
}
// verifyChain follows `anchors` without a null check, so an object is usable only after
// newTlsAnchorDatabase has filled it.
void anchor_database_init(AnchorDatabase* self) { self->anchors = nullptr; }

// Null with no error set means "not found" to GIO, not a failure.
GTlsCertificate* lookupNone(GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                            GError**) {
  return nullptr;
}
GList* lookupIssuedByNone(GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                          GError**) {
  return nullptr;
}
GTlsCertificate* lookupHandleNone(GTlsDatabase*, const char*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                                  GError**) {
  return nullptr;
}
char* handleNone(GTlsDatabase*, GTlsCertificate*) { return nullptr; }

}  // namespace

GTlsDatabase* newTlsAnchorDatabase(const std::string& extraCAFile, std::string& error) {
  // Loaded before the object is made, so a failure leaves nothing to release.
  auto anchors = TrustAnchors::shared(true, extraCAFile, error);
  if (!anchors) return nullptr;
  auto* database = static_cast<AnchorDatabase*>(g_object_new(anchor_database_get_type(), nullptr));
  database->anchors = new std::shared_ptr<const TrustAnchors>(std::move(anchors));
  return G_TLS_DATABASE(database);
}

bool installTlsAnchorDatabase(const std::string& extraCAFile, std::string& error) {
  GTlsDatabase* database = newTlsAnchorDatabase(extraCAFile, error);
  if (!database) return false;
  g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
  // The backend keeps its own reference.
  g_object_unref(database);
  return true;
}


std::string tlsIdentityHost(GSocketConnectable* identity) {
  if (!identity) return {};
  if (G_IS_NETWORK_ADDRESS(identity)) {
    const char* host = g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
    return host ? host : "";
  }
  if (G_IS_NETWORK_SERVICE(identity)) {
    // A service is named by its domain, not by the host it resolves to.
    const char* domain = g_network_service_get_domain(G_NETWORK_SERVICE(identity));
    return domain ? domain : "";
  }
  if (G_IS_INET_SOCKET_ADDRESS(identity)) {
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity));
    // This text is newly allocated and must be freed, unlike the names above, which belong to the
    // identity.
    char* text = g_inet_address_to_string(address);
    std::string host = text ? text : "";
    g_free(text);
    return host;
  }
  // Other kinds of identity give an empty host, which verifyChain refuses.
  return {};
}

void setNoCertificateLookups(GTlsDatabaseClass* database) {
  database->lookup_certificate_issuer = lookupNone;
  database->lookup_certificates_issued_by = lookupIssuedByNone;
  database->lookup_certificate_for_handle = lookupHandleNone;
  database->create_certificate_handle = handleNone;
}

}  // namespace orvik::platform
