#include "web/tunnel/pinned_tunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "core/native_logger.h"
#include "core/web_address.h"
#include "platform/dispatch/context_thread.h"
#include "platform/dispatch/task_queue.h"
#include "web/tunnel/loopback_peer_owner.h"
#include "web/tunnel/pinned_tls_database.h"
#include "web/tunnel/refused_client.h"
#include "web/tunnel/tunnel_certificate.h"
#include "web/tunnel/tunnel_io.h"
#include "web/tunnel/tunnel_relay.h"
#include "web/tunnel/tunnel_request.h"
#include "web/tunnel/upstream_connection.h"

namespace orvik {
namespace {

constexpr const char* kProxyUser = "orvik";
constexpr const char* kAskForCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"orvik\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char* kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
// Past its class's budget: WebKit fails that load at once and gives its
// pool's place back, where a connection closed without a word may be tried
// again.
constexpr const char* kOverBudget =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

struct Link;

}  // namespace

struct PinnedTunnel::Core : std::enable_shared_from_this<PinnedTunnel::Core> {
  struct PolicyState {
    std::string pinnedHost;  // its connection host key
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
  std::optional<TunnelAdmission> admission;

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
  // finishes on the thread (tTunnelInFlight).
  void shutdown();
  void accept(GSocketConnection* connection);
  // The head of `link` asked for its destination with the secret.
  void asked(const std::shared_ptr<Link>& link, const TunnelRequest& request);
  void close(std::uint64_t id);
  // Starts the set-up of every connection whose turn has come.
  void admit();
  // The set-up of `link` is over: its place goes to the next one.
  void setUpEnded(std::uint64_t id);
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
  // Of the service's origins: its relays are the service's own.
  bool service = false;
  // What the server sent, in all and when the relay was last looked at.
  std::size_t farBytes = 0;
  std::size_t farBytesLooked = 0;
  // The tunnel told WebKit the connection is established.
  bool answered = false;
  // A pinned link's handshake with WebKit is done.
  bool nearReady = false;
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
  ++tTunnelInFlight;
  return new Held(link);
}
std::shared_ptr<Link> take(gpointer data) {
  --tTunnelInFlight;
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  return held->lock();
}

void endLink(const std::shared_ptr<Link>& link) {
  if (auto core = link->core.lock()) core->close(link->id);
}

// Ends `link` after `seconds` if `stillDue` says so then.
template <typename Due>
void endAfter(const std::shared_ptr<Link>& link, double seconds, Due stillDue) {
  auto core = link->core.lock();
  if (!core) return;
  core->queue->postAfter(seconds, [weak = std::weak_ptr<Link>(link), stillDue] {
    auto link = weak.lock();
    if (link && stillDue(*link)) endLink(link);
  });
}

// Ends `link` unless it has left `phase` by then.
void endAfter(const std::shared_ptr<Link>& link, double seconds, Link::Phase phase) {
  endAfter(link, seconds, [phase](const Link& link) { return link.phase == phase; });
}

// The stages of a connection, defined below in the order a connection
// passes them: accept, read the request head, admission, set-up, relay, end.
void readHead(const std::shared_ptr<Link>& link);
void onHeadRead(GObject* source, GAsyncResult* result, gpointer data);
void onRefusalWritten(GObject* source, GAsyncResult* result, gpointer data);
void onFarConnected(const std::weak_ptr<Link>& weak, GIOStream* server, UpstreamFailure failure,
                    const std::string& why);
void answerEstablished(const std::shared_ptr<Link>& link);
void onEstablishedWritten(GObject* source, GAsyncResult* result, gpointer data);
void onNearHandshake(GObject* source, GAsyncResult* result, gpointer data);
void relayWhenBothReady(const std::shared_ptr<Link>& link);
void relay(const std::shared_ptr<Link>& link);
void endUnlessItKeepsSpeaking(const std::shared_ptr<Link>& link, double seconds);

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  static_cast<PinnedTunnel::Core*>(data)->accept(connection);
  return TRUE;
}

}  // namespace

