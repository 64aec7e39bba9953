// What a fatal-signal handler can learn about a fault without unwinding: the
// signal and its cause, the faulting thread, and where its program counter
// and stack pointer stood. The crash backtrace and the tests' crash record
// write these lines first, so that a record says where a thread faulted even
// when the unwinder then faults too (a jump through a dangling pointer leaves
// a program counter in no code, and the unwinder reads the code there).
//
// Every function here is async-signal-safe: system calls (open, read, write,
// prctl, gettid) and static buffers only, no allocation, no locks, no stdio.
// The module of an address comes from /proc/self/maps, read with read(2).
//
// THREAD-SAFETY: the functions that read /proc/self/maps share one static
// buffer: call them from one thread at a time (the first crashing thread).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

namespace orvik::platform {

struct FaultSite {
  int signal = 0;
  int code = 0;                  // siginfo's si_code
  std::uintptr_t address = 0;    // the faulting memory address (SIGSEGV, SIGBUS) or instruction
  bool sent = false;             // raised or sent by a process, not a fault
  pid_t sender = 0;              // when sent
  pid_t thread = 0;              // the faulting thread's id
  char threadName[17] = "";      // its name (at most 15 characters)
  std::uintptr_t programCounter = 0;  // 0 when the context has none
  std::uintptr_t stackPointer = 0;
};

// "SIGSEGV", "SIGABRT", … for the fatal signals; "signal" for others.
const char* signalName(int signalNumber);

// Reads the fault from a SA_SIGINFO handler's arguments, on the faulting thread.
FaultSite readFaultSite(int signalNumber, const siginfo_t* info, const void* context);

// Writes, each on a line of its own beginning with `prefix`:
//   "<prefix>SIGSEGV (signal 11, SEGV_MAPERR, code 1) at address 0x10"
//   "<prefix>thread 1234 \"com.orvik.sounds\" of process 1200"
//   "<prefix>program counter 0x7f.., stack pointer 0x7f..; the program counter is in:"
// followed by the program counter's code line (writeCodeLine).
void writeFaultSite(int fd, const FaultSite& site, const char* prefix);

// Writes "<file>(+0x<offset in file>) [0x<address>]" and a line break, the
// shape backtrace_symbols_fd(3) gives frames it cannot name, or
// "[0x<address>] in no mapped file" when no file maps `address`. An address
// in the program's own code is followed by " <mangled name>+0x<offset>" once
// ElfFunctionNames::prepareForThisProgram() has found its symbol table;
// `returnAddress` says that it follows a call (a stack's return address).
void writeCodeLine(int fd, std::uintptr_t address, bool returnAddress = false);

// Writes a line for each of the unwinder's `frames`: the program's own as
// writeCodeLine does, named, and the others as backtrace_symbols_fd(3) does.
// `programCounter` is the faulting frame's address (no return address).
void writeBacktrace(int fd, void* const* frames, int count, std::uintptr_t programCounter);

// Whether `address` lies in an executable mapping.
bool isInCode(std::uintptr_t address);

// Collects up to `capacity` words of the stack above `stackPointer` that look
// like return addresses (they point just after a call instruction in an
// executable mapping), nearest first, and returns how many it found. Not a
// backtrace: stale words left by earlier calls are among them. For when the
// unwinder cannot run.
int scanStackForReturnAddresses(std::uintptr_t stackPointer, std::uintptr_t* found, int capacity);

// Writes "<prefix>return addresses found on the stack…:" and a code line
// for each of the first 32 that scanStackForReturnAddresses finds.
void writeStackScan(int fd, std::uintptr_t stackPointer, const char* prefix);

}  // namespace orvik::platform
