// How the program ends once its main loop has returned.
//
// The program keeps its services for its whole life: the application object
// and what it owns are never destroyed (joining a worker stuck in a D-Bus
// call would hold the exit up), so when the main loop returns, their threads
// still run: WebRTC tearing down the last call's connection, GStreamer's
// streaming threads, the workers. exit() would run the static destructors
// and the libraries' exit handlers under them (OpenSSL's frees the locks
// that WebRTC's network thread takes for random numbers), and a thread would
// fault in memory just freed. endProgram flushes standard I/O and ends the
// process at once instead, as the kernel would any of those threads.
//
// What must not be lost that way registers a ProgramEndStep: file writes
// still queued, a crash record a faulting thread is writing. endProgram runs
// the steps first, in the order they were registered, on its own thread;
// the main loop has stopped, so a step must not wait for it, and each waits
// only for a bounded time or for work that ends by itself.
//
// THREAD-SAFETY: endProgram and ProgramEndStep's constructor and destructor
// may be called from any thread; endProgram does not return.
#pragma once

#include <cstdint>
#include <functional>

namespace orvik::platform {

[[noreturn]] void endProgram(int status);

// Runs `step` when the program ends through endProgram, for as long as it
// lives.
class ProgramEndStep {
 public:
  explicit ProgramEndStep(std::function<void()> step);
  ~ProgramEndStep();
  ProgramEndStep(const ProgramEndStep&) = delete;
  ProgramEndStep& operator=(const ProgramEndStep&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace orvik::platform
