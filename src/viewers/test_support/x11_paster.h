// A second X11 program that pastes: it asks the CLIPBOARD's owner for
// UTF8_STRING (or the target it is told) on its own display connection, as another application on the
// desktop does, and reads the answer whole or in increments (INCR). Told
// to stall, it asks, sees the transfer start and reads nothing until
// released. Told to die, it reads part of an answer in increments and then
// ends its process, as a program that crashes mid-paste does. Runs on a
// thread of its own; the fields it sets are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace orvik::testing {

struct X11Paste {
  std::string target = "UTF8_STRING";  // what to ask for: an atom's name or a MIME type
  bool stall = false;
  std::atomic<bool> started{false};  // the owner's answer came
  std::atomic<bool> release{false};  // a stalled paste goes on reading
  // Above 0: the process ends (_exit) once it has read this many bytes of
  // an answer in increments. Only for a process of its own (runDyingX11Paste).
  std::size_t dieAfter = 0;
  std::atomic<bool> done{false};
  // Set before `done`.
  std::string bytes;
  bool incremental = false;
  std::string error;  // empty: every byte read
};

// Pastes as `paste` says; gives up after `seconds`. Blocks: call it on a
// thread of its own.
void runX11Paste(X11Paste& paste, double seconds);

// Pastes in a child process that reads `bytes` or more of an answer in
// increments and then ends, its window and display connection going with
// it. Blocks until the child has ended (run the main loop meanwhile, from
// another thread): the bytes it had read, or -1 when it ended otherwise.
long runDyingX11Paste(std::size_t bytes, double seconds);

}  // namespace orvik::testing
