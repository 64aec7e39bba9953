/*
 * Speaks HTTP by hand over a GIO TLS stream: a socket client connects and shakes hands, the
 * request text is written, and whatever comes back is gathered until the stream ends. Nothing is
 * parsed, so the answer still begins with the status line and headers.
 */
#include "platform/test_support/tls_get.h"

#include <gio/gio.h>

namespace orvik::testing {

std::string tlsGet(int port, const std::filesystem::path& anchors, const std::string& path) {
  GTlsDatabase* authorities = g_tls_file_database_new(anchors.c_str(), nullptr);
  if (!authorities) return {};
  GSocketClient* connector = g_socket_client_new();
  g_socket_client_set_enable_proxy(connector, FALSE);
  g_socket_client_set_tls(connector, TRUE);
  // The database can be set only once the TLS connection object exists, and must be there before
  // the server's certificate is checked; this event falls between the two.
  g_signal_connect(connector, "event",
                   G_CALLBACK(+[](GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                                  gpointer database) {
                     if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
                       g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
                     }
                   }),
                   authorities);
  GSocketConnectable* address = g_network_address_new("127.0.0.1", static_cast<guint16>(port));
  GSocketConnection* connection = g_socket_client_connect(connector, address, nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(connector);
  g_object_unref(authorities);
  std::string answer;
  if (!connection) return answer;
  // "Connection: close" has the server end the stream after its answer. The read loop below stops
  // on that end, so a connection kept alive would leave it waiting.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), request.data(), request.size(),
                            nullptr, nullptr, nullptr);
  char buffer[4096];
  gssize got = 0;
  while ((got = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer, sizeof buffer,
                                    nullptr, nullptr)) > 0) {
    answer.append(buffer, std::size_t(got));
  }
  g_object_unref(connection);
  return answer;
}

}  // namespace orvik::testing
