/*
 * Settles an announced call by early returns whose order matters: a masked device that is also in
 * a call must yield ignore, not answerBusy.
 */
#include "calls/control/incoming/announced_call.h"

namespace orvik {

AnnouncedCallStep announcedCallStep(const AnnouncedCallFacts& facts) {
  if (facts.maskedOrWiped()) return AnnouncedCallStep::ignore;
  if (!facts.inCall()) return AnnouncedCallStep::ring;
  if (!facts.namesCallHere()) return AnnouncedCallStep::answerBusy;
  return facts.ringsHere() ? AnnouncedCallStep::showAgain : AnnouncedCallStep::keepCall;
}

}  // namespace orvik
