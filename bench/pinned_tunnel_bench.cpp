// How fast the pinned tunnel relays a large download on loopback, and what
// it adds to a connection's set-up: an https server (its own thread) sends
// 128 MiB, and a client (its own thread, TLS as WebKit's network process
// makes it) reads it through the tunnel; then the client makes 40 small
// requests one after another, each on a new connection, as a page's first
// loads do. The same downloads and requests straight from the server are
// the reference. Prints "pinned_tunnel <figure> <value>" lines (MB/s, 10^6
// bytes; a request's median milliseconds from its connection to the end
// of its answer).
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_pinned_tunnel
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "web/certificate_pinning.h"
#include "web/tunnel/pinned_tunnel.h"
#include "web/web_uri_glue.h"

namespace {

using namespace orvik;

constexpr std::size_t kBodyBytes = 128u << 20;

constexpr int kSmallRequests = 40;

// Both ends send each write at once, so that the figures hold what the
// tunnel costs rather than Nagle's wait between the bench's own writes
// (a head, then a body): 40 ms a request.
void noDelay(GSocketConnection* connection) {
  g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

// A TLS connection to the server at `serverPort`, through the tunnel when
// `tunnel` is given; null when it could not be made.
GIOStream* connect(int serverPort, const PinnedTunnel* tunnel) {
  const int port = tunnel ? tunnel->port() : serverPort;
  GSocketClient* connector = g_socket_client_new();
  g_socket_client_set_enable_proxy(connector, FALSE);
  GSocketConnection* connection =
      g_socket_client_connect_to_host(connector, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  g_object_unref(connector);
  if (connection) noDelay(connection);
  if (!connection) return 0;
  GIOStream* base = G_IO_STREAM(connection);
  if (tunnel) {
    const std::string& uri = tunnel->proxyURI();
    const auto user = uri.substr(7, uri.find('@') - 7);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(user.data()), user.size());
    const std::string head = "CONNECT 127.0.0.1:" + std::to_string(serverPort) +
                             " HTTP/1.1\r\nProxy-Authorization: Basic " + encoded + "\r\n\r\n";
    g_free(encoded);
    g_output_stream_write_all(g_io_stream_get_output_stream(base), head.data(), head.size(), nullptr, nullptr,
                              nullptr);
    std::string answer;
    char byte = 0;
    while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
      if (g_input_stream_read(g_io_stream_get_input_stream(base), &byte, 1, nullptr, nullptr) != 1) break;
      answer += byte;
    }
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
      g_object_unref(connection);
      return nullptr;
    }
  }
  GSocketConnectable* identity = g_network_address_new("127.0.0.1", static_cast<guint16>(serverPort));
  GIOStream* tls = g_tls_client_connection_new(base, identity, nullptr);
  g_object_unref(identity);
  g_signal_connect(tls, "accept-certificate",
                   G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }), nullptr);
  g_object_unref(connection);
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
    g_object_unref(tls);
    return nullptr;
  }
  return tls;
}

// Reads "/large" over https. Bytes of the body per second, or 0.
double download(int serverPort, const PinnedTunnel* tunnel) {
  GIOStream* tls = connect(serverPort, tunnel);
  double rate = 0;
  if (tls) {
    const std::string request = "GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(tls), request.data(), request.size(), nullptr, nullptr,
                              nullptr);
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    gssize got = 0;
    while ((got = g_input_stream_read(g_io_stream_get_input_stream(tls), buffer.data(), buffer.size(), nullptr,
                                      nullptr)) > 0) {
      total += static_cast<std::size_t>(got);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (total >= kBodyBytes && seconds > 0) rate = static_cast<double>(total) / seconds;
    g_object_unref(tls);
  }
  return rate;
}