bool PinnedTunnel::Core::listen(std::string& error) {
  // Made on the tunnel's thread: a service accepts on the context that is
  // the thread's default when it starts listening.
  service = g_socket_service_new();
  // Room for a burst of clients: a page's first loads, or others' clients
  // that admission then ends; a full queue would drop a client's connection
  // for a second, until its system sends it again.
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(service), 1024);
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

void PinnedTunnel::Core::accept(GSocketConnection* connection) {
  // Loopback is every local user's: another one's client gets nothing,
  // not even a place among the heads.
  if (const auto owner = loopbackPeerOwner(connection); owner && *owner != getuid()) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  auto link = std::make_shared<Link>();
  link->id = nextLink++;
  link->core = weak_from_this();
  link->client = G_SOCKET_CONNECTION(g_object_ref(connection));
  sendAtOnce(link->client);
  if (const auto oldest = admission->arrive(link->id)) close(*oldest);
  links[link->id] = link;
  endAfter(link, limits.headSeconds, Link::Phase::head);
  readHead(link);
}

namespace {

void readHead(const std::shared_ptr<Link>& link) {
  const std::size_t room = std::min(sizeof link->buffer, kMaxTunnelHeadBytes - link->head.size());
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(link->client)), link->buffer, room,
                            G_PRIORITY_DEFAULT, link->cancellable, onHeadRead, hold(link));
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
  link->head.clear();
  if (request.refusal == TunnelRefusal::noCredentials) {
    link->phase = Link::Phase::ending;
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(link->client)), kAskForCredentials,
                                    strlen(kAskForCredentials), G_PRIORITY_DEFAULT, link->cancellable,
                                    onRefusalWritten, hold(link));
    return;
  }
  // The tunnel's own port, under any loopback name, leads back to itself.
  if (request.refusal != TunnelRefusal::none ||
      (request.port == core->port && isLoopbackName(connectionHostKey(request.host)))) {
    endLink(link);
    return;
  }
  core->asked(link, request);
}

void onRefusalWritten(GObject* source, GAsyncResult* result, gpointer data) {
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (auto link = take(data)) endLink(link);
}

}  // namespace

void PinnedTunnel::Core::asked(const std::shared_ptr<Link>& link, const TunnelRequest& request) {
  link->host = request.host;
  link->port = request.port;
  link->policy = currentPolicy();
  const std::string key = connectionHostKey(request.host);
  link->pinned = link->policy && !link->policy->pinnedHost.empty() && key == link->policy->pinnedHost;
  if (link->pinned && !link->policy->certificate) {
    close(link->id);
    return;
  }
  const auto& endpoints = link->policy ? link->policy->serviceEndpoints : std::vector<std::pair<std::string, int>>{};
  const bool serviceOrigin = std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& endpoint) {
    return endpoint.first == key && endpoint.second == request.port;
  });
  link->service = serviceOrigin;
  if (!admission->ask(link->id, key, serviceOrigin)) {
    link->phase = Link::Phase::ending;
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(link->client)), kOverBudget,
                                    strlen(kOverBudget), G_PRIORITY_DEFAULT, link->cancellable, onRefusalWritten,
                                    hold(link));
    return;
  }
  link->phase = Link::Phase::waiting;
  endAfter(link, limits.setupSeconds, Link::Phase::waiting);
  admit();
}

void PinnedTunnel::Core::admit() {
  for (const auto id : admission->turns()) {
    const auto found = links.find(id);
    if (found != links.end()) startSetup(found->second);
  }
}

void PinnedTunnel::Core::setUpEnded(std::uint64_t id) {
  admission->setUpEnded(id);
  // Not from inside the callback that ended it.
  queue->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->admit();
  });
}

