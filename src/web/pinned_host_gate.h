// No document of the pinned web host runs in a view of the program until that
// host has shown a pinned chain in this run. WebKitGTK tells the program a
// main resource's certificate only once its document has committed, and by
// then the web process has begun running the document (its inline scripts,
// with the page globals and the device identifier). So the program makes its
// own TLS handshake with the host when a load of it starts, trusting the
// chain only when it verifies against the trust anchors for the host and a
// key of it is pinned, and the views hold each of the host's documents at
// its response until that handshake succeeded, refusing it otherwise. The
// pin test at commit stays as a second wall (a network that shows our
// handshake the real server and the web view another can only be caught
// there).
//
//   auto gate = PinnedHostGate::make(service, trust);      // one per main view, shared with its call views
//   gate->loadStarted(uri);                               // at the navigation action: the handshake overlaps the load
//   if (gate->mustWait(uri)) gate->whenPinned(uri, [decision](bool pinned) { pinned ? use : ignore; });
//
// The handshake goes to the port of the load that starts it, and one runs
// per host at a time. A host that passed is remembered for the run, so later
// loads are not slowed (its other ports are other origins, which the bridge,
// the schemes and the identifier never trust); a failed handshake is not
// remembered (the host's next document shakes hands again), and forget()
// drops a pass when the commit-time wall refused one of the host's
// documents. Addresses that are not https on the pinned host never wait.
//
// Owner: WebViewHost (shared with CallWindowWebViews). THREAD-SAFETY: main
// thread only; handshakes run in GIO and answer on the main context.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvik {

class CertificateTrust;
struct ServiceConfig;

class PinnedHostGate : public std::enable_shared_from_this<PinnedHostGate> {
 public:
  // The outcome of one handshake: whether the chain was pinned; `error`
  // says why not, for the log.
  struct HandshakeResult {
    bool pinned = false;
    std::string error;
  };
  using HandshakeDone = std::function<void(HandshakeResult)>;
  // Makes one pinned handshake with `host` on `port` and answers once, on
  // the main queue (never inside the call).
  using Handshake = std::function<void(const std::string& host, int port, HandshakeDone done)>;

  // The real handshake: GIO TLS, the chain judged by `trust` (null: every
  // chain refused) against the service's pins.
  static std::shared_ptr<PinnedHostGate> make(const ServiceConfig& service, std::shared_ptr<CertificateTrust> trust);
  // Tests: handshakes as `handshake` makes them.
  static std::shared_ptr<PinnedHostGate> make(const ServiceConfig& service, Handshake handshake);
  ~PinnedHostGate();
  PinnedHostGate(const PinnedHostGate&) = delete;
  PinnedHostGate& operator=(const PinnedHostGate&) = delete;

  // Whether a document at `uri` is one of the pinned host's (https on it).
  bool guards(const std::string& uri) const;
  // Whether a document at `uri` must wait: guarded and its host has not
  // passed in this run.
  bool mustWait(const std::string& uri) const;
  // A load of `uri` starts: a handshake with its host (on its port) begins
  // unless the host passed or one is running. Anything unguarded is left alone.
  void loadStarted(const std::string& uri);
  // `done(true)` once the host of `uri` passed (at once when it already
  // has, or when `uri` is not guarded); `done(false)` when its handshake
  // failed. Starts the handshake when none runs. Waiters still pending when
  // the gate goes are answered false.
  void whenPinned(const std::string& uri, std::function<void(bool pinned)> done);
  // The commit-time wall refused a document of `uri`'s host: it must
  // shake hands again before its next document.
  void forget(const std::string& uri);

  // How many handshakes were started so far.
  int handshakesStarted() const { return handshakesStarted_; }

 private:
  struct Endpoint {
    std::string host;
    int port = 0;
    std::string key() const { return host; }
  };
  struct Pending {
    Endpoint endpoint;
    std::vector<std::function<void(bool)>> waiters;
  };

  PinnedHostGate(const ServiceConfig& service, Handshake handshake);
  bool endpointOf(const std::string& uri, Endpoint& endpoint) const;
  void begin(const Endpoint& endpoint);
  void finished(const std::string& key, const HandshakeResult& result);

  std::string pinnedHost_;
  Handshake handshake_;
  std::map<std::string, bool> passed_;
  std::map<std::string, Pending> running_;
  int handshakesStarted_ = 0;
};

}  // namespace orvik
