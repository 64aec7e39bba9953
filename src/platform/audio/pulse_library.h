// The sound server's client library, opened the first time the program asks
// the audio hardware anything (pulse_library.cpp stands in for its
// functions), or ahead of that by openPulseLibrary.
// THREAD-SAFETY: any thread; the library is opened once.
#pragma once

namespace orvik::platform {

// Whether the library is in the process (opened here or by anyone else).
bool isPulseLibraryLoaded();
// Opens the library now (on the calling thread). Once opened it stays.
void openPulseLibrary();
// Opens it on a worker of its own, once, so that the first call's audio
// does not wait for the loader on the main queue.
void openPulseLibraryInBackground();

}  // namespace orvik::platform
