#include "web/pinned_tunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>

#include "core/native_logger.h"
#include "platform/dispatch/context_thread.h"
#include "platform/dispatch/task_queue.h"
#include "web/pinned_tls_database.h"
#include "web/tunnel_certificate.h"
#include "web/tunnel_request.h"

namespace orvik {
namespace {

constexpr const char* kProxyUser = "orvik";
constexpr const char* kAskForCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"orvik\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char* kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
// Both ends speak HTTP/1.1 over the relay: the bytes pass as they are, so
// the two sides must agree on one protocol, and WebKit's WebSockets ask for
// HTTP/1.1 alone.
const char* const kProtocols[] = {"http/1.1", nullptr};

// The same server whatever the letter case or a final dot; an IPv6 literal
// without brackets.
std::string hostKey(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (auto& c : host) c = g_ascii_tolower(c);
  return host;
}

bool isLoopbackName(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string randomSecret() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

enum class Pool { service, other };

// GIO operations and relay pumps of this thread's tunnel started and not
// finished: each tunnel has a thread of its own, and what it started must
// finish before the thread goes, or it would hold its streams for good.
thread_local std::size_t tInFlight = 0;

struct Link;

}  // namespace

struct PinnedTunnel::Core : std::enable_shared_from_this<PinnedTunnel::Core> {
  struct PolicyState {
    std::string pinnedHost;  // hostKey of it
    GTlsDatabase* database = nullptr;
    GTlsCertificate* certificate = nullptr;
    std::vector<std::pair<std::string, int>> serviceEndpoints;
    ~PolicyState() {
      if (database) g_object_unref(database);
      if (certificate) g_object_unref(certificate);
    }
  };

  // Set at start, then only read.
  Limits limits;
  int port = 0;
  std::string proxyURI;
  std::string authorization;
  // The tunnel's thread, where every connection is handled.
  platform::TaskQueue* queue = nullptr;

  // Any thread, under `mutex`.
  mutable std::mutex mutex;
  std::shared_ptr<const PolicyState> policy;
  // Every certificate made in this run, by host.
  std::map<std::string, GTlsCertificate*> certificates;
  GProxyResolver* onward = nullptr;

  // The tunnel's thread only.
  GSocketService* service = nullptr;
  std::map<std::uint64_t, std::shared_ptr<Link>> links;
  std::uint64_t nextLink = 1;
  std::deque<std::weak_ptr<Link>> waiting[2];
  std::size_t settingUp[2] = {0, 0};
  std::map<std::string, std::size_t> settingUpPerHost;

  // The main thread only.
  std::map<int, std::function<void(const std::string&)>> observers;
  int nextObserver = 1;

  ~Core();
  std::shared_ptr<const PolicyState> currentPolicy() const {
    std::lock_guard lock(mutex);
    return policy;
  }
  bool listen(std::string& error);
  // Stops listening and ends every connection; what they started still
  // finishes on the thread (tInFlight).
  void shutdown();
  void accept(GSocketConnection* connection);
  void close(std::uint64_t id);
  void admit();
  void release(Link& link);
  void startSetup(const std::shared_ptr<Link>& link);
  // Tells the observers on the main thread, then ends `link` here: the
  // refusal is recorded before WebKit hears of the closed connection, and a
  // main loop that never gets to it holds the link no longer than its set-up
  // may take.
  void refused(const std::shared_ptr<Link>& link, const std::string& why);
};

namespace {

// One client connection, from its request head to the end of its relay.
struct Link {
  enum class Phase { head, waiting, settingUp, relaying, ending };

  std::uint64_t id = 0;
  std::weak_ptr<PinnedTunnel::Core> core;
  Phase phase = Phase::head;
  GSocketConnection* client = nullptr;
  // WebKit's side once the tunnel ends its TLS; the client otherwise.
  GIOStream* near = nullptr;
  GIOStream* far = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string head;
  char buffer[2048];
  std::string host;
  int port = 0;
  bool pinned = false;
  Pool pool = Pool::other;
  bool holdsSlot = false;
  std::shared_ptr<const PinnedTunnel::Core::PolicyState> policy;

