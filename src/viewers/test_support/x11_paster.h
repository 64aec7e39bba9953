// A second X11 program that pastes: it asks the CLIPBOARD's owner for
// UTF8_STRING (or the target it is told) on its own display connection, as another application on the
// desktop does, and reads the answer whole or in increments (INCR). Told
// to stall, it asks, sees the transfer start and reads nothing until
// released. Told to die, it ends its process at the point it is told, as
// a program that crashes mid-paste does. Runs on a thread of its own; the
// fields it sets are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace orvik::testing {

struct X11Paste {
  std::string display;  // its name; empty: the default (DISPLAY)
  std::string target = "UTF8_STRING";  // what to ask for: an atom's name or a MIME type
  bool stall = false;
  std::atomic<bool> started{false};  // the owner's answer came
  std::atomic<bool> release{false};  // a stalled paste goes on reading
  // Where the paste stops without a word to the X server: only for a
  // process of its own (runDyingX11Paste), which then ends.
  enum class Death { never, afterAsking, onAnswer, afterBytes } death = Death::never;
  std::size_t dieAfterBytes = 0;  // afterBytes: once this many are read in increments
  std::atomic<unsigned long> window{0};  // the window it asks for, once made
  std::atomic<bool> asked{false};        // the server has the request
  std::atomic<bool> done{false};
  // Set before `done`.
  std::string bytes;
  bool incremental = false;
  std::string error;  // empty: every byte read
};

// Pastes as `paste` says; gives up after `seconds`. Blocks: call it on a
// thread of its own.
void runX11Paste(X11Paste& paste, double seconds);

struct DyingPaste {
  long read = -1;  // bytes read before dying; -1 when it ended otherwise
  unsigned long window = 0;
};

// Pastes in a child process that dies as `death` says, its window and
// display connection going with it. Blocks until the child has ended.
DyingPaste runDyingX11Paste(X11Paste::Death death, std::size_t bytes, double seconds,
                            const std::string& display = {});

}  // namespace orvik::testing
