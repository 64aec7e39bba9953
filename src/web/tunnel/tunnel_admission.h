// Which of the pinned tunnel's connections may hold a place, and which are
// set up next: plain counts against budgets, so that no class of client can
// take what another one needs.
//
//  - A connection that has not shown the tunnel's secret yet (its head is
//    still awaited, or a 407 is on its way) is one of at most `heads`; a
//    newcomer beyond them ends the oldest of them. A client of ours sends
//    its head within a millisecond of connecting, so whoever holds
//    connections open without one (another program, another user) only
//    ever ends its own, however fast it opens them.
//  - A connection that showed it counts among `connections`, of which
//    destinations other than the service's origins may take
//    `otherConnections` in all and `otherPerHost` for any one host: the
//    rest is the service's, whatever a foreign frame opens. At a limit the
//    newcomer of the class over its budget is refused, never the service's
//    while its share is not used up by its own.
//  - The budgets sit inside WebKit's own pool of connections (below): a
//    load waits for a place there before it ever reaches the tunnel, so the
//    other hosts' share must leave the service room in WebKit's pool too.
//    Another host's connection is therefore never held waiting: within its
//    share it is set up at once, past it refused at once, and a refused
//    load gives WebKit's place back.
//  - The service's own connections being set up at once (the server's
//    connection and handshake) have a pending budget; more wait their turn.
//
//   TunnelAdmission admission({});
//   if (auto oldest = admission.arrive(id)) close(*oldest);
//   if (!admission.ask(id, connectionHostKey(host), isServiceOrigin)) close(id);
//   for (auto next : admission.turns()) setUp(next);  // ... setUpEnded(next); leave(next);
//
// THREAD-SAFETY: one thread (the tunnel's); plain values, no I/O, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik {

// WebKit's pool of connections (the network process's libsoup session), in
// all and for one host, whatever the page asks for; measured from a page in
// the real view (web_view_host_foreign_loads_test.cpp).
inline constexpr std::size_t kWebKitPoolConnections = 256;
inline constexpr std::size_t kWebKitPoolPerHost = 6;

class TunnelAdmission {
 public:
  struct Budgets {
    // Connections that have not shown the secret, at once.
    std::size_t heads = 32;
    // Connections that have, in every state: waiting, being set up, relaying.
    std::size_t connections = 256;
    // Of those, for destinations other than the service's origins, and for
    // any one such host: well below WebKit's pool, so that 160 of its 256
    // places stay the service's whatever a foreign frame loads.
    std::size_t otherConnections = 96;
    std::size_t otherPerHost = 16;
    // Being set up at once for the service's origins.
    std::size_t servicePending = 16;
  };
  using Id = std::uint64_t;

  struct Counts {
    std::size_t heads = 0;
    std::size_t waiting = 0;
    std::size_t settingUp = 0;
    // Set up: relaying, or on their way to it.
    std::size_t setUp = 0;
    std::size_t service = 0;  // of waiting, settingUp and setUp
    std::size_t other = 0;
  };

  explicit TunnelAdmission(Budgets budgets) : budgets_(budgets) {}

  // A client connected, and its head is awaited. The connection to end to
  // make room for it, if any: the oldest one still without the secret.
  [[nodiscard]] std::optional<Id> arrive(Id id);
  // `id` showed the secret and asks for `host` (a connection host key),
  // one of the service's origins or not. False: its class is over its
  // budget, and it is to be closed; otherwise it waits for turns().
  [[nodiscard]] bool ask(Id id, const std::string& host, bool service);
  // The connections whose turn to be set up has come, in the order they
  // asked (the service's first; another host's turn comes at once); each is
  // counted as being set up from now on.
  std::vector<Id> turns();
  // The set-up of `id` is over, whichever way: its set-up place is free.
  void setUpEnded(Id id);
  // `id` is gone, in whatever state.
  void leave(Id id);

  Counts counts() const;
  const Budgets& budgets() const { return budgets_; }

 private:
  enum class State { head, waiting, settingUp, setUp };
  struct Entry {
    State state = State::head;
    std::string host;
    bool service = false;
  };

  void countHost(std::map<std::string, std::size_t>& perHost, const std::string& host, int step);

  Budgets budgets_;
  std::map<Id, Entry> entries_;
  // Heads in the order they came; ids that left are skipped when met.
  std::deque<Id> headOrder_;
  std::size_t heads_ = 0;
  std::deque<Id> waiting_[2];  // [service]
  std::size_t held_[2] = {0, 0};
  std::size_t pendingService_ = 0;
  std::map<std::string, std::size_t> otherHeldPerHost_;
};

}  // namespace orvik