  ~Link() {
    g_cancellable_cancel(cancellable);
    if (far) g_object_unref(far);
    if (near) g_object_unref(near);
    if (client) g_object_unref(client);
    g_object_unref(cancellable);
  }
};

// What a GIO callback holds: the link, as long as the tunnel keeps it.
using Held = std::weak_ptr<Link>;
Held* hold(const std::shared_ptr<Link>& link) {
  ++tInFlight;
  return new Held(link);
}
std::shared_ptr<Link> take(gpointer data) {
  --tInFlight;
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  return held->lock();
}

// Closed now, not when the last reference goes: the other end hears of it at once.
void closeSoon(GIOStream* stream) {
  ++tInFlight;
  g_io_stream_close_async(
      stream, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_io_stream_close_finish(G_IO_STREAM(source), result, nullptr);
        --tInFlight;
      },
      nullptr);
}

void endLink(const std::shared_ptr<Link>& link) {
  if (auto core = link->core.lock()) core->close(link->id);
}

// Ends `link` unless it has left `phase` by then.
void endAfter(const std::shared_ptr<Link>& link, double seconds, Link::Phase phase) {
  auto core = link->core.lock();
  if (!core) return;
  core->queue->postAfter(seconds, [weak = std::weak_ptr<Link>(link), phase] {
    auto link = weak.lock();
    if (link && link->phase == phase) endLink(link);
  });
}

void readHead(const std::shared_ptr<Link>& link);

// One direction of a relay. GIO's own splice moves 8 KiB a turn of the
// main loop; this takes what the stream has ready, up to a larger buffer,
// before it writes, so that a download costs a few turns per megabyte.
struct Pump {
  std::weak_ptr<Link> link;
  GInputStream* from;
  GOutputStream* to;
  std::vector<char> buffer = std::vector<char>(kPumpBytes);
  std::size_t filled = 0;

  static constexpr std::size_t kPumpBytes = 256 * 1024;

  Pump(std::weak_ptr<Link> link, GInputStream* from, GOutputStream* to) : link(std::move(link)), from(from), to(to) {
    ++tInFlight;
  }
  ~Pump() { --tInFlight; }

  void read(GCancellable* cancellable) {
    g_input_stream_read_async(from, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, onRead, this);
  }
  void end() {
    if (auto held = link.lock()) endLink(held);
    delete this;
  }
  static void onRead(GObject*, GAsyncResult* result, gpointer data) {
    auto* pump = static_cast<Pump*>(data);
    const gssize got = g_input_stream_read_finish(pump->from, result, nullptr);
    auto held = pump->link.lock();
    if (got <= 0 || !held) return pump->end();
    pump->filled = static_cast<std::size_t>(got);
    if (G_IS_POLLABLE_INPUT_STREAM(pump->from) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(pump->from))) {
      while (pump->filled < pump->buffer.size()) {
        const gssize more = g_pollable_input_stream_read_nonblocking(
            G_POLLABLE_INPUT_STREAM(pump->from), pump->buffer.data() + pump->filled,
            pump->buffer.size() - pump->filled, nullptr, nullptr);
        // Nothing more ready now, the end, or a failure the next read meets.
        if (more <= 0) break;
        pump->filled += static_cast<std::size_t>(more);
      }
    }
    g_output_stream_write_all_async(pump->to, pump->buffer.data(), pump->filled, G_PRIORITY_DEFAULT,
                                    held->cancellable, onWritten, pump);
  }
  static void onWritten(GObject*, GAsyncResult* result, gpointer data) {
    auto* pump = static_cast<Pump*>(data);
    const bool written = g_output_stream_write_all_finish(pump->to, result, nullptr, nullptr);
    auto held = pump->link.lock();
    if (!written || !held || held->phase != Link::Phase::relaying) return pump->end();
    pump->read(held->cancellable);
  }
};

void relay(const std::shared_ptr<Link>& link) {
  if (auto core = link->core.lock()) core->release(*link);
  link->phase = Link::Phase::relaying;
  // Either side's end ends both, as a tunnel does.
  for (const auto& [from, to] : {std::pair{link->near, link->far}, std::pair{link->far, link->near}}) {
    auto* pump = new Pump(link, g_io_stream_get_input_stream(from), g_io_stream_get_output_stream(to));
    pump->read(link->cancellable);
  }
}

void onNearHandshake(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool done = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error);
  if (error) g_error_free(error);
  auto link = take(data);
  if (!link) return;
  if (!done) {
    endLink(link);
    return;
  }
  relay(link);
}

