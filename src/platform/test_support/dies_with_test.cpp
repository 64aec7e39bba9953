/*
 * Ties a forked child's life to the test process through the kernel's parent-death signal.
 */
#include "platform/test_support/dies_with_test.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>

namespace orvik::testing {

void dieWithTestProcess(pid_t testProcess) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Checked after the prctl, so an earlier parent death is noticed.
  if (::getppid() != testProcess) ::_exit(127);
}

void dieWithTestProcessChildSetup(void* data) noexcept {
  dieWithTestProcess(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(data)));
}

}  // namespace orvik::testing
