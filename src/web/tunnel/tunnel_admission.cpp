/*
 * Follows each connection from awaited head to held place to finished set-up, with running totals
 * kept beside the map of entries so that a budget check compares numbers instead of scanning. A
 * connection is counted either as a head or as held for its class, and whatever changes its state
 * moves the totals in the same call. The queues of ids are tidied lazily: an id may outlast its
 * entry there, so the entry's state decides whether it still matters.
 */
#include "web/tunnel/tunnel_admission.h"

namespace orvik {

// With a budget of 3 and heads 1, 2 and 3, arrive(4) returns 1. That entry is already removed
// here, so a later leave(1) from the caller finds nothing and changes no total.
std::optional<TunnelAdmission::Id> TunnelAdmission::arrive(Id id) {
  std::optional<Id> oldest;
  if (heads_ >= budgets_.heads) {
    while (!headOrder_.empty()) {
      const Id first = headOrder_.front();
      headOrder_.pop_front();
      const auto found = entries_.find(first);
      if (found != entries_.end() && found->second.state == State::head) {
        oldest = first;
        leave(first);
        break;
      }
    }
  }
  // The id must be a new one: overwriting a live entry would strand what it had counted.
  entries_[id] = Entry{};
  headOrder_.push_back(id);
  ++heads_;
  // Ids that showed the secret or left are dropped from the front as they are met.
  while (!headOrder_.empty()) {
    const auto front = entries_.find(headOrder_.front());
    if (front != entries_.end() && front->second.state == State::head) break;
    headOrder_.pop_front();
  }
  return oldest;
}

bool TunnelAdmission::ask(Id id, const std::string& host, bool service) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.state != State::head) return false;
  const std::size_t held = held_[0] + held_[1];
  bool room = held < budgets_.connections;
  if (!service) {
    const auto perHost = otherHeldPerHost_.find(host);
    room = room && held_[0] < budgets_.otherConnections &&
           (perHost == otherHeldPerHost_.end() || perHost->second < budgets_.otherPerHost);
  }
  if (!room) return false;
  // Totals move only once every limit has passed, so a refused connection stays a head until it
  // leaves.
  --heads_;
  found->second = Entry{State::waiting, host, service};
  ++held_[service];
  if (!service) countHost(otherHeldPerHost_, host, +1);
  waiting_[service].push_back(id);
  return true;
}

std::vector<TunnelAdmission::Id> TunnelAdmission::turns() {
  std::vector<Id> started;
  for (const bool service : {true, false}) {
    auto& queue = waiting_[service];
    // Only the service's queue stops at a budget; the other one is emptied on every call.
    for (auto it = queue.begin(); it != queue.end() && (!service || pendingService_ < budgets_.servicePending);) {
      const auto found = entries_.find(*it);
      if (found != entries_.end() && found->second.state == State::waiting) {
        found->second.state = State::settingUp;
        if (service) ++pendingService_;
        started.push_back(*it);
      }
      // Ids that left while waiting are dropped here without using up a set-up place.
      it = queue.erase(it);
    }
  }
  return started;
}

void TunnelAdmission::setUpEnded(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.state != State::settingUp) return;
  Entry& entry = found->second;
  entry.state = State::setUp;
  if (entry.service) --pendingService_;
}

void TunnelAdmission::leave(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // Gives back the pending place if a set-up was still running; the entry then counts as held
  // below.
  setUpEnded(id);
  const Entry& entry = found->second;
  if (entry.state == State::head) {
    --heads_;
  } else {
    --held_[entry.service];
    if (!entry.service) countHost(otherHeldPerHost_, entry.host, -1);
  }
  // A waiting one stays in its queue until turns() meets it gone.
  entries_.erase(found);
}

TunnelAdmission::Counts TunnelAdmission::counts() const {
  Counts counts;
  for (const auto& [id, entry] : entries_) {
    switch (entry.state) {
      // Skips the class totals, which cover held connections only.
      case State::head: ++counts.heads; continue;
      case State::waiting: ++counts.waiting; break;
      case State::settingUp: ++counts.settingUp; break;
      case State::setUp: ++counts.setUp; break;
    }
    ++(entry.service ? counts.service : counts.other);
  }
  return counts;
}

void TunnelAdmission::countHost(std::map<std::string, std::size_t>& perHost, const std::string& host, int step) {
  if (step > 0) {
    ++perHost[host];
    return;
  }
  const auto found = perHost.find(host);
  // Hosts at zero are erased, so the map does not grow with every host ever asked for.
  if (found != perHost.end() && --found->second == 0) perHost.erase(found);
}

}  // namespace orvik
