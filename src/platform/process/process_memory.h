#pragma once

namespace orvik::platform {

// Hands what the allocator keeps freed in its arenas back to the system, on a
// thread of its own: a trim walks every arena and can take tens of
// milliseconds, which the main loop must not wait for. Requests made while
// one is waiting or running are served by the next trim.
//
// This, after the work that freed much (a closed document, start-up), is how
// the program gives memory back: glibc's mapping threshold is left to slide.
// A fixed one (mallopt's M_MMAP_THRESHOLD, or any of the other thresholds,
// which switch the sliding one off for the process's life) would map every
// block past it afresh and fault it in page by page as it is used: the
// window-sized buffers that frames of a video call draw through would cost
// that in every frame.
void returnFreedMemoryInBackground();

}  // namespace orvik::platform
