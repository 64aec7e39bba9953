/*
 * Makes malloc map blocks from 4 MiB up separately, so freeing one returns its memory at once.
 */
#include "platform/large_blocks.h"

#include <malloc.h>

namespace orvik::platform {

void mapLargeBlocksOnTheirOwn() { mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024); }

}  // namespace orvik::platform