void onEstablishedWritten(GObject* source, GAsyncResult* result, gpointer data) {
  const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  auto link = take(data);
  if (!link) return;
  if (!written) {
    endLink(link);
    return;
  }
  if (!link->pinned) {
    link->near = G_IO_STREAM(g_object_ref(link->client));
    relay(link);
    return;
  }
  // WebKit's TLS ends here, with the certificate its session accepts for this host alone.
  GError* error = nullptr;
  GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(link->client), link->policy->certificate, &error);
  if (!tls) {
    if (error) g_error_free(error);
    endLink(link);
    return;
  }
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(tls), kProtocols);
  link->near = tls;
  g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, link->cancellable, onNearHandshake,
                                   hold(link));
}

// A relay passes on each piece as it comes: the one who wrote it already
// chose when to send it. With Nagle's wait a second small write of an
// answer (a body after its head) waits for the peer's delayed
// acknowledgement, tens of milliseconds at every hop.
void sendAtOnce(GSocketConnection* connection) {
  g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

void onFarSocketEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer) {
  if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(connection)) {
    sendAtOnce(G_SOCKET_CONNECTION(connection));
  }
}

void onFarEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                gpointer data) {
  // The TLS connection exists only now: the pin test's database and the
  // one protocol go on it before the handshake reads the server's chain.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(connection)) return;
  g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(data));
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(connection), kProtocols);
}

// Whether the server of a pinned connection showed a chain the pin test
// passes, judged on the connection itself. The database set on the
// connection is asked only when the server sends its chain: a TLS session
// kept from an earlier connection to the same server (any connection of the
// process's, whatever it trusted: the updater's, with keys of its own) is
// resumed without it, and the server's certificate comes from that session.
bool pinnedOnTheConnection(GSocketConnection* connection, const Link& link, std::string& why) {
  GIOStream* stream = G_IS_TCP_WRAPPER_CONNECTION(connection)
                          ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                          : G_IO_STREAM(connection);
  GTlsCertificate* shown = G_IS_TLS_CONNECTION(stream) ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream))
                                                       : nullptr;
  if (!shown) {
    why = "no certificate on the connection";
    return false;
  }
  GSocketConnectable* identity =
      g_network_address_new(link.policy->pinnedHost.c_str(), static_cast<guint16>(link.port));
  GError* error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(link.policy->database, shown, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error) {
    why = error->message ? error->message : "the chain could not be judged";
    g_error_free(error);
    return false;
  }
  if (flags != 0) why = "the chain of a resumed session is not pinned";
  return flags == 0;
}

void onFarConnected(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  auto link = take(data);
  const bool pinRefused = error && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
  const std::string why = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  if (!link) {
    if (connection) g_object_unref(connection);
    return;
  }
  auto core = link->core.lock();
  if (core) core->release(*link);
  if (!connection) {
    if (core && link->pinned && pinRefused) {
      core->refused(link, why);
    } else {
      endLink(link);
    }
    return;
  }
  std::string unpinned;
  if (link->pinned && !pinnedOnTheConnection(connection, *link, unpinned)) {
    g_object_unref(connection);
    if (core) {
      core->refused(link, unpinned);
    } else {
      endLink(link);
    }
    return;
  }
  // The connector's timeout bounds the set-up; on the socket it would stay
  // for every later read, and end a relay quiet for that long (an event
  // stream, a WebSocket between its pings).
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 0);
  link->far = G_IO_STREAM(connection);
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(link->client)), kEstablished,
                                  strlen(kEstablished), G_PRIORITY_DEFAULT, link->cancellable, onEstablishedWritten,
                                  hold(link));
}

