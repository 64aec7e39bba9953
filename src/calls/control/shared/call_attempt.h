// The call attempt a delayed step belongs to. Every call attempt, and every
// clean-up, moves the manager's call generation on; a step asked for during
// one attempt (a timer, a system answer hopping back to the main queue, a
// text for the call windows) runs only while that attempt lasts: not once the
// manager that keeps the call is gone, nor once a clean-up or a later attempt
// has begun. Such steps are retired, not cancelled; only the timers kept in
// the call's record are also cancelled by their owners.
//
// The manager and each of its parts post their delayed steps through the one
// CallAttempt their host hands out (CallAttemptHost::thisCall), so no step of
// a call can skip the check:
//
//   c_.host.thisCall().post(kGraceSeconds, lifetime_.weak(this),
//                           [](IncomingCall& self) { self.graceExpired(); });
//
// A part passes a weak reference to itself and its step runs only while the
// part exists too.
//
// THREAD-SAFETY: take a CallAttempt on the main queue. Copies may post from
// any thread; the check and the step run on the main queue. bind()'s
// completions must be called on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/base/lifetime_token.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

class CallAttempt {
 public:
  // `current` is the live call generation of whoever keeps the call, held
  // weakly: it expires with its owner. `generation` is this attempt's.
  CallAttempt(std::weak_ptr<const std::int64_t> current, std::int64_t generation)
      : current_(std::move(current)), generation_(generation) {}

  std::int64_t generation() const { return generation_; }

  // No clean-up or later attempt has begun, and the keeper still exists.
  // Main queue.
  bool lasts() const {
    const auto current = current_.lock();
    return current && *current == generation_;
  }

  // Runs `step` on the main queue after `seconds` (0: once the queue gets to
  // it) while the attempt lasts.
  template <typename Step>
  void post(double seconds, Step step) const {
    platform::mainQueue().postAfter(seconds, guarded(std::move(step)));
  }
  // As above, as `step(part)`, and only while `part` exists.
  template <typename Part, typename Step>
  void post(double seconds, platform::WeakRef<Part> part, Step step) const {
    post(seconds, onPart(part, std::move(step)));
  }

  // As post(), as a work item its owner may also cancel (a timer kept in the
  // call's record).
  template <typename Step>
  std::shared_ptr<platform::WorkItem> postCancellable(double seconds, Step step) const {
    auto item = std::make_shared<platform::WorkItem>(guarded(std::move(step)));
    platform::mainQueue().postAfter(seconds, item);
    return item;
  }
  template <typename Part, typename Step>
  std::shared_ptr<platform::WorkItem> postCancellable(double seconds, platform::WeakRef<Part> part,
                                                      Step step) const {
    return postCancellable(seconds, onPart(part, std::move(step)));
  }

  // A completion that arrives on the main queue (a description applied, an
  // offer written): `step(arguments...)` runs where it is called, only while
  // the attempt lasts.
  template <typename Step>
  auto bind(Step step) const {
    return [attempt = *this, step = std::move(step)](auto&&... arguments) {
      if (attempt.lasts()) step(std::forward<decltype(arguments)>(arguments)...);
    };
  }
  // As above, as `step(part, arguments...)`, and only while `part` exists.
  template <typename Part, typename Step>
  auto bind(platform::WeakRef<Part> part, Step step) const {
    return [attempt = *this, part, step = std::move(step)](auto&&... arguments) {
      auto* self = part.get();
      if (!self || !attempt.lasts()) return;
      step(*self, std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  template <typename Step>
  platform::Task guarded(Step step) const {
    return [attempt = *this, step = std::move(step)]() mutable {
      if (attempt.lasts()) step();
    };
  }
  template <typename Part, typename Step>
  static auto onPart(platform::WeakRef<Part> part, Step step) {
    return [part, step = std::move(step)]() mutable {
      if (auto* self = part.get()) step(*self);
    };
  }

  std::weak_ptr<const std::int64_t> current_;
  std::int64_t generation_ = 0;
};

// What each part's host offers for the part's delayed steps.
class CallAttemptHost {
 public:
  virtual ~CallAttemptHost() = default;
  // The attempt running now.
  virtual CallAttempt thisCall() const = 0;
};

}  // namespace orvik
