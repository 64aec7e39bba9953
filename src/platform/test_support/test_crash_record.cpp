// Linked into every test executable (cmake/OrvikTests.cmake): a test process
// that dies of a fatal signal (a bad pointer, an abort) writes the name of
// the test it was running and the crashing thread's backtrace to standard
// error and, when ORVIK_CRASH_DIR names a folder, to "<pid>.crash" in it.
// scripts/test fails a run that left such a file, whatever ctest made of the
// test: a crash is a fault, never a flake.
//
// Only the test process itself records: children it forks to crash on
// purpose, and the re-run child of a death test, do not. The signal then
// takes its previous course (the default action, or AddressSanitizer's own
// report in a sanitizer build).
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/elf_function_names.h"
#include "platform/fault_site.h"
#include "platform/signal_safe_write.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 128;

// Filled before any test runs; the handler reads them only (it may not
// allocate or lock).
pid_t testProcess = 0;
char crashFile[4096] = "";
char currentTest[1024] = "(before the first test)";
struct sigaction previous[kSignalCount];

using orvik::platform::signalName;
using orvik::platform::signalSafeWrite;
using orvik::platform::signalSafeWriteNumber;

// `count` is -1 when the program counter is in no code, where the unwinder
// would fault: the return addresses on the stack stand in for the frames.
void report(int fd, int signalNumber, const orvik::platform::FaultSite& site, void* const* frames, int count) {
  signalSafeWrite(fd, "\n[test crash] ");
  signalSafeWrite(fd, currentTest);
  signalSafeWrite(fd, " died of ");
  signalSafeWrite(fd, signalName(signalNumber));
  signalSafeWrite(fd, " (signal ");
  signalSafeWriteNumber(fd, signalNumber);
  signalSafeWrite(fd, ", process ");
  signalSafeWriteNumber(fd, static_cast<int>(::getpid()));
  signalSafeWrite(fd, "); backtrace of the crashing thread:\n");
  orvik::platform::writeFaultSite(fd, site, "[test crash] ");
  if (count >= 0) {
    orvik::platform::writeBacktrace(fd, frames, count, site.programCounter);
  } else {
    orvik::platform::writeStackScan(fd, site.stackPointer, "[test crash] ");
  }
  signalSafeWrite(fd, "[test crash] end of backtrace\n");
}

void onFatalSignal(int signalNumber, siginfo_t* info, void* context) {
  // A death test's child re-runs this executable to die on purpose (its
  // events reach no listener); a forked child has a process of its own.
  if (::getpid() == testProcess && GTEST_FLAG_GET(internal_run_death_test).empty()) {
    const orvik::platform::FaultSite site = orvik::platform::readFaultSite(signalNumber, info, context);
    void* frames[kMaxFrames];
    const bool pcInCode = site.stackPointer == 0 || orvik::platform::isInCode(site.programCounter);
    const int count = pcInCode ? ::backtrace(frames, kMaxFrames) : -1;
    report(STDERR_FILENO, signalNumber, site, frames, count);
    if (crashFile[0] != '\0') {
      const int fd = ::open(crashFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        report(fd, signalNumber, site, frames, count);
        ::close(fd);
      }
    }
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signalNumber) ::sigaction(signalNumber, &previous[i], nullptr);
  }
  // A signal someone sent (abort, raise, kill) is sent again to the previous
  // handler; a fault happens again when the faulting instruction re-runs.
  if (info == nullptr || info->si_code <= 0) ::raise(signalNumber);
}

class CurrentTestListener final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    std::strncpy(currentTest, name.c_str(), sizeof currentTest - 1);
  }
};

bool install() {
  testProcess = ::getpid();
  if (const char* folder = std::getenv("ORVIK_CRASH_DIR"); folder && *folder) {
    const std::string path = std::string(folder) + "/" + std::to_string(testProcess) + ".crash";
    if (path.size() < sizeof crashFile) std::strcpy(crashFile, path.c_str());
  }
  // The first backtrace() loads the unwinder, which allocates: not in the handler.
  void* warmUp[1];
  (void)::backtrace(warmUp, 1);
  // Test executables export no names: their frames are named from their
  // symbol table.
  orvik::platform::ElfFunctionNames::prepareForThisProgram();
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &previous[i]);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestListener);
  return true;
}

[[maybe_unused]] const bool installed = install();

}  // namespace