void onRefusalWritten(GObject* source, GAsyncResult* result, gpointer data) {
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (auto link = take(data)) endLink(link);
}

void onHeadRead(GObject* source, GAsyncResult* result, gpointer data) {
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  auto link = take(data);
  if (!link) return;
  auto core = link->core.lock();
  if (!core || got <= 0) {
    endLink(link);
    return;
  }
  link->head.append(link->buffer, static_cast<std::size_t>(got));
  const std::size_t length = tunnelHeadLength(link->head);
  if (length == 0) {
    if (link->head.size() >= kMaxTunnelHeadBytes) {
      endLink(link);
    } else {
      readHead(link);
    }
    return;
  }
  // A client waits for the answer before it sends anything else: bytes
  // past the head are no client of ours.
  const auto request =
      length == link->head.size() ? parseTunnelRequest(link->head, core->authorization) : TunnelRequest{};
  if (request.refusal == TunnelRefusal::noCredentials) {
    link->phase = Link::Phase::ending;
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(link->client)), kAskForCredentials,
                                    strlen(kAskForCredentials), G_PRIORITY_DEFAULT, link->cancellable,
                                    onRefusalWritten, hold(link));
    return;
  }
  // The tunnel's own port, under any loopback name, leads back to itself.
  if (request.refusal != TunnelRefusal::none || (request.port == core->port && isLoopbackName(hostKey(request.host)))) {
    endLink(link);
    return;
  }
  link->host = request.host;
  link->port = request.port;
  link->policy = core->currentPolicy();
  const std::string key = hostKey(request.host);
  link->pinned = link->policy && !link->policy->pinnedHost.empty() && key == link->policy->pinnedHost;
  if (link->pinned && !link->policy->certificate) {
    endLink(link);
    return;
  }
  const auto& endpoints = link->policy ? link->policy->serviceEndpoints : std::vector<std::pair<std::string, int>>{};
  link->pool = std::any_of(endpoints.begin(), endpoints.end(),
                           [&](const auto& endpoint) { return endpoint.first == key && endpoint.second == request.port; })
                   ? Pool::service
                   : Pool::other;
  link->head.clear();
  link->phase = Link::Phase::waiting;
  core->waiting[static_cast<int>(link->pool)].push_back(link);
  endAfter(link, core->limits.setupSeconds, Link::Phase::waiting);
  core->admit();
}

void readHead(const std::shared_ptr<Link>& link) {
  const std::size_t room = std::min(sizeof link->buffer, kMaxTunnelHeadBytes - link->head.size());
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(link->client)), link->buffer, room,
                            G_PRIORITY_DEFAULT, link->cancellable, onHeadRead, hold(link));
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  static_cast<PinnedTunnel::Core*>(data)->accept(connection);
  return TRUE;
}

}  // namespace

PinnedTunnel::Core::~Core() {
  for (auto& [host, certificate] : certificates) g_object_unref(certificate);
  if (onward) g_object_unref(onward);
}

bool PinnedTunnel::Core::listen(std::string& error) {
  // Made on the tunnel's thread: a service accepts on the context that is
  // the thread's default when it starts listening.
  service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* failure = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &failure);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) {
    error = failure && failure->message ? failure->message : "cannot listen on loopback";
    if (failure) g_error_free(failure);
    return false;
  }
  port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), this);
  g_socket_service_start(service);
  return true;
}

void PinnedTunnel::Core::shutdown() {
  if (service) {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_signal_handlers_disconnect_by_data(service, this);
    g_object_unref(service);
    service = nullptr;
  }
  while (!links.empty()) close(links.begin()->first);
}

void PinnedTunnel::Core::accept(GSocketConnection* connection) {
  if (links.size() >= limits.connections) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  auto link = std::make_shared<Link>();
  link->id = nextLink++;
  link->core = weak_from_this();
  link->client = G_SOCKET_CONNECTION(g_object_ref(connection));
  sendAtOnce(link->client);
  links[link->id] = link;
  endAfter(link, limits.headSeconds, Link::Phase::head);
  readHead(link);
}

