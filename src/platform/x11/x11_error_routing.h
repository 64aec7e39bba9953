// Routes Xlib's one process-wide error handler by thread, and silences errors
// on the X connections the program opens for itself.
//
// Xlib keeps one error handler for the whole process, and two threads swap it
// in and out: GDK on the main thread around each of its error traps, and
// WebRTC's capturers on the capture thread around theirs. Interleaved, each
// restores the handler the other had put in, and WebRTC's trap handler stays
// installed after its trap ended; it ends the program at the next X error
// anywhere. So this file defines XSetErrorHandler itself: every caller in the
// process (GDK, WebRTC, ours) reaches it instead of Xlib's. Every thread but
// the main one keeps the handler it set for itself, the main thread's is the
// process's, and one router, the only handler Xlib ever holds, hands each
// error to the handler of the thread that read it (Xlib reports an error on
// the thread whose request failed).
//
// The definition is linked in with the first call of either function below,
// so a program that opens X connections of its own gets the routing with them.
//
// THREAD-SAFETY: both functions may be called on any thread.
#pragma once

struct _XDisplay;

namespace orvik::platform {

// Errors on this connection (a window that went away between two requests)
// are expected by its owner and ignored; Xlib's default handler would end the
// process. Call before the connection's first request.
void adoptXDisplay(_XDisplay* display);

// The connection is about to close, or is no longer the program's own.
void releaseXDisplay(_XDisplay* display);

}  // namespace orvik::platform
