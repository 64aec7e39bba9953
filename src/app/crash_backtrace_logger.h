// Writes what the crashing thread was doing to standard error when the
// process receives a fatal signal, then lets the signal take its normal
// course (the default action: a core dump or the end of the process). Only
// standard error sees these lines, and under the test runner the file
// "<pid>.crash" in the folder ORVIK_CRASH_DIR names; the native logger and
// the page never do.
//
// After the banner line come the lines that need no unwinding (the signal
// and its cause, the fault address, the thread's id and name, the program
// counter's file and offset: platform/process/fault_site.h), then the backtrace. When
// the program counter is in no code (a call through a dangling pointer), or
// the unwinder faults on a broken stack, the return addresses found on the
// stack stand in for the backtrace. A thread that faults while the main
// thread runs exit() or platform::endProgram (one left running at quit) gets
// its record whole: the end waits for it (a few seconds at most), and the
// process then ends with the fault.
//
// The handler runs on an alternate stack, so that a stack overflow is
// reported too: the main thread's, and one for each thread started after
// installation (platform/process/alternate_signal_stack.h). It uses only
// async-signal-safe calls: write(2), read(2) of /proc/self/maps, pread(2) of
// the program's file, opened at installation, backtrace(3), which is loaded
// at installation so that it does not allocate in the handler, and
// backtrace_symbols_fd(3).
//
// The program exports no symbols to the loader, so its own frames are named
// from its symbol table (platform/process/elf_function_names.h), mangled:
//   "/path/orvikdesk(+0x1234) [0x55…] _ZN5orvik3fooEv+0x1a"
// The libraries' frames are as backtrace_symbols_fd(3) writes them.
//
// THREAD-SAFETY: install once from the main thread at start-up, before the
// libraries start their threads. Threads started earlier report on their own
// stacks.
#pragma once

#include <array>
#include <csignal>

#include <signal.h>

namespace orvik {

class CrashBacktraceLogger {
 public:
  // In the order they are installed.
  static constexpr std::array<int, 6> kSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP, SIGFPE};

  // Installs the handler for kSignals and writes the confirmation line.
  static void install();

 private:
  static void handle(int signalNumber, siginfo_t* info, void* context);
};

}  // namespace orvik