void PinnedTunnel::Core::close(std::uint64_t id) {
  auto found = links.find(id);
  if (found == links.end()) return;
  auto link = found->second;
  links.erase(found);
  release(*link);
  link->phase = Link::Phase::ending;
  g_cancellable_cancel(link->cancellable);
  if (link->near) closeSoon(link->near);
  if (link->far) closeSoon(link->far);
  g_io_stream_close(G_IO_STREAM(link->client), nullptr, nullptr);
  admit();
}

void PinnedTunnel::Core::release(Link& link) {
  if (!link.holdsSlot) return;
  link.holdsSlot = false;
  --settingUp[static_cast<int>(link.pool)];
  if (link.pool == Pool::other) {
    const auto found = settingUpPerHost.find(hostKey(link.host));
    if (found != settingUpPerHost.end() && --found->second == 0) settingUpPerHost.erase(found);
  }
  // Not from inside the callback that released it.
  queue->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->admit();
  });
}

void PinnedTunnel::Core::admit() {
  for (const Pool pool : {Pool::service, Pool::other}) {
    auto& queue = waiting[static_cast<int>(pool)];
    const std::size_t cap = pool == Pool::service ? limits.servicePending : limits.otherPending;
    for (auto it = queue.begin(); it != queue.end() && settingUp[static_cast<int>(pool)] < cap;) {
      auto link = it->lock();
      if (!link || link->phase != Link::Phase::waiting) {
        it = queue.erase(it);
        continue;
      }
      const std::string key = hostKey(link->host);
      if (pool == Pool::other && settingUpPerHost[key] >= limits.otherPendingPerHost) {
        ++it;
        continue;
      }
      it = queue.erase(it);
      link->holdsSlot = true;
      ++settingUp[static_cast<int>(pool)];
      if (pool == Pool::other) ++settingUpPerHost[key];
      startSetup(link);
    }
  }
}

void PinnedTunnel::Core::startSetup(const std::shared_ptr<Link>& link) {
  link->phase = Link::Phase::settingUp;
  GSocketClient* connector = g_socket_client_new();
  g_socket_client_set_timeout(connector, static_cast<guint>(limits.setupSeconds) + 1);
  {
    std::lock_guard lock(mutex);
    if (onward) g_socket_client_set_proxy_resolver(connector, onward);
  }
  g_signal_connect(connector, "event", G_CALLBACK(onFarSocketEvent), nullptr);
  if (link->pinned) {
    g_socket_client_set_tls(connector, TRUE);
    g_signal_connect_data(connector, "event", G_CALLBACK(onFarEvent), g_object_ref(link->policy->database),
                          [](gpointer database, GClosure*) { g_object_unref(database); }, G_CONNECT_DEFAULT);
  }
  // An address object, so that an IPv6 literal needs no brackets.
  // The pinned host as the service names it: its chain is judged for that name.
  const std::string& host = link->pinned ? link->policy->pinnedHost : link->host;
  GSocketConnectable* address = g_network_address_new(host.c_str(), static_cast<guint16>(link->port));
  g_socket_client_connect_async(connector, address, link->cancellable, onFarConnected, hold(link));
  g_object_unref(address);
  g_object_unref(connector);
  endAfter(link, limits.setupSeconds, Link::Phase::settingUp);
}

void PinnedTunnel::Core::refused(const std::shared_ptr<Link>& link, const std::string& why) {
  nativeLog("[WebView] ❌ " + link->host + " showed no pinned certificate chain: " + why);
  platform::mainQueue().post([weak = weak_from_this(), host = link->host, id = link->id] {
    auto core = weak.lock();
    if (!core) return;
    auto told = core->observers;
    for (auto& [observer, tell] : told) tell(host);
    core->queue->post([weak, id] {
      if (auto core = weak.lock()) core->close(id);
    });
  });
}

PinnedTunnel::PinnedTunnel(std::shared_ptr<Core> core, std::unique_ptr<platform::ContextThread> thread)
    : core_(std::move(core)), thread_(std::move(thread)) {}

