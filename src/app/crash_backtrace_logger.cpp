#include "app/crash_backtrace_logger.h"

#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/alternate_signal_stack.h"
#include "platform/process/elf_function_names.h"
#include "platform/process/fault_site.h"
#include "platform/process/program_end.h"
#include "platform/process/signal_safe_write.h"

namespace orvik {
namespace {

using platform::signalSafeWrite;
using platform::signalSafeWriteNumber;

constexpr int kMaxFrames = 128;
constexpr const char* kPrefix = "💥 ";

// Where the lines go: the test runner's crash file first, then standard
// error, whose reader may be gone or stuck at the end of a test.
int outputs[2] = {-1, STDERR_FILENO};
char crashFile[4096] = "";

// The thread that is writing a crash report, 0 while none is. A thread that
// faults while another reports waits for the report to end the process.
std::atomic<pid_t> reportingThread{0};
// Set while the reporting thread unwinds: a fault of the unwinder comes back
// here instead of ending the process with the record half written.
volatile sig_atomic_t unwinding = 0;
sigjmp_buf unwinderFaulted;

void writeText(const char* text) {
  for (const int fd : outputs) {
    if (fd >= 0) signalSafeWrite(fd, text);
  }
}

void writeNumber(int number) {
  for (const int fd : outputs) {
    if (fd >= 0) signalSafeWriteNumber(fd, number);
  }
}

// The unwinder's frames, or -1 when it faulted.
int unwind(void** frames) {
  static int count;
  count = -1;
  unwinding = 1;
  if (sigsetjmp(unwinderFaulted, 1) == 0) {
    // The fault signals are blocked while their handler runs: let a fault of
    // the unwinder reach the handler again.
    sigset_t faults;
    sigemptyset(&faults);
    for (const int signalNumber : {SIGSEGV, SIGBUS, SIGILL}) sigaddset(&faults, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    count = ::backtrace(frames, kMaxFrames);
  }
  unwinding = 0;
  return count;
}

// A thread that faults while the main thread ends the process (a thread
// left running at exit) would be cut short mid-record when the process
// ends: exit and endProgram wait for the record, which then ends the process
// itself.
void waitForCrashRecordAtExit() {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (int i = 0; i < 1000; ++i) {
    const pid_t reporting = reportingThread.load();
    if (reporting == 0 || reporting == self) return;
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

void CrashBacktraceLogger::handle(int signalNumber, siginfo_t* info, void* context) {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  if (reportingThread.load() == self) {
    if (unwinding) siglongjmp(unwinderFaulted, 1);
    // The record itself faulted past the unwinder: end as the signal would.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    return;
  }
  pid_t none = 0;
  if (!reportingThread.compare_exchange_strong(none, self)) {
    // Another thread is reporting; it ends the process when done. Should it
    // hang, this thread's fault ends the process a few seconds later.
    const timespec pause{5, 0};
    ::nanosleep(&pause, nullptr);
  }

  // A standard error whose reader has gone would end the process with
  // SIGPIPE at the first line.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  if (crashFile[0] != '\0') outputs[0] = ::open(crashFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  writeText("\n💥💥💥 [CRASH] caught signal ");
  writeNumber(signalNumber);
  writeText(" — backtrace of crashing thread:\n");
  // Where the thread stood, before anything that could fault again.
  const platform::FaultSite site = platform::readFaultSite(signalNumber, info, context);
  for (const int fd : outputs) {
    if (fd >= 0) platform::writeFaultSite(fd, site, kPrefix);
  }

  // A program counter outside any code (a call through a dangling pointer)
  // makes the unwinder read the code there, and fault.
  // (Without the registers, as on an architecture readFaultSite does not
  // know, only the unwinder can tell.)
  const bool pcInCode = site.stackPointer == 0 || platform::isInCode(site.programCounter);
  void* frames[kMaxFrames];
  const int count = pcInCode ? unwind(frames) : -1;
  if (count >= 0) {
    for (const int fd : outputs) {
      if (fd >= 0) platform::writeBacktrace(fd, frames, count, site.programCounter);
    }
  } else {
    writeText(kPrefix);
    writeText(pcInCode ? "the unwinder faulted\n" : "no backtrace: the program counter is in no code\n");
    for (const int fd : outputs) {
      if (fd >= 0) platform::writeStackScan(fd, site.stackPointer, kPrefix);
    }
  }
  writeText("💥💥💥 [CRASH] end of backtrace (signal ");
  writeNumber(signalNumber);
  writeText(")\n\n");
  ::fsync(STDERR_FILENO);
  if (outputs[0] >= 0) ::close(outputs[0]);
  // The signal is blocked while this handler runs; it is delivered with the
  // default action as soon as the handler returns.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void CrashBacktraceLogger::install() {
  // Under the test runner (scripts/test) a crash of the program also fails
  // the run, even when the test that started it passes.
  if (const char* folder = std::getenv("ORVIK_CRASH_DIR"); folder && *folder) {
    std::snprintf(crashFile, sizeof crashFile, "%s/%d.crash", folder, static_cast<int>(::getpid()));
  }

  // The first backtrace() call loads the unwinder, which allocates: do it now
  // rather than inside the handler.
  void* warmUp[1];
  (void)::backtrace(warmUp, 1);
  // The program's symbol table: its file is kept open, as an update may put
  // a new copy in its place before a crash.
  platform::ElfFunctionNames::prepareForThisProgram();

  // A stack overflow leaves no stack for the handler; give it its own, on
  // this thread and on every thread started from now on.
  static platform::AlternateSignalStack* mainThreadStack = nullptr;
  if (!mainThreadStack) {
    mainThreadStack = new platform::AlternateSignalStack;
    std::atexit(&waitForCrashRecordAtExit);
    static auto* const atProgramEnd = new platform::ProgramEndStep(&waitForCrashRecordAtExit);
    (void)atProgramEnd;
  }
  platform::AlternateSignalStack::coverNewThreads();

  struct sigaction action {};
  action.sa_sigaction = &CrashBacktraceLogger::handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
  std::fputs("✅ [CrashBacktraceLogger] installed\n", stderr);
}

}  // namespace orvik
