#pragma once

namespace orvik::platform {

// Makes the allocator map blocks of 4 MiB and more on their own, unmapped as
// they are freed, for the whole process. Call it once, early in main, before
// any thread starts; the benchmarks call it as the program does.
//
// glibc otherwise raises its mapping threshold to the largest block freed so
// far, after which a decoded picture or a document's part comes from an
// arena, and a worker's arena keeps its freed top for good: each document
// viewed left megabytes behind. A lower threshold gives those back too, but
// then every picture-sized buffer (a thumbnail's source rows, a decoder's
// chunk) is mapped and faulted in afresh, which made the gallery's
// thumbnails half again as slow for no memory saved.
void mapLargeBlocksOnTheirOwn();

// Hands what the allocator keeps freed in its arenas back to the system, on a
// thread of its own: a trim walks every arena and can take tens of
// milliseconds, which the main loop must not wait for. Requests made while
// one is waiting or running are served by the next trim.
void returnFreedMemoryInBackground();

}  // namespace orvik::platform
