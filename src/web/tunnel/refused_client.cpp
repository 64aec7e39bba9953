#include "web/tunnel/refused_client.h"

#include <algorithm>
#include <vector>

#include "web/tunnel/tunnel_io.h"

namespace orvik {
namespace {

// A fatal alert (internal error), as a TLS 1.2 record: a client reads it
// mid-handshake and, under TLS 1.3 after it, as a record it cannot decrypt;
// either way a TLS failure, which ends its connection at once.
constexpr char kFatalAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50};

struct Ending {
  GSocketConnection* client = nullptr;
  // Freeing a stream closes it, and a TLS stream the one below it too.
  GIOStream* over = nullptr;
  // The client's bytes, read from the socket itself: a handshake of the
  // tunnel's with it, cancelled, may still hold its stream for a moment.
  GSource* readable = nullptr;
  GSource* timeout = nullptr;
  std::size_t bytesLeft = 0;
};

thread_local std::vector<Ending*> tEndings;

void finish(Ending* ending) {
  tEndings.erase(std::remove(tEndings.begin(), tEndings.end(), ending), tEndings.end());
  for (GSource* source : {ending->readable, ending->timeout}) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_io_stream_close(G_IO_STREAM(ending->client), nullptr, nullptr);
  if (ending->over) g_object_unref(ending->over);
  g_object_unref(ending->client);
  delete ending;
  --tTunnelInFlight;
}

gboolean onReadable(GSocket* socket, GIOCondition, gpointer data) {
  auto* ending = static_cast<Ending*>(data);
  char buffer[4096];
  GError* error = nullptr;
  const gssize got = g_socket_receive_with_blocking(socket, buffer, sizeof buffer, FALSE, nullptr, &error);
  const bool wouldBlock = got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  if (error) g_error_free(error);
  if (wouldBlock) return G_SOURCE_CONTINUE;
  if (got > 0 && static_cast<std::size_t>(got) < ending->bytesLeft) {
    ending->bytesLeft -= static_cast<std::size_t>(got);
    return G_SOURCE_CONTINUE;
  }
  finish(ending);
  return G_SOURCE_REMOVE;
}

gboolean onTimeout(gpointer data) {
  finish(static_cast<Ending*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

void endRefusedClient(GSocketConnection* client, GIOStream* over, const RefusedClientLimits& limits) {
  GSocket* socket = g_socket_connection_get_socket(client);
  g_socket_send_with_blocking(socket, kFatalAlert, sizeof kFatalAlert, FALSE, nullptr, nullptr);
  if (tEndings.size() >= limits.atOnce || !g_socket_shutdown(socket, FALSE, TRUE, nullptr)) {
    g_io_stream_close(G_IO_STREAM(client), nullptr, nullptr);
    return;
  }
  auto* ending = new Ending;
  ending->client = G_SOCKET_CONNECTION(g_object_ref(client));
  if (over) ending->over = G_IO_STREAM(g_object_ref(over));
  ending->bytesLeft = limits.bytes;
  GMainContext* context = g_main_context_get_thread_default();
  ending->readable = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(ending->readable, G_SOURCE_FUNC(onReadable), ending, nullptr);
  g_source_attach(ending->readable, context);
  ending->timeout = g_timeout_source_new(static_cast<guint>(limits.seconds * 1000));
  g_source_set_callback(ending->timeout, onTimeout, ending, nullptr);
  g_source_attach(ending->timeout, context);
  tEndings.push_back(ending);
  ++tTunnelInFlight;
}

void closeRefusedClients() {
  while (!tEndings.empty()) finish(tEndings.back());
}

}  // namespace orvik
