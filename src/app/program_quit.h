// The one way the program ends. The menu's Quit, a termination signal, the
// relaunch after an installed update and the manual-update fallback all come
// here: a call in progress is hung up the way the hang-up button does it, and
// the program quits a short, bounded while later, so that the end message
// reaches the peer and the call server before the process goes.
//
//   ProgramQuit quit({mainQueue(), [&] { return &calls; }, hold, release, quit});
//   quit.request("menu");
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvik {

class CallControl;
namespace platform {
class TaskQueue;
class WorkItem;
}

class ProgramQuit {
 public:
  // How long the end message has before the program quits.
  static constexpr double kQuitDelayAfterHangUp = 1.6;

  struct Collaborators {
    platform::TaskQueue& queue;
    // None before the call engine exists.
    std::function<CallControl*()> calls;
    // Keep the program running meanwhile (closing the last window must not
    // end it), let it go, and end the main loop.
    std::function<void()> hold;
    std::function<void()> release;
    std::function<void()> quit;
    // Empty: nativeLog.
    std::function<void(const std::string&)> log{};
  };

  explicit ProgramQuit(Collaborators collaborators);
  ~ProgramQuit();
  ProgramQuit(const ProgramQuit&) = delete;
  ProgramQuit& operator=(const ProgramQuit&) = delete;

  // `way` names the path for the log ("menu", "signal", "relaunch", …).
  // Without an active call the program quits at once; with one, after the
  // hang-up and kQuitDelayAfterHangUp. Requests while a quit waits change
  // nothing.
  void request(const std::string& way);
  bool isQuitting() const { return quitting_; }

 private:
  void log(const std::string& line) const;

  Collaborators c_;
  bool quitting_ = false;
  // The quit after a hang-up; cancelled when this goes.
  std::shared_ptr<platform::WorkItem> delayedQuit_;
};

}  // namespace orvik
