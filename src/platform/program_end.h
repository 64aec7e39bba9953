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
// THREAD-SAFETY: any thread; it does not return.
#pragma once

namespace orvik::platform {

[[noreturn]] void endProgram(int status);

}  // namespace orvik::platform
