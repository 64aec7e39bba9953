/*
 * Maps each kind of call state to a fixed lower-case word for log lines, looking at the kind
 * alone.
 */
#include "calls/control/shared/native_call_state.h"

namespace orvik {

std::string callStateName(const CallState& state) {
  switch (state.kind()) {
    case CallState::Kind::idle: return "idle";
    case CallState::Kind::ringing: return "ringing";
    case CallState::Kind::calling: return "calling";
    case CallState::Kind::connecting: return "connecting";
    case CallState::Kind::connected: return "connected";
    case CallState::Kind::ended: return "ended";
    case CallState::Kind::rejected: return "rejected";
    case CallState::Kind::missed: return "missed";
    case CallState::Kind::busy: return "busy";
    case CallState::Kind::failed: return "failed";
  }
  // Reached only by a kind with no case above; the string result needs some value there.
  return "?";
}

}  // namespace orvik
