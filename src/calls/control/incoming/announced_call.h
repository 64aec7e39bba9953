// What an incoming call announced to this device comes to, whoever announced
// it: the page ("showIncomingCallPanel") or a clicked call notification. Both
// go by this one rule so that a late second announcement of the call that
// rings here never answers its own caller busy.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <functional>

namespace orvik {

enum class AnnouncedCallStep {
  // Decoy or wipe-out mode: no panel, no reply.
  ignore,
  // Another caller while this device is in a call.
  answerBusy,
  // The call ringing here, announced once more: its panel again.
  showAgain,
  // The call this device is already in (placing, connecting, connected),
  // announced late: it goes on, with no panel and no busy to its own peer.
  keepCall,
  // No call here: the signalling is prepared and the panel rings.
  ring,
};

// What the rule asks, in this order; each is asked only when the answers
// before it leave the step open.
struct AnnouncedCallFacts {
  std::function<bool()> maskedOrWiped;
  std::function<bool()> inCall;
  // Whether the announcement names the call this device rings or is in.
  std::function<bool()> namesCallHere;
  // Whether that call still rings here.
  std::function<bool()> ringsHere;
};

[[nodiscard]] AnnouncedCallStep announcedCallStep(const AnnouncedCallFacts& facts);

}  // namespace orvik