void PinnedTunnel::Core::startSetup(const std::shared_ptr<Link>& link) {
  link->phase = Link::Phase::settingUp;
  UpstreamTarget target;
  // The pinned host as the service names it: its chain is judged for that name.
  target.host = link->pinned ? link->policy->pinnedHost : link->host;
  target.port = link->port;
  target.pinned = link->pinned ? link->policy->database : nullptr;
  target.seconds = limits.setupSeconds;
  {
    std::lock_guard lock(mutex);
    if (onward) target.onward = G_PROXY_RESOLVER(g_object_ref(onward));
  }
  connectUpstream(target, link->cancellable,
                  [weak = std::weak_ptr<Link>(link)](GIOStream* server, UpstreamFailure failure, const std::string& why) {
                    onFarConnected(weak, server, failure, why);
                  });
  if (target.onward) g_object_unref(target.onward);
  // WebKit's handshake with the tunnel goes on while the server's is made,
  // rather than after it: WebKit makes a new TLS connection in some
  // milliseconds, which would add to the server's. What WebKit sends meanwhile
  // waits in the tunnel until the server's chain passed the pin test.
  if (link->pinned) answerEstablished(link);
  endAfter(link, limits.setupSeconds, Link::Phase::settingUp);
}

namespace {

void onFarConnected(const std::weak_ptr<Link>& weak, GIOStream* server, UpstreamFailure failure,
                    const std::string& why) {
  auto link = weak.lock();
  if (!link) {
    if (server) g_object_unref(server);
    return;
  }
  auto core = link->core.lock();
  if (core) core->setUpEnded(link->id);
  if (!server) {
    if (core && failure == UpstreamFailure::pinRefused) {
      core->refused(link, why);
    } else {
      endLink(link);
    }
    return;
  }
  link->far = server;
  if (link->pinned) {
    relayWhenBothReady(link);
    return;
  }
  answerEstablished(link);
}

void answerEstablished(const std::shared_ptr<Link>& link) {
  link->answered = true;
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(link->client)), kEstablished,
                                  strlen(kEstablished), G_PRIORITY_DEFAULT, link->cancellable, onEstablishedWritten,
                                  hold(link));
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
  // WebKit's TLS ends here, with the certificate its session accepts for
  // this host alone. No database: the tunnel asks no certificate of
  // WebKit, and a connection made without one would read the system's
  // whole store of anchors first.
  GError* error = nullptr;
  auto* tls = static_cast<GIOStream*>(g_initable_new(
      g_tls_backend_get_server_connection_type(g_tls_backend_get_default()), nullptr, &error, "base-io-stream",
      link->client, "certificate", link->policy->certificate, "database", nullptr, nullptr));
  if (!tls) {
    if (error) g_error_free(error);
    endLink(link);
    return;
  }
  g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(tls), kTunnelProtocols);
  link->near = tls;
  g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, link->cancellable, onNearHandshake,
                                   hold(link));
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
  link->nearReady = true;
  relayWhenBothReady(link);
}

// A pinned link relays once both its handshakes are done, WebKit's with the
// tunnel and the tunnel's with a server whose chain passed the pin test.
void relayWhenBothReady(const std::shared_ptr<Link>& link) {
  if (link->nearReady && link->far && link->phase == Link::Phase::settingUp) relay(link);
}

void relay(const std::shared_ptr<Link>& link) {
  link->phase = Link::Phase::relaying;
  std::weak_ptr<Link> weak = link;
  relayBoth(
      link->near, link->far, link->cancellable,
      [weak](std::size_t bytes) {
        if (auto link = weak.lock()) link->farBytes += bytes;
      },
      [weak] {
        if (auto link = weak.lock()) endLink(link);
      });
  // A server of another host that takes a connection and never says a
  // word (a port that speaks no TLS), or says a byte now and then, would
  // hold its place in WebKit's pool for good. A pinned server spoke in its
  // handshake, and the service's own are the service's.
  if (auto core = link->core.lock(); core && !link->pinned && !link->service) {
    endUnlessItKeepsSpeaking(link, core->limits.setupSeconds);
  }
}

