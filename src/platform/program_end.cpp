/*
 * Writes out what stdio still buffers, since _exit() skips that.
 */
#include "platform/program_end.h"

#include <unistd.h>

#include <cstdio>

namespace orvik::platform {

void endProgram(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace orvik::platform
