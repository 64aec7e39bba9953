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
//
// A test that hangs says where, too: once one test has run for
// ORVIK_TEST_HANG_SECONDS (240 unless set; ctest ends an integration test at
// 300), every thread of the process writes its backtrace the same way, to
// "<pid>.hang" beside the crash records. A time-out alone tells nothing of
// which wait never ended.
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/process/elf_function_names.h"
#include "platform/process/fault_site.h"
#include "platform/process/signal_safe_write.h"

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

// The hang record. One signal serves both ends: the test's timer sends it to
// the process (SI_TIMER), and the thread that takes it sends it to every
// thread in turn (SI_TKILL), waiting for each to write its stack.
const int kHangSignal = SIGRTMIN + 5;
char hangFile[4096] = "";
int hangSeconds = 240;
timer_t hangTimer{};
bool hangTimerMade = false;
// The thread asked to write its stack now, and whether it has.
std::atomic<pid_t> askedThread{0};
std::atomic<bool> threadWrote{false};
int hangOutput[2] = {-1, -1};

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void writeOwnStack(pid_t thread) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  char name[17] = "";
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  for (const int fd : hangOutput) {
    if (fd < 0) continue;
    signalSafeWrite(fd, "[test hang] thread ");
    signalSafeWriteNumber(fd, static_cast<int>(thread));
    signalSafeWrite(fd, " \"");
    signalSafeWrite(fd, name);
    signalSafeWrite(fd, "\":\n");
    orvik::platform::writeBacktrace(fd, frames, count, 0);
  }
}

void sleepMilliseconds(long milliseconds) {
  timespec pause{0, milliseconds * 1000000L};
  ::nanosleep(&pause, nullptr);
}

void recordHang() {
  hangOutput[0] = STDERR_FILENO;
  hangOutput[1] = hangFile[0] != '\0' ? ::open(hangFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  for (const int fd : hangOutput) {
    if (fd < 0) continue;
    signalSafeWrite(fd, "\n[test hang] ");
    signalSafeWrite(fd, currentTest);
    signalSafeWrite(fd, " has run for ");
    signalSafeWriteNumber(fd, hangSeconds);
    signalSafeWrite(fd, " s; the stack of every thread of process ");
    signalSafeWriteNumber(fd, static_cast<int>(::getpid()));
    signalSafeWrite(fd, ", the main thread first:\n");
  }
  const pid_t self = currentThread();
  const auto visit = [&](pid_t thread) {
    if (thread == self) return writeOwnStack(thread);
    threadWrote.store(false);
    askedThread.store(thread);
    if (::syscall(SYS_tgkill, ::getpid(), thread, kHangSignal) != 0) return;
    // A thread that blocks the signal never answers; the others are not
    // held up for long by it.
    for (int waited = 0; waited < 100 && !threadWrote.load(); ++waited) sleepMilliseconds(10);
    if (!threadWrote.load()) {
      for (const int fd : hangOutput) {
        if (fd < 0) continue;
        signalSafeWrite(fd, "[test hang] thread ");
        signalSafeWriteNumber(fd, static_cast<int>(thread));
        signalSafeWrite(fd, " did not answer\n");
      }
    }
    askedThread.store(0);
  };
  visit(::getpid());
  const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks >= 0) {
    alignas(8) char entries[8192];
    for (long size; (size = ::syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;) {
      for (long at = 0; at < size;) {
        struct Entry {
          ino64_t inode;
          off64_t offset;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const auto* entry = reinterpret_cast<const Entry*>(entries + at);
        at += entry->length;
        pid_t thread = 0;
        for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) thread = thread * 10 + (*c - '0');
        if (thread > 0 && thread != ::getpid()) visit(thread);
      }
    }
    ::close(tasks);
  }
  for (const int fd : hangOutput) {
    if (fd >= 0) signalSafeWrite(fd, "[test hang] end of the stacks\n");
  }
  if (hangOutput[1] >= 0) ::close(hangOutput[1]);
}

void onHangSignal(int, siginfo_t* info, void*) {
  if (::getpid() != testProcess) return;
  const int savedErrno = errno;
  if (info->si_code == SI_TIMER) {
    recordHang();
  } else if (const pid_t self = currentThread(); askedThread.load() == self) {
    writeOwnStack(self);
    threadWrote.store(true);
  }
  errno = savedErrno;
}

void armHangTimer(int seconds) {
  if (!hangTimerMade) return;
  itimerspec when{};
  when.it_value.tv_sec = seconds;
  ::timer_settime(hangTimer, 0, &when, nullptr);
}

class CurrentTestListener final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    std::strncpy(currentTest, name.c_str(), sizeof currentTest - 1);
    armHangTimer(hangSeconds);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { armHangTimer(0); }
};

void installHangRecord() {
  if (const char* seconds = std::getenv("ORVIK_TEST_HANG_SECONDS"); seconds && std::atoi(seconds) > 0) {
    hangSeconds = std::atoi(seconds);
  }
  if (const char* folder = std::getenv("ORVIK_CRASH_DIR"); folder && *folder) {
    const std::string path = std::string(folder) + "/" + std::to_string(testProcess) + ".hang";
    if (path.size() < sizeof hangFile) std::strcpy(hangFile, path.c_str());
  }
  struct sigaction action {};
  action.sa_sigaction = &onHangSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(kHangSignal, &action, nullptr);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = kHangSignal;
  hangTimerMade = ::timer_create(CLOCK_MONOTONIC, &event, &hangTimer) == 0;
}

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
  installHangRecord();
  ::testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestListener);
  return true;
}

[[maybe_unused]] const bool installed = install();

}  // namespace