// The least a relay of another host must bring from its server in each
// window of `Limits::steadySeconds` (and in its first `setupSeconds`) to
// keep its place: a real server's first flight (its certificate chain) is
// far more, and a server that drips a byte now and then to hold WebKit's
// place for good is ended.
constexpr std::size_t kLeastBytesAWindow = 256;

// Ends `link` after `seconds` unless its server brought `kLeastBytesAWindow`
// meanwhile; then looks again a window later.
void endUnlessItKeepsSpeaking(const std::shared_ptr<Link>& link, double seconds) {
  auto core = link->core.lock();
  if (!core) return;
  core->queue->postAfter(seconds, [weak = std::weak_ptr<Link>(link)] {
    auto link = weak.lock();
    auto core = link ? link->core.lock() : nullptr;
    if (!link || !core || link->phase != Link::Phase::relaying) return;
    if (link->farBytes - link->farBytesLooked < kLeastBytesAWindow) {
      endLink(link);
      return;
    }
    link->farBytesLooked = link->farBytes;
    endUnlessItKeepsSpeaking(link, core->limits.steadySeconds);
  });
}

}  // namespace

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

void PinnedTunnel::Core::close(std::uint64_t id) {
  auto found = links.find(id);
  if (found == links.end()) return;
  auto link = found->second;
  links.erase(found);
  admission->leave(id);
  const bool answeredButNotRelayed = link->pinned && link->answered && link->phase != Link::Phase::relaying;
  link->phase = Link::Phase::ending;
  g_cancellable_cancel(link->cancellable);
  if (link->far) closeSoon(link->far);
  if (answeredButNotRelayed) {
    // WebKit may have had the tunnel's answer, and be in its handshake or
    // past it, before the server's failed: it must read the failure as the
    // server's, not as a network that went away (refused_client.h).
    endRefusedClient(link->client, link->near);
  } else {
    if (link->near) closeSoon(link->near);
    g_io_stream_close(G_IO_STREAM(link->client), nullptr, nullptr);
  }
  admit();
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
  closeRefusedClients();
}

PinnedTunnel::Core::~Core() {
  for (auto& [host, certificate] : certificates) g_object_unref(certificate);
  if (onward) g_object_unref(onward);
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
    thread_->call([&] { inFlight = tTunnelInFlight; });
    if (inFlight == 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_.reset();
}

std::unique_ptr<PinnedTunnel> PinnedTunnel::start(std::string& error, Limits limits) {
  auto core = std::make_shared<Core>();
  core->limits = limits;
  core->admission.emplace(limits.budgets);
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
  state->pinnedHost = connectionHostKey(policy.pinnedHost);
  for (auto& [host, port] : policy.serviceEndpoints) state->serviceEndpoints.emplace_back(connectionHostKey(host), port);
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

void PinnedTunnel::endConnectionsTo(const std::string& host, int port) {
  thread_->queue().post([weak = std::weak_ptr<Core>(core_), key = connectionHostKey(host), port] {
    auto core = weak.lock();
    if (!core) return;
    std::vector<std::uint64_t> ending;
    for (const auto& [id, link] : core->links) {
      const bool unrelayed = link->phase == Link::Phase::waiting || link->phase == Link::Phase::settingUp;
      if (unrelayed && !link->service && link->port == port && connectionHostKey(link->host) == key) {
        ending.push_back(id);
      }
    }
    for (const auto id : ending) core->close(id);
  });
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
      if (link->phase == Link::Phase::head) ++counts.heads;
      if (link->phase == Link::Phase::waiting) ++counts.waiting;
      if (link->phase == Link::Phase::settingUp) ++counts.settingUp;
      if (link->phase == Link::Phase::relaying) ++counts.relaying;
    }
  });
  return counts;
}

}  // namespace orvik
