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

void onTlsEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer data) {
  // The TLS connection exists only now: the pin test's database and the
  // one protocol go on it before the handshake reads the server's chain.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(connection)) return;
  g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(data));
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(connection), kTunnelProtocols);
}

// Whether the server of a pinned connection showed a chain the pin test
// passes, judged on the connection itself. The database set on the
// connection is asked only when the server sends its chain: a TLS session
// kept from an earlier connection to the same server (any connection of the
// process's, whatever it trusted: the updater's, with keys of its own) is
// resumed without it, and the server's certificate comes from that session.
bool pinnedOnTheConnection(GSocketConnection* connection, const UpstreamTarget& target, std::string& why) {
  GIOStream* stream = G_IS_TCP_WRAPPER_CONNECTION(connection)
                          ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                          : G_IO_STREAM(connection);
  GTlsCertificate* shown = G_IS_TLS_CONNECTION(stream) ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream))
                                                       : nullptr;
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

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  --tTunnelInFlight;
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  if (!connection) {
    const bool pinRefused =
        pending->target.pinned && error && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
    const std::string why = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    pending->done(nullptr, pinRefused ? UpstreamFailure::pinRefused : UpstreamFailure::unreachable, why);
    return;
  }
  std::string unpinned;
  if (pending->target.pinned && !pinnedOnTheConnection(connection, pending->target, unpinned)) {
    g_object_unref(connection);
    pending->done(nullptr, UpstreamFailure::pinRefused, unpinned);
    return;
  }
  // The connector's timeout bounds the set-up; on the socket it would stay
  // for every later read, and end a relay quiet for that long (an event
  // stream, a WebSocket between its pings).
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 0);
  pending->done(G_IO_STREAM(connection), UpstreamFailure::none, {});
}

}  // namespace

void connectUpstream(const UpstreamTarget& target, GCancellable* cancellable, UpstreamDone done) {
  GSocketClient* connector = g_socket_client_new();
  g_socket_client_set_timeout(connector, static_cast<guint>(target.seconds) + 1);
  if (target.onward) g_socket_client_set_proxy_resolver(connector, target.onward);
  g_signal_connect(connector, "event", G_CALLBACK(onSocketEvent), nullptr);
  if (target.pinned) {
    g_socket_client_set_tls(connector, TRUE);
    g_signal_connect_data(connector, "event", G_CALLBACK(onTlsEvent), g_object_ref(target.pinned),
                          [](gpointer database, GClosure*) { g_object_unref(database); }, G_CONNECT_DEFAULT);
  }
  // An address object, so that an IPv6 literal needs no brackets.
  GSocketConnectable* address = g_network_address_new(target.host.c_str(), static_cast<guint16>(target.port));
  ++tTunnelInFlight;
  g_socket_client_connect_async(connector, address, cancellable, onConnected, new Pending{target, std::move(done)});
  g_object_unref(address);
  g_object_unref(connector);
}

}  // namespace orvik
