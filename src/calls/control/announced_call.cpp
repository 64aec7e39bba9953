/*
 * Picks the step for an announced call; masked or wiped comes first, ringing matters only in a
 * call.
 */
#include "calls/control/announced_call.h"

namespace orvik {

AnnouncedCallStep announcedCallStep(const AnnouncedCallFacts& facts) {
  if (facts.maskedOrWiped()) return AnnouncedCallStep::ignore;
  if (!facts.inCall()) return AnnouncedCallStep::ring;
  return facts.isCallRingingHere() ? AnnouncedCallStep::showAgain : AnnouncedCallStep::answerBusy;
}

}  // namespace orvik
