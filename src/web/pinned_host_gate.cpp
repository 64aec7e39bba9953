#include "web/pinned_host_gate.h"

#include <gio/gio.h>

#include "core/native_logger.h"
#include "core/service_config.h"
#include "platform/tls_anchor_database.h"
#include "web/certificate_pinning.h"

namespace orvik {
namespace {

// A handshake that gets no answer is a failed one: well within the loading
// time-out, so the load ends as refused rather than timed out.
constexpr unsigned kHandshakeTimeoutSeconds = 10;
constexpr std::size_t kLongestChain = 16;

// What a handshake's certificate database judges with. Shared by the
// database (on GIO's handshake thread) and nothing else while it runs.
struct PinCheck {
  std::shared_ptr<CertificateTrust> trust;
  std::vector<std::string> pins;
};

// A certificate database that trusts a chain only when it is pinned: the
// handshake itself fails on any other chain.
struct PinnedTlsDatabase {
  GTlsDatabase parent;
  std::shared_ptr<const PinCheck>* check;
};
struct PinnedTlsDatabaseClass {
  GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(PinnedTlsDatabase, pinned_tls_database, G_TYPE_TLS_DATABASE)

GTlsCertificateFlags verifyPinnedChain(GTlsDatabase* database, GTlsCertificate* chain, const char* purpose,
                                       GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                       GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  if (!chain || g_strcmp0(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) != 0) {
    return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
  const auto& check = **reinterpret_cast<PinnedTlsDatabase*>(database)->check;
  const std::string host = platform::tlsIdentityHost(identity);
  std::vector<DerBytes> ders;
  for (GTlsCertificate* at = chain; at && ders.size() < kLongestChain; at = g_tls_certificate_get_issuer(at)) {
    GByteArray* bytes = nullptr;
    g_object_get(at, "certificate", &bytes, nullptr);
    if (!bytes) break;
    ders.emplace_back(bytes->data, bytes->data + bytes->len);
    g_byte_array_unref(bytes);
  }
  if (host.empty() || !check.trust || !evaluatePinnedTrust(*check.trust, ders, host, check.pins)) {
    return G_TLS_CERTIFICATE_UNKNOWN_CA;
  }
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
void pinned_tls_database_init(PinnedTlsDatabase* self) { self->check = nullptr; }

// Cancels every handshake still running when the gate (which owns the
// handshake function, and so this) goes.
struct HandshakeCancellation {
  GCancellable* cancellable = g_cancellable_new();
  ~HandshakeCancellation() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
};

struct Attempt {
  PinnedHostGate::HandshakeDone done;
  GTlsDatabase* database;
};

void onClientEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                   gpointer database) {
  // The connection exists only now; our database replaces the default one
  // before the handshake reads the server's chain.
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
    g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
  }
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  PinnedHostGate::HandshakeResult outcome;
  if (connection) {
    outcome.pinned = true;
    // Nothing is sent on it: the handshake was the whole point.
    g_io_stream_close_async(G_IO_STREAM(connection), G_PRIORITY_DEFAULT, nullptr,
                            [](GObject* stream, GAsyncResult* closed, gpointer) {
                              g_io_stream_close_finish(G_IO_STREAM(stream), closed, nullptr);
                              g_object_unref(stream);
                            },
                            nullptr);
  } else {
    outcome.error = error && error->message ? error->message : "the handshake failed";
    if (error) g_error_free(error);
  }
  g_object_unref(attempt->database);
  attempt->done(std::move(outcome));
}

PinnedHostGate::Handshake realHandshake(const ServiceConfig& service, std::shared_ptr<CertificateTrust> trust) {
  auto check = std::make_shared<const PinCheck>(PinCheck{std::move(trust), service.webPins});
  auto cancellation = std::make_shared<HandshakeCancellation>();
  return [check, cancellation](const std::string& host, int port, PinnedHostGate::HandshakeDone done) {
    auto* database = static_cast<PinnedTlsDatabase*>(g_object_new(pinned_tls_database_get_type(), nullptr));
    database->check = new std::shared_ptr<const PinCheck>(check);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, kHandshakeTimeoutSeconds);
    g_signal_connect_object(client, "event", G_CALLBACK(onClientEvent), database, G_CONNECT_DEFAULT);
    // An address object, so that an IPv6 literal needs no brackets.
    GSocketConnectable* address = g_network_address_new(host.c_str(), static_cast<guint16>(port));
    g_socket_client_connect_async(client, address, cancellation->cancellable, onConnected,
                                  new Attempt{std::move(done), G_TLS_DATABASE(database)});
    g_object_unref(address);
    g_object_unref(client);
  };
}

}  // namespace

std::shared_ptr<PinnedHostGate> PinnedHostGate::make(const ServiceConfig& service,
                                                     std::shared_ptr<CertificateTrust> trust) {
  return make(service, realHandshake(service, std::move(trust)));
}

std::shared_ptr<PinnedHostGate> PinnedHostGate::make(const ServiceConfig& service, Handshake handshake) {
  return std::shared_ptr<PinnedHostGate>(new PinnedHostGate(service, std::move(handshake)));
}

PinnedHostGate::PinnedHostGate(const ServiceConfig& service, Handshake handshake)
    : pinnedHost_(service.pinnedWebHost), handshake_(std::move(handshake)) {}

PinnedHostGate::~PinnedHostGate() {
  // Every held document is refused: nothing unverified is let through on the way out.
  auto running = std::move(running_);
  for (auto& [key, pending] : running) {
    for (auto& waiter : pending.waiters) waiter(false);
  }
}

bool PinnedHostGate::endpointOf(const std::string& uri, Endpoint& endpoint) const {
  if (pinnedHost_.empty()) return false;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  // The same exact, case-sensitive host comparison as the commit-time test.
  const bool pinned = https && host && pinnedHost_ == host;
  if (pinned) {
    endpoint.host = host;
    endpoint.port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 443;
  }
  g_uri_unref(parsed);
  return pinned;
}

bool PinnedHostGate::guards(const std::string& uri) const {
  Endpoint endpoint;
  return endpointOf(uri, endpoint);
}

bool PinnedHostGate::mustWait(const std::string& uri) const {
  Endpoint endpoint;
  return endpointOf(uri, endpoint) && !passed_.count(endpoint.key());
}

void PinnedHostGate::loadStarted(const std::string& uri) {
  Endpoint endpoint;
  if (!endpointOf(uri, endpoint) || passed_.count(endpoint.key()) || running_.count(endpoint.key())) return;
  begin(endpoint);
}

void PinnedHostGate::whenPinned(const std::string& uri, std::function<void(bool pinned)> done) {
  Endpoint endpoint;
  if (!endpointOf(uri, endpoint) || passed_.count(endpoint.key())) {
    done(true);
    return;
  }
  const std::string key = endpoint.key();
  if (!running_.count(key)) begin(endpoint);
  running_[key].waiters.push_back(std::move(done));
}

void PinnedHostGate::forget(const std::string& uri) {
  Endpoint endpoint;
  if (endpointOf(uri, endpoint)) passed_.erase(endpoint.key());
}

void PinnedHostGate::begin(const Endpoint& endpoint) {
  const std::string key = endpoint.key();
  running_[key].endpoint = endpoint;
  ++handshakesStarted_;
  handshake_(endpoint.host, endpoint.port, [weak = weak_from_this(), key](HandshakeResult result) {
    if (auto self = weak.lock()) self->finished(key, result);
  });
}

void PinnedHostGate::finished(const std::string& key, const HandshakeResult& result) {
  auto found = running_.find(key);
  if (found == running_.end()) return;
  Pending pending = std::move(found->second);
  running_.erase(found);
  if (result.pinned) {
    passed_[key] = true;
  } else {
    nativeLog("[WebView] ❌ " + pending.endpoint.host + ":" + std::to_string(pending.endpoint.port) +
              " showed no pinned certificate chain: " + result.error);
  }
  for (auto& waiter : pending.waiters) waiter(result.pinned);
}

}  // namespace orvik
