// Alternate signal stacks, so that a fatal-signal handler installed with
// SA_ONSTACK runs even on a thread whose own stack has overflowed or is
// nearly used up.
//
// Linux keeps one alternate stack per thread, and a thread inherits none: a
// handler can only use one that the thread itself set up. The crash logger
// therefore gives one to the main thread and, once `coverNewThreads()` has
// run, to every thread the process starts afterwards, whoever starts it
// (GLib, GStreamer, WebRTC, our worker pools): the process's pthread_create
// is wrapped (alternate_signal_stack.cpp). Threads started before the call
// report on their own stacks.
//
// THREAD-SAFETY: a stack belongs to the thread that made it. coverNewThreads
// from any thread, once.
#pragma once

#include <cstddef>

namespace orvik::platform {

class AlternateSignalStack final {
 public:
  // Enough for the unwinder and the crash logger's maps reader.
  static constexpr std::size_t kSize = 64 * 1024;

  // Sets up a stack for the calling thread; the thread's previous alternate
  // stack, if any, comes back when this one is destroyed, on the same thread.
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  // Gives each thread started from now on a stack of its own, freed when the
  // thread ends.
  static void coverNewThreads();

  // Whether the calling thread has an alternate stack.
  static bool threadHasOne();

 private:
  void* memory_ = nullptr;  // a guard page, then the stack
  bool hadPrevious_ = false;
  char previous_[32] = {};  // the previous stack_t
};

}  // namespace orvik::platform
