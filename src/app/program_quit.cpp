/*
 * Ends the program once, however many requests arrive: at once without an active call, otherwise
 * by a timed work item queued after the hang-up.
 */
#include "app/program_quit.h"

#include "calls/control/call_control.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

ProgramQuit::ProgramQuit(Collaborators collaborators) : c_(std::move(collaborators)) {}

ProgramQuit::~ProgramQuit() {
  // The work item captures this object, so it must not run after it is gone.
  if (delayedQuit_) delayedQuit_->cancel();
}

void ProgramQuit::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

void ProgramQuit::request(const std::string& way) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (quitting_) return;
  quitting_ = true;
  log("[Quit] quit requested (" + way + ")");
  CallControl* calls = c_.calls ? c_.calls() : nullptr;
  if (!calls || !calls->isCallActive()) {
    c_.quit();
    return;
  }
  log("[AppDelegate] terminate requested during active call — hanging up before quit");
  calls->hangUpCurrentCall();
  // The end frames go out meanwhile.
  c_.hold();
  // The hold taken above is given back just before the main loop ends, pairing each hold with one
  // release.
  delayedQuit_ = std::make_shared<platform::WorkItem>([this] {
    c_.release();
    c_.quit();
  });
  c_.queue.postAfter(kQuitDelayAfterHangUp, delayedQuit_);
}

}  // namespace orvik
