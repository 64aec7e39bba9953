// No document of the pinned web host runs in a view of the program unless a
// TLS handshake of the program's own, made for that document's load, showed
// a pinned chain. WebKitGTK tells the program a main resource's certificate
// only once its document has committed (a frame's never), and by then the
// web process has begun running the document (its inline scripts, with the
// page globals and the device identifier). So the program makes its own
// handshake with the host and port of each such load as it starts, trusting
// the chain only when it verifies against the trust anchors for the host and
// a key of it is pinned, and the views hold the document at its response
// until that handshake succeeded, refusing it otherwise. No pass is kept:
// a network that turns on the view later (a proxy with its own authority, a
// wrongly issued certificate) meets the next document's handshake. The pin
// test at commit stays as a second wall for the main and call pages (a
// network that shows our handshake the real server and the web view another
// can only be caught there).
//
// What such a network could leave behind to run later without a load of
// its own, service workers and the cache storage they serve from, is cleared
// before the first load (clearStoredData, unless the session removed them
// from disk as it was made) and whenever a pin check fails; no document of
// the host gets past its response while a clearing runs.
//
//   auto gate = PinnedHostGate::make(service, trust, webKitWorkerDataClearing(session));  // one per main view
//   gate->clearStoredData([] { loadFirstPage(); });  // at start
//   gate->loadStarted(uri);  // at the navigation action: the handshake overlaps the load
//   if (gate->mustWait(uri)) gate->whenPinned(uri, [decision](bool pinned) { pinned ? use : ignore; });
//
// Handshakes and what they showed are keyed on host and port, as origins
// are. A response takes the oldest unanswered-for handshake of its host and
// port started in the last few seconds (one of its own address first), or
// starts one; each handshake answers one document. Addresses that are not
// https on the pinned host never wait; one that parseWebAddress cannot read
// is refused at its response, as a refused handshake's document is.
//
// Owner: WebViewHost (shared with CallWindowWebViews). THREAD-SAFETY: main
// thread only; handshakes and clearings run in GIO and WebKit and answer on
// the main context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/clock.h"
#include "web/worker_data_clearing.h"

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
  // chain refused) against the service's pins. Without `clearing` nothing
  // is cleared.
  static std::shared_ptr<PinnedHostGate> make(const ServiceConfig& service, std::shared_ptr<CertificateTrust> trust,
                                              WorkerDataClearing clearing = {});
  // Tests: handshakes as `handshake` makes them, time from `clock`.
  static std::shared_ptr<PinnedHostGate> make(const ServiceConfig& service, Handshake handshake,
                                              WorkerDataClearing clearing = {},
                                              platform::Clock& clock = platform::systemClock());
  ~PinnedHostGate();
  PinnedHostGate(const PinnedHostGate&) = delete;
  PinnedHostGate& operator=(const PinnedHostGate&) = delete;

  // Whether a document at `uri` is one of the pinned host's (https on it):
  // such a document waits at its response for a handshake of its own.
  bool mustWait(const std::string& uri) const;
  // A load of `uri` starts: a handshake with its host on its port begins,
  // unless one begun for the same address lately still waits for its
  // document. Anything unguarded is left alone.
  void loadStarted(const std::string& uri);
  // The response of a document at `uri`: takes the handshake made for its
  // load, or starts one, and answers `done(true)` once that showed a pinned
  // chain and no clearing runs; `done(false)` once it showed none; never
  // inside the call. Answers at once, true, when `uri` is not guarded.
  // Waiters still pending when the gate goes are answered false.
  void whenPinned(const std::string& uri, std::function<void(bool pinned)> done);
  // A wall elsewhere (the commit-time test) refused a document of `uri`:
  // what it could have stored is cleared before the host's next document.
  void pinRefused(const std::string& uri);
  // Clears stored workers and the cache storage, then runs `done` (also
  // when the clearing failed, which is logged); documents of the host wait
  // meanwhile.
  void clearStoredData(std::function<void()> done);

  // How many handshakes were started so far.
  int handshakesStarted() const { return handshakesStarted_; }

 private:
  struct Endpoint {
    std::string host;
    int port = 0;
    std::string key() const { return host + ":" + std::to_string(port); }
  };
  enum class Outcome { running, pinned, refused };
  // One handshake, made for one document.
  struct Handshaking {
    Endpoint endpoint;
    std::string uri;
    platform::Clock::MonotonicTime startedAt;
    Outcome outcome = Outcome::running;
    // The document that took it (its response is waiting), if any.
    std::function<void(bool)> taker;
    bool taken = false;
  };

  // What a document at an address waits for: nothing, a handshake with
  // `endpoint`, or (an address nobody can say the host of) its refusal.
  enum class Guard { none, endpoint, unread };

  PinnedHostGate(const ServiceConfig& service, Handshake handshake, WorkerDataClearing clearing,
                 platform::Clock& clock);
  Guard guardOf(const std::string& uri, Endpoint& endpoint) const;
  std::uint64_t begin(const Endpoint& endpoint, const std::string& uri);
  void finished(std::uint64_t id, const HandshakeResult& result);
  // Answers the taker of `id` once both its handshake and any clearing allow.
  void answerIfDue(std::uint64_t id);
  void answerDue();
  bool isFresh(const Handshaking& handshake) const;
  void dropStale();
  void startClearing(WorkerDataScope scope);
  void clearingDone(std::optional<std::string> error);

  std::string pinnedHost_;
  Handshake handshake_;
  WorkerDataClearing clearing_;
  platform::Clock& clock_;
  std::map<std::uint64_t, Handshaking> handshakes_;
  std::uint64_t nextId_ = 1;
  int handshakesStarted_ = 0;
  // A clearing runs; another was asked for while it ran (with this scope).
  bool clearingRuns_ = false;
  bool clearAgain_ = false;
  WorkerDataScope againScope_ = WorkerDataScope::workers;
  std::vector<std::function<void()>> afterClearing_;
};

}  // namespace orvik
