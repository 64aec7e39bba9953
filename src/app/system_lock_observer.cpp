/*
 * Turns session events into calls to the page and log lines. handle() maps an event to a reason
 * text and an effect: lock and sleep go straight to setSystemLocked(), while an unlock check is
 * posted to the queue and chooses between locked and unlocked when it runs. No lock state is kept
 * here, so a repeated event is told again. start(), handle() and setSystemLocked() must run on the
 * collaborators' queue.
 */
#include "app/system_lock_observer.h"

#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

using platform::SessionEvent;

enum class Effect { lock, sleep, unlockCheck };

struct EventMeaning {
  const char* reason;
  Effect effect;
};

EventMeaning meaningOf(SessionEvent event) {
  switch (event) {
    case SessionEvent::sessionResignedActive: return {"session resigned active", Effect::lock};
    case SessionEvent::sessionBecameActive: return {"session became active", Effect::unlockCheck};
    case SessionEvent::screenLocked: return {"screen locked", Effect::lock};
    case SessionEvent::screenUnlocked: return {"screen unlocked", Effect::unlockCheck};
    case SessionEvent::screensaverStarted: return {"screensaver started", Effect::lock};
    case SessionEvent::screensaverStopped: return {"screensaver stopped", Effect::unlockCheck};
    case SessionEvent::systemSleeping: return {"system sleeping", Effect::sleep};
    case SessionEvent::systemWoke: return {"system woke", Effect::unlockCheck};
  }
  return {"unknown session event", Effect::unlockCheck};
}

}  // namespace

SystemLockObserver::SystemLockObserver(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

void SystemLockObserver::start(std::unique_ptr<platform::SessionMonitor> monitor) {
  ORVIK_ASSERT_ON_QUEUE(collaborators_.queue);
  // The first monitor stays: a second one is dropped when this function returns, and a null one
  // leaves start() free to be called again.
  if (monitor_ || !monitor) return;
  monitor_ = std::move(monitor);
  // The callback holds a bare this, so the monitor must make no calls once it has been destroyed
  // along with the observer.
  monitor_->start([this](SessionEvent event) { handle(event); });
}

void SystemLockObserver::handle(SessionEvent event) {
  ORVIK_ASSERT_ON_QUEUE(collaborators_.queue);
  const EventMeaning meaning = meaningOf(event);
  switch (meaning.effect) {
    case Effect::lock:
      setSystemLocked(true, false, meaning.reason);
      return;
    case Effect::sleep:
      setSystemLocked(true, true, meaning.reason);
      return;
    case Effect::unlockCheck:
      scheduleUnlockCheck(meaning.reason);
      return;
  }
}

void SystemLockObserver::scheduleUnlockCheck(std::string reason) {
  collaborators_.queue.postAfter(kUnlockCheckDelay, [weak = lifetime_.weak(this), reason = std::move(reason)] {
    auto* self = weak.get();
    if (!self) return;
    // Without an isApplicationActive callback the program counts as not active, so the page stays
    // locked.
    if (self->collaborators_.isApplicationActive && self->collaborators_.isApplicationActive()) {
      self->setSystemLocked(false, false, reason + " [Orvik active → online]");
    } else {
      self->setSystemLocked(true, false, reason + " [Orvik not frontmost → stay offline]");
    }
  });
}

void SystemLockObserver::setSystemLocked(bool locked, bool sleep, const std::string& reason) {
  ORVIK_ASSERT_ON_QUEUE(collaborators_.queue);
  // Locking for sleep passes (true, "sleep"), other locking (true, "lock"). Unlocking passes false
  // alone, and the sleep argument is then ignored.
  const std::string script = locked ? platform::pageFunctionCall("__setSystemLockedFromNative",
                                                                 {true, sleep ? "sleep" : "lock"})
                                    : platform::pageFunctionCall("__setSystemLockedFromNative", {false});
  if (collaborators_.page) platform::callPage(collaborators_.page(), script);
  const std::string line = std::string(locked ? "🔒" : "🔓") + " [SystemLock] " + reason + " → " +
                           (locked ? (sleep ? "locked(sleep)" : "locked") : "unlocked");
  if (collaborators_.log) {
    collaborators_.log(line);
  } else {
    nativeLog(line);
  }
}

}  // namespace orvik