// kSmallRequests small requests, each on a connection of its own: the
// median milliseconds of one, from its connection to its answer's end, or 0.
double smallRequests(int serverPort, const PinnedTunnel* tunnel) {
  std::vector<double> times;
  for (int i = 0; i < kSmallRequests; ++i) {
    const auto started = std::chrono::steady_clock::now();
    GIOStream* tls = connect(serverPort, tunnel);
    if (!tls) return 0;
    const std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(tls), request.data(), request.size(), nullptr, nullptr,
                              nullptr);
    char buffer[4096];
    while (g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, nullptr, nullptr) > 0) {
    }
    g_object_unref(tls);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  testing::TempDir dir;
  testing::TestCertificates certificates(dir.path());
  if (!certificates.ok) {
    std::fprintf(stderr, "no test certificates\n");
    return 1;
  }
  // The server on a thread of its own, writing as fast as TLS lets it, so
  // that it is not what the figures measure.
  GError* failure = nullptr;
  GTlsCertificate* served = g_tls_certificate_new_from_files(certificates.leafFile.c_str(),
                                                             certificates.leafKeyFile.c_str(), &failure);
  GSocketListener* listener = g_socket_listener_new();
  const int port = served ? g_socket_listener_add_any_inet_port(listener, nullptr, &failure) : 0;
  if (!served || port == 0) {
    std::fprintf(stderr, "no server: %s\n", failure ? failure->message : "");
    return 1;
  }
  std::atomic<int> serverPort = port;
  std::thread serving([&] {
    const std::string chunk(1 << 20, 'x');
    for (int connections = 0; connections < 2 * (1 + kSmallRequests); ++connections) {
      GSocketConnection* connection = g_socket_listener_accept(listener, nullptr, nullptr, nullptr);
      if (!connection) return;
      noDelay(connection);
      GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), served, nullptr);
      if (tls && g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
        std::string head;
        char byte = 0;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
          if (g_input_stream_read(g_io_stream_get_input_stream(tls), &byte, 1, nullptr, nullptr) != 1) break;
          head += byte;
        }
        const bool small = head.rfind("GET /small ", 0) == 0;
        const std::size_t bodyBytes = small ? 2048 : kBodyBytes;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) +
                                   "\r\nConnection: close\r\n\r\n";
        GOutputStream* out = g_io_stream_get_output_stream(tls);
        g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
        if (small) g_output_stream_write_all(out, chunk.data(), bodyBytes, nullptr, nullptr, nullptr);
        for (std::size_t sent = 0; !small && sent < kBodyBytes; sent += chunk.size()) {
          if (!g_output_stream_write_all(out, chunk.data(), chunk.size(), nullptr, nullptr, nullptr)) break;
        }
        g_io_stream_close(tls, nullptr, nullptr);
      }
      if (tls) g_object_unref(tls);
      g_object_unref(connection);
    }
  });

  std::string error;
  auto tunnel = PinnedTunnel::start(error);
  auto trust = std::shared_ptr<const CertificateTrust>(CertificateTrust::make(false, certificates.caFile, error));
  GTlsCertificate* leaf = g_tls_certificate_new_from_file(certificates.leafFile.c_str(), nullptr);
  const auto pin = leaf ? publicKeyPinHash(chainOf(leaf).front()) : std::nullopt;
  if (leaf) g_object_unref(leaf);
  if (!tunnel || !trust || !pin || !tunnel->setPolicy({"127.0.0.1", {*pin}, trust, {{"127.0.0.1", serverPort}}}, error)) {
    std::fprintf(stderr, "no tunnel: %s\n", error.c_str());
    return 1;
  }
  for (const bool through : {false, true}) {
    std::atomic<bool> done = false;
    double rate = 0;
    std::thread client([&] {
      rate = download(serverPort, through ? tunnel.get() : nullptr);
      done = true;
    });
    testing::runMainLoopUntil([&] { return done.load(); }, 120.0);
    client.join();
    std::printf("pinned_tunnel %s %.1f\n", through ? "relay_MBps" : "direct_MBps", rate / 1e6);
  }
  double requestMs[2] = {0, 0};
  for (const bool through : {false, true}) {
    std::atomic<bool> done = false;
    std::thread client([&] {
      requestMs[through] = smallRequests(serverPort, through ? tunnel.get() : nullptr);
      done = true;
    });
    testing::runMainLoopUntil([&] { return done.load(); }, 120.0);
    client.join();
    std::printf("pinned_tunnel %s %.2f\n", through ? "relay_request_ms" : "direct_request_ms", requestMs[through]);
  }
  std::printf("pinned_tunnel request_added_ms %.2f\n", requestMs[1] - requestMs[0]);
  std::fflush(stdout);
  serving.join();
  g_object_unref(listener);
  g_object_unref(served);
  return 0;
}