PinnedTunnel::~PinnedTunnel() {
  thread_->call([core = core_.get()] { core->shutdown(); });
  // Cancelled operations still report on the thread; a server that never
  // answers a close is given up after a while.
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    std::size_t inFlight = 0;
    thread_->call([&] { inFlight = tInFlight; });
    if (inFlight == 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_.reset();
}

std::unique_ptr<PinnedTunnel> PinnedTunnel::start(std::string& error, Limits limits) {
  auto core = std::make_shared<Core>();
  core->limits = limits;
  const std::string secret = randomSecret();
  if (secret.empty()) {
    error = "no random secret for the tunnel";
    return nullptr;
  }
  auto thread = std::make_unique<platform::ContextThread>("com.orvik.pinnedTunnel");
  core->queue = &thread->queue();
  bool listening = false;
  thread->call([&] { listening = core->listen(error); });
  if (!listening) {
    thread->call([&] { core->shutdown(); });
    return nullptr;
  }
  core->authorization = basicProxyAuthorization(kProxyUser, secret);
  core->proxyURI = std::string("http://") + kProxyUser + ":" + secret + "@127.0.0.1:" + std::to_string(core->port);
  return std::unique_ptr<PinnedTunnel>(new PinnedTunnel(std::move(core), std::move(thread)));
}

bool PinnedTunnel::setPolicy(Policy policy, std::string& error) {
  auto state = std::make_shared<Core::PolicyState>();
  state->pinnedHost = hostKey(policy.pinnedHost);
  for (auto& [host, port] : policy.serviceEndpoints) state->serviceEndpoints.emplace_back(hostKey(host), port);
  state->database = newPinnedTlsDatabase(std::move(policy.trust), std::move(policy.pins));
  std::lock_guard lock(core_->mutex);
  bool ok = true;
  if (!state->pinnedHost.empty()) {
    auto found = core_->certificates.find(state->pinnedHost);
    if (found == core_->certificates.end()) {
      GTlsCertificate* made = runTunnelCertificate(state->pinnedHost, error);
      if (made) found = core_->certificates.emplace(state->pinnedHost, made).first;
    }
    if (found != core_->certificates.end()) {
      state->certificate = G_TLS_CERTIFICATE(g_object_ref(found->second));
    } else {
      ok = false;
    }
  }
  core_->policy = std::move(state);
  return ok;
}

const std::string& PinnedTunnel::proxyURI() const { return core_->proxyURI; }
int PinnedTunnel::port() const { return core_->port; }

GTlsCertificate* PinnedTunnel::certificate() const {
  // Kept among the run's certificates, so it outlives a later policy.
  const auto policy = core_->currentPolicy();
  return policy ? policy->certificate : nullptr;
}

bool PinnedTunnel::showed(GTlsCertificate* certificate) const {
  if (!certificate) return false;
  std::lock_guard lock(core_->mutex);
  return std::any_of(core_->certificates.begin(), core_->certificates.end(), [certificate](const auto& made) {
    return g_tls_certificate_is_same(made.second, certificate);
  });
}

void PinnedTunnel::setOnwardProxyResolver(GProxyResolver* resolver) {
  std::lock_guard lock(core_->mutex);
  if (core_->onward) g_object_unref(core_->onward);
  core_->onward = resolver ? G_PROXY_RESOLVER(g_object_ref(resolver)) : nullptr;
}

int PinnedTunnel::observeRefusals(std::function<void(const std::string& host)> observer) {
  const int id = core_->nextObserver++;
  core_->observers[id] = std::move(observer);
  return id;
}

void PinnedTunnel::stopObservingRefusals(int id) { core_->observers.erase(id); }

PinnedTunnel::Counts PinnedTunnel::counts() const {
  Counts counts;
  thread_->call([&] {
    counts.open = core_->links.size();
    for (const auto& [id, link] : core_->links) {
      if (link->phase == Link::Phase::waiting) ++counts.waiting;
      if (link->phase == Link::Phase::settingUp) ++counts.settingUp;
      if (link->phase == Link::Phase::relaying) ++counts.relaying;
    }
  });
  return counts;
}

}  // namespace orvik
