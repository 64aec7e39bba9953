#include "app/crash_backtrace_logger.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signal_safe_write.h"

namespace orvik {
namespace {

constexpr int kMaxFrames = 128;

// Where the lines go: standard error, and the test runner's crash file.
int outputs[2] = {STDERR_FILENO, -1};
char crashFile[4096] = "";

void writeText(const char* text) {
  for (const int fd : outputs) {
    if (fd >= 0) platform::signalSafeWrite(fd, text);
  }
}

void writeNumber(int number) {
  for (const int fd : outputs) {
    if (fd >= 0) platform::signalSafeWriteNumber(fd, number);
  }
}

}  // namespace

void CrashBacktraceLogger::handle(int signalNumber) {
  if (crashFile[0] != '\0') outputs[1] = ::open(crashFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  writeText("\n💥💥💥 [CRASH] caught signal ");
  writeNumber(signalNumber);
  writeText(" — backtrace of crashing thread:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (const int fd : outputs) {
    if (fd >= 0) ::backtrace_symbols_fd(frames, count, fd);
  }
  writeText("💥💥💥 [CRASH] end of backtrace (signal ");
  writeNumber(signalNumber);
  writeText(")\n\n");
  ::fsync(STDERR_FILENO);
  if (outputs[1] >= 0) ::close(outputs[1]);
  // The signal is blocked while this handler runs; it is delivered with the
  // default action as soon as the handler returns.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void CrashBacktraceLogger::install() {
  // Under the test runner (scripts/test) a crash of the program also fails
  // the run, even when the test that started it passes on a second try.
  if (const char* folder = std::getenv("ORVIK_CRASH_DIR"); folder && *folder) {
    std::snprintf(crashFile, sizeof crashFile, "%s/%d.crash", folder, static_cast<int>(::getpid()));
  }

  // The first backtrace() call loads the unwinder, which allocates: do it now
  // rather than inside the handler.
  void* warmUp[1];
  (void)::backtrace(warmUp, 1);

  // A stack overflow leaves no stack for the handler; give it its own.
  static char* alternateStack = nullptr;
  if (!alternateStack) {
    const std::size_t size = SIGSTKSZ < 65536 ? 65536 : SIGSTKSZ;
    alternateStack = static_cast<char*>(std::malloc(size));
    if (alternateStack) {
      stack_t stack{};
      stack.ss_sp = alternateStack;
      stack.ss_size = size;
      ::sigaltstack(&stack, nullptr);
    }
  }

  struct sigaction action {};
  action.sa_handler = &CrashBacktraceLogger::handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
  std::fputs("✅ [CrashBacktraceLogger] installed\n", stderr);
}

}  // namespace orvik
