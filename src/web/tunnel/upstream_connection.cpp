#include "web/tunnel/upstream_connection.h"

#include <memory>

#include <gio/gio.h>

#include "web/tunnel/tunnel_io.h"

namespace orvik {
namespace {

struct Pending {
  UpstreamTarget target;
  UpstreamDone done;

  Pending(UpstreamTarget target, UpstreamDone done) : target(std::move(target)), done(std::move(done)) {
    if (this->target.pinned) g_object_ref(this->target.pinned);
  }
  ~Pending() {
    if (target.pinned) g_object_unref(target.pinned);
  }
};

void onSocketEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer) {
  if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(connection)) {
    sendAtOnce(G_SOCKET_CONNECTION(connection));
  }
}

// Whether the server of a pinned connection showed a chain the pin test
// passes, judged on the connection itself. The database set on the
// connection is asked only when the server sends its chain: a TLS session
// kept from an earlier connection to the same server (any connection of the
// process's, whatever it trusted: the updater's, with keys of its own) is
// resumed without it, and the server's certificate comes from that session.
bool pinnedOnTheConnection(GTlsConnection* connection, const UpstreamTarget& target, std::string& why) {
  GTlsCertificate* shown = g_tls_connection_get_peer_certificate(connection);
  if (!shown) {
    why = "no certificate on the connection";
    return false;
  }
  GSocketConnectable* identity = g_network_address_new(target.host.c_str(), static_cast<guint16>(target.port));
  GError* error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(target.pinned, shown, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error) {
    why = error->message ? error->message : "the chain could not be judged";
    g_error_free(error);
    return false;
  }
  if (flags != 0) why = "the chain of a resumed session is not pinned";
  return flags == 0;
}

void onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
  --tTunnelInFlight;
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GTlsConnection* tls = G_TLS_CONNECTION(source);
  GError* error = nullptr;
  if (!g_tls_connection_handshake_finish(tls, result, &error)) {
    const bool pinRefused = error && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
    const std::string why = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    g_object_unref(tls);
    pending->done(nullptr, pinRefused ? UpstreamFailure::pinRefused : UpstreamFailure::unreachable, why);
    return;
  }
  std::string unpinned;
  if (!pinnedOnTheConnection(tls, pending->target, unpinned)) {
    g_object_unref(tls);
    pending->done(nullptr, UpstreamFailure::pinRefused, unpinned);
    return;
  }
  pending->done(G_IO_STREAM(tls), UpstreamFailure::none, {});
}

// The tunnel's TLS to a pinned server, made with the pin test's database
// from the start. A connection made without one takes the system's, and
// the TLS library reads the system's whole store of anchors for each new
// connection: some 9 ms, twice for every connection of the tunnel's.
void startTls(GIOStream* server, std::unique_ptr<Pending> pending, GCancellable* cancellable) {
  GSocketConnectable* identity =
      g_network_address_new(pending->target.host.c_str(), static_cast<guint16>(pending->target.port));
  GError* error = nullptr;
  auto* tls = static_cast<GTlsConnection*>(
      g_initable_new(g_tls_backend_get_client_connection_type(g_tls_backend_get_default()), cancellable, &error,
                     "base-io-stream", server, "server-identity", identity, "database", pending->target.pinned,
                     nullptr));
  g_object_unref(identity);
  g_object_unref(server);
  if (!tls) {
    const std::string why = error && error->message ? error->message : "no TLS connection";
    if (error) g_error_free(error);
    pending->done(nullptr, UpstreamFailure::unreachable, why);
    return;
  }
  g_tls_connection_set_advertised_protocols(tls, kTunnelProtocols);
  ++tTunnelInFlight;
  g_tls_connection_handshake_async(tls, G_PRIORITY_DEFAULT, cancellable, onHandshake, pending.release());
}

struct Connecting {
  std::unique_ptr<Pending> pending;
  GCancellable* cancellable;
  ~Connecting() {
    if (cancellable) g_object_unref(cancellable);
  }
};

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  --tTunnelInFlight;
  std::unique_ptr<Connecting> connecting(static_cast<Connecting*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  if (!connection) {
    const std::string why = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    connecting->pending->done(nullptr, UpstreamFailure::unreachable, why);
    return;
  }
  // The connector's timeout bounds the set-up; on the socket it would stay
  // for every later read, and end a relay quiet for that long (an event
  // stream, a WebSocket between its pings).
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 0);
  if (!connecting->pending->target.pinned) {
    connecting->pending->done(G_IO_STREAM(connection), UpstreamFailure::none, {});
    return;
  }
  startTls(G_IO_STREAM(connection), std::move(connecting->pending), connecting->cancellable);
}

}  // namespace

void connectUpstream(const UpstreamTarget& target, GCancellable* cancellable, UpstreamDone done) {
  GSocketClient* connector = g_socket_client_new();
  g_socket_client_set_timeout(connector, static_cast<guint>(target.seconds) + 1);
  if (target.onward) g_socket_client_set_proxy_resolver(connector, target.onward);
  g_signal_connect(connector, "event", G_CALLBACK(onSocketEvent), nullptr);
  // An address object, so that an IPv6 literal needs no brackets.
  GSocketConnectable* address = g_network_address_new(target.host.c_str(), static_cast<guint16>(target.port));
  auto* connecting = new Connecting{std::make_unique<Pending>(target, std::move(done)),
                                    cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr};
  ++tTunnelInFlight;
  g_socket_client_connect_async(connector, address, cancellable, onConnected, connecting);
  g_object_unref(address);
  g_object_unref(connector);
}

}  // namespace orvik
