/*
 * Gives GIO a certificate database whose verdict on a server's chain comes from
 * evaluatePinnedTrust. newPinnedTlsDatabase creates the GObject and attaches a heap-allocated
 * PinCheck; GIO then reaches verifyPinnedChain through the class's verify_chain slot, and finalize
 * deletes the PinCheck with the object.
 */
#include "web/tunnel/pinned_tls_database.h"

#include <mutex>

#include <gio/gio.h>

#include "platform/trust/tls_anchor_database.h"
#include "web/certificate_pinning.h"

namespace orvik {
namespace {

// Bounds the walk along the issuers: certificates past the sixteenth are neither copied nor
// judged.
constexpr std::size_t kLongestChain = 16;

struct PinCheck {
  std::shared_ptr<const CertificateTrust> trust;
  std::vector<std::string> pins;
  // A CertificateTrust is used by one thread at a time; handshakes run on several.
  std::mutex verifying;
};

// GLib allocates and frees instances without running C++ constructors or destructors, so the
// mutex, vector and shared_ptr live behind a plain pointer. `parent` must stay first for the casts
// to hold.
struct PinnedTlsDatabase {
  GTlsDatabase parent;
  PinCheck* check;
};
struct PinnedTlsDatabaseClass {
  GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(PinnedTlsDatabase, pinned_tls_database, G_TYPE_TLS_DATABASE)

GTlsCertificateFlags verifyPinnedChain(GTlsDatabase* database, GTlsCertificate* chain, const char* purpose,
                                       GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                       GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  // A null purpose is refused too, since g_strcmp0 accepts null and finds it different.
  if (!chain || g_strcmp0(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) != 0) {
    return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
  PinCheck& check = *reinterpret_cast<PinnedTlsDatabase*>(database)->check;
  const std::string host = platform::tlsIdentityHost(identity);
  std::vector<DerBytes> ders;
  // The issuer is borrowed and needs no unref, whereas g_object_get hands over a reference to the
  // bytes, released after the copy.
  for (GTlsCertificate* at = chain; at && ders.size() < kLongestChain; at = g_tls_certificate_get_issuer(at)) {
    GByteArray* bytes = nullptr;
    g_object_get(at, "certificate", &bytes, nullptr);
    if (!bytes) break;
    ders.emplace_back(bytes->data, bytes->data + bytes->len);
    g_byte_array_unref(bytes);
  }
  if (host.empty() || !check.trust) return G_TLS_CERTIFICATE_UNKNOWN_CA;
  // Taken after the copying, so concurrent handshakes wait for each other only during the
  // evaluation.
  std::lock_guard lock(check.verifying);
  if (!evaluatePinnedTrust(*check.trust, ders, host, check.pins)) return G_TLS_CERTIFICATE_UNKNOWN_CA;
  return static_cast<GTlsCertificateFlags>(0);
}

void pinnedTlsDatabaseFinalize(GObject* object) {
  delete reinterpret_cast<PinnedTlsDatabase*>(object)->check;
  G_OBJECT_CLASS(pinned_tls_database_parent_class)->finalize(object);
}

void pinned_tls_database_class_init(PinnedTlsDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = pinnedTlsDatabaseFinalize;
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verifyPinnedChain;
  platform::setNoCertificateLookups(database);
}
// newPinnedTlsDatabase fills this before handing the object out; verifyPinnedChain relies on that
// when it dereferences the pointer.
void pinned_tls_database_init(PinnedTlsDatabase* self) { self->check = nullptr; }

}  // namespace

GTlsDatabase* newPinnedTlsDatabase(std::shared_ptr<const CertificateTrust> trust, std::vector<std::string> pins) {
  auto* database = static_cast<PinnedTlsDatabase*>(g_object_new(pinned_tls_database_get_type(), nullptr));
  database->check = new PinCheck{std::move(trust), std::move(pins), {}};
  return G_TLS_DATABASE(database);
}

}  // namespace orvik
