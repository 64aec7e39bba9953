// A second X11 program that pastes: it asks the CLIPBOARD's owner for
// UTF8_STRING (or the target it is told) on its own display connection, as another application on the
// desktop does, and reads the answer whole or in increments (INCR). Told
// to stall, it asks, sees the transfer start and reads nothing until
// released. Runs on a thread of its own; the fields it sets are atomics.
#pragma once

#include <atomic>
#include <string>

namespace orvik::testing {

struct X11Paste {
  std::string target = "UTF8_STRING";  // what to ask for: an atom's name or a MIME type
  bool stall = false;
  std::atomic<bool> started{false};  // the owner's answer came
  std::atomic<bool> release{false};  // a stalled paste goes on reading
  std::atomic<bool> done{false};
  // Set before `done`.
  std::string bytes;
  bool incremental = false;
  std::string error;  // empty: every byte read
};

// Pastes as `paste` says; gives up after `seconds`. Blocks: call it on a
// thread of its own.
void runX11Paste(X11Paste& paste, double seconds);

}  // namespace orvik::testing
