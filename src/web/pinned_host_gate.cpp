#include "web/pinned_host_gate.h"

#include <gio/gio.h>

#include "core/native_logger.h"
#include "core/service_config.h"
#include "core/web_address.h"
#include "platform/dispatch/task_queue.h"
#include "platform/startup_timeline.h"
#include "platform/tls_anchor_database.h"
#include "web/certificate_pinning.h"

namespace orvik {
namespace {

// A handshake that gets no answer is a failed one: well within the loading
// time-out, so the load ends as refused rather than timed out.
constexpr unsigned kHandshakeTimeoutSeconds = 10;
constexpr std::size_t kLongestChain = 16;
// A handshake counts for a document whose response comes within this long
// of its start (a load's response comes well within the loading time-out);
// an older one was made for a load that never got this far.
constexpr double kHandshakeFreshSeconds = 15.0;
// Handshakes begun for loads that no response has taken yet, per host and port.
constexpr std::size_t kMostUntakenHandshakes = 8;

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
                                                     std::shared_ptr<CertificateTrust> trust,
                                                     WorkerDataClearing clearing) {
  return make(service, realHandshake(service, std::move(trust)), std::move(clearing));
}

std::shared_ptr<PinnedHostGate> PinnedHostGate::make(const ServiceConfig& service, Handshake handshake,
                                                     WorkerDataClearing clearing, platform::Clock& clock) {
  return std::shared_ptr<PinnedHostGate>(
      new PinnedHostGate(service, std::move(handshake), std::move(clearing), clock));
}

PinnedHostGate::PinnedHostGate(const ServiceConfig& service, Handshake handshake, WorkerDataClearing clearing,
                               platform::Clock& clock)
    : pinnedHost_(service.pinnedWebHost),
      handshake_(std::move(handshake)),
      clearing_(std::move(clearing)),
      clock_(clock) {}

PinnedHostGate::~PinnedHostGate() {
  // Every held document is refused: nothing unverified is let through on the way out.
  auto handshakes = std::move(handshakes_);
  handshakes_.clear();
  for (auto& [id, handshake] : handshakes) {
    if (handshake.taker) handshake.taker(false);
  }
}

PinnedHostGate::Guard PinnedHostGate::guardOf(const std::string& uri, Endpoint& endpoint) const {
  // The same reading of the address as the trust test and the commit-time
  // test: an address it cannot read may reach the pinned host, and is held.
  const auto scope = pinScopeOf(uri, pinnedHost_);
  if (scope == PinScope::none) return Guard::none;
  if (scope == PinScope::unread) return Guard::unread;
  endpoint.host = pinnedHost_;
  endpoint.port = parseWebAddress(uri)->effectivePort();
  return Guard::endpoint;
}

bool PinnedHostGate::mustWait(const std::string& uri) const {
  Endpoint endpoint;
  return guardOf(uri, endpoint) != Guard::none;
}

void PinnedHostGate::loadStarted(const std::string& uri) {
  Endpoint endpoint;
  if (guardOf(uri, endpoint) != Guard::endpoint) return;
  dropStale();
  const std::string key = endpoint.key();
  std::size_t untaken = 0;
  for (const auto& [id, handshake] : handshakes_) {
    if (handshake.taken || handshake.endpoint.key() != key) continue;
    // Still waiting for its document: the same load told twice (at its
    // navigation action and as it starts), or another load of the address
    // whose response will take one of the two.
    if (handshake.uri == uri && isFresh(handshake)) return;
    ++untaken;
  }
  // Loads that never reach a response (replaced, cancelled) leave theirs
  // behind; past a few, a response shakes hands when it comes.
  if (untaken >= kMostUntakenHandshakes) return;
  begin(endpoint, uri);
}

void PinnedHostGate::whenPinned(const std::string& uri, std::function<void(bool pinned)> done) {
  Endpoint endpoint;
  const Guard guard = guardOf(uri, endpoint);
  if (guard == Guard::none) {
    done(true);
    return;
  }
  if (guard == Guard::unread) {
    nativeLog("[WebView] ❌ a document at an address that cannot be read was refused: it may be the pinned host's");
    platform::mainQueue().post([done = std::move(done)] { done(false); });
    return;
  }
  dropStale();
  const std::string key = endpoint.key();
  const auto fresh = [&](const Handshaking& handshake) {
    return !handshake.taken && handshake.endpoint.key() == key && isFresh(handshake);
  };
  std::uint64_t chosen = 0;
  for (const auto& [id, handshake] : handshakes_) {
    if (!fresh(handshake)) continue;
    if (handshake.uri == uri) {
      chosen = id;
      break;
    }
    if (!chosen) chosen = id;
  }
  if (!chosen) chosen = begin(endpoint, uri);
  auto& taken = handshakes_.at(chosen);
  taken.taken = true;
  taken.taker = std::move(done);
  // A handshake that has answered already answers this document from the
  // main loop, not inside WebKit's decision signal.
  if (taken.outcome != Outcome::running) {
    platform::mainQueue().post([weak = weak_from_this(), chosen] {
      if (auto self = weak.lock()) self->answerIfDue(chosen);
    });
  }
}

bool PinnedHostGate::isFresh(const Handshaking& handshake) const {
  return clock_.secondsSince(handshake.startedAt) <= kHandshakeFreshSeconds;
}

void PinnedHostGate::pinRefused(const std::string& uri) {
  Endpoint endpoint;
  if (guardOf(uri, endpoint) != Guard::none) startClearing(WorkerDataScope::workersAndHttpCache);
}

void PinnedHostGate::clearStoredData(std::function<void()> done) {
  platform::startupMark("stored service workers: clearing");
  afterClearing_.push_back([done = std::move(done)] {
    platform::startupMark("stored service workers cleared");
    done();
  });
  startClearing(WorkerDataScope::workers);
}

std::uint64_t PinnedHostGate::begin(const Endpoint& endpoint, const std::string& uri) {
  const std::uint64_t id = nextId_++;
  Handshaking& made = handshakes_[id];
  made.endpoint = endpoint;
  made.uri = uri;
  made.startedAt = clock_.monotonicNow();
  ++handshakesStarted_;
  handshake_(endpoint.host, endpoint.port, [weak = weak_from_this(), id](HandshakeResult result) {
    if (auto self = weak.lock()) self->finished(id, result);
  });
  return id;
}

void PinnedHostGate::finished(std::uint64_t id, const HandshakeResult& result) {
  auto found = handshakes_.find(id);
  if (found == handshakes_.end()) return;
  found->second.outcome = result.pinned ? Outcome::pinned : Outcome::refused;
  if (!result.pinned) {
    const Endpoint& endpoint = found->second.endpoint;
    nativeLog("[WebView] ❌ " + endpoint.host + ":" + std::to_string(endpoint.port) +
              " showed no pinned certificate chain: " + result.error);
    // Whatever this network served the pages meanwhile goes before anything
    // else of the host loads.
    startClearing(WorkerDataScope::workersAndHttpCache);
  }
  answerIfDue(id);
}

void PinnedHostGate::answerIfDue(std::uint64_t id) {
  auto found = handshakes_.find(id);
  if (found == handshakes_.end() || !found->second.taken) return;
  const Outcome outcome = found->second.outcome;
  if (outcome == Outcome::running || (outcome == Outcome::pinned && clearingRuns_)) return;
  auto taker = std::move(found->second.taker);
  handshakes_.erase(found);
  taker(outcome == Outcome::pinned);
}

void PinnedHostGate::answerDue() {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, handshake] : handshakes_) {
    if (handshake.taken && handshake.outcome != Outcome::running) ids.push_back(id);
  }
  // An answer may start a clearing, which holds the rest again.
  for (const auto id : ids) answerIfDue(id);
}

