// Daemons a test starts (relays, sound servers, displays, buses, local
// servers) end with the test process, also when it crashes or is killed at
// its time-out and no destructor runs: the kernel kills them when their
// parent goes.
//
// Call in the child between fork and exec, with the test's pid taken before
// the fork; it is async-signal-safe. A test that died before the child could
// ask for this ends the child at once.
//
// The signal comes when the thread that started the child ends: start
// daemons from the test's own thread, not from a helper thread that ends
// before them.
#pragma once

#include <sys/types.h>

namespace orvik::testing {

void dieWithTestProcess(pid_t testProcess) noexcept;

// The same as a GLib child-setup function (GSubprocessLauncher, g_spawn_*):
// `data` is the test's pid, GINT_TO_POINTER(getpid()).
void dieWithTestProcessChildSetup(void* data) noexcept;

}  // namespace orvik::testing
