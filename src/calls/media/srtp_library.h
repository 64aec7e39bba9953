// The SRTP library tg_owt encrypts call media with is opened with the first
// call, not at start (srtp_library.cpp stands in for the functions tg_owt
// calls; see cmake/OrvikPackages.cmake).
#pragma once

namespace orvik {

// Whether the SRTP library is loaded in this process.
bool isSrtpLibraryLoaded();

}  // namespace orvik