void PinnedHostGate::dropStale() {
  std::erase_if(handshakes_, [this](const auto& entry) {
    const Handshaking& handshake = entry.second;
    // A running one stays: its failure still says what the network shows.
    return !handshake.taken && handshake.outcome != Outcome::running && !isFresh(handshake);
  });
}

void PinnedHostGate::startClearing(WorkerDataScope scope) {
  if (!clearing_) {
    clearingDone(std::nullopt);
    return;
  }
  if (clearingRuns_) {
    // What was stored while it ran may have missed it: once more after it.
    if (!clearAgain_ || scope == WorkerDataScope::workersAndHttpCache) againScope_ = scope;
    clearAgain_ = true;
    return;
  }
  clearingRuns_ = true;
  clearing_(scope, [weak = weak_from_this()](std::optional<std::string> error) {
    if (auto self = weak.lock()) self->clearingDone(std::move(error));
  });
}

void PinnedHostGate::clearingDone(std::optional<std::string> error) {
  clearingRuns_ = false;
  if (error) {
    // Not clearing would hold every page of the service for good; the
    // stored workers were asked to go, and the next failure or start asks again.
    nativeLog("[WebView] ⚠️ stored service workers and cache storage were not cleared: " + *error);
  }
  if (clearAgain_) {
    clearAgain_ = false;
    startClearing(againScope_);
    return;
  }
  auto waiters = std::move(afterClearing_);
  afterClearing_.clear();
  for (auto& waiter : waiters) waiter();
  answerDue();
}

}  // namespace orvik
