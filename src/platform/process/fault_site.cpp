/*
 * Turns a signal handler's arguments, single addresses and raw stack words into lines of text on a
 * file descriptor. readFaultSite only gathers values; writeFaultSite prints them later and ends
 * with the program counter's code line. A code line joins two sources: the program's symbol table
 * gives the function, and a walk over /proc/self/maps gives the file, the offset and whether the
 * memory is executable. The stack scan uses the same walk to learn which words point into code and
 * how far the stack may be read. Results are held in static arrays, so calls must not overlap.
 */
#include "platform/process/fault_site.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "platform/process/elf_function_names.h"
#include "platform/process/signal_safe_write.h"

namespace orvik::platform {
namespace {

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uintptr_t offset = 0;
  bool executable = false;
  const char* path = "";  // valid during the visit only
};

// Parses a hexadecimal number at `at`, advancing past it.
std::uintptr_t parseHex(const char*& at) {
  // Stops at the first character that is no lowercase hex digit: "7f-" gives 7 * 16 + 15 = 127 and
  // leaves at on the dash. No digits give 0.
  std::uintptr_t value = 0;
  for (;; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<std::uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    else return value;
  }
}

void skipField(const char*& at) {
  while (*at != '\0' && *at != ' ') ++at;
  while (*at == ' ') ++at;
}

// "start-end perms offset dev inode   path"
bool parseMapping(const char* line, Mapping& mapping) {
  const char* at = line;
  mapping.start = parseHex(at);
  if (*at++ != '-') return false;
  mapping.end = parseHex(at);
  if (*at++ != ' ') return false;
  // at stands on permissions such as "r-xp", whose third character is the x. The length test keeps
  // a short line from being indexed past its end.
  mapping.executable = std::strlen(at) > 3 && at[2] == 'x';
  skipField(at);
  mapping.offset = parseHex(at);
  while (*at == ' ') ++at;
  skipField(at);  // device
  skipField(at);  // inode
  // Anonymous memory can have nothing after the inode, and path is then the empty string. It
  // points into the line being parsed, so the next line overwrites it.
  mapping.path = at;
  return true;
}

// Calls `visit` with each line of /proc/self/maps until it returns true.
// Lines longer than the line buffer are cut short (only a path suffers).
template <typename Visit>
void forEachMapping(Visit&& visit) {
  // Static, so that these 12 KiB take no room on the stack the handler runs on.
  static char chunk[8192];
  static char line[4096];
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t length = 0;
  bool done = false;
  // A read can end in the middle of a line; line and length carry its beginning over to the next
  // chunk.
  for (ssize_t got; !done && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    for (ssize_t i = 0; i < got && !done; ++i) {
      if (chunk[i] != '\n') {
        if (length + 1 < sizeof line) line[length++] = chunk[i];
        continue;
      }
      line[length] = '\0';
      length = 0;
      Mapping mapping;
      if (parseMapping(line, mapping)) done = visit(mapping);
    }
  }
  ::close(fd);
}

// The name of a fault's si_code, or nullptr.
const char* codeName(int signalNumber, int code) {
  // Such a code has meaning only together with its signal: 1 is SEGV_MAPERR for SIGSEGV but
  // FPE_INTDIV for SIGFPE. The SI_ codes at the end do not depend on the signal.
  if (signalNumber == SIGSEGV && code == SEGV_MAPERR) return "SEGV_MAPERR: nothing mapped there";
  if (signalNumber == SIGSEGV && code == SEGV_ACCERR) return "SEGV_ACCERR: no access of that kind";
  if (signalNumber == SIGBUS && code == BUS_ADRALN) return "BUS_ADRALN";
  if (signalNumber == SIGBUS && code == BUS_ADRERR) return "BUS_ADRERR: past the end of a mapped file";
  if (signalNumber == SIGILL && code == ILL_ILLOPN) return "ILL_ILLOPN";
  if (signalNumber == SIGILL && code == ILL_ILLOPC) return "ILL_ILLOPC";
  if (signalNumber == SIGFPE && code == FPE_INTDIV) return "FPE_INTDIV";
  if (code == SI_USER) return "SI_USER: sent by kill";
  if (code == SI_TKILL) return "SI_TKILL: sent by raise or tgkill";
  return nullptr;
}

#if defined(__x86_64__)
// Whether the bytes before `address` end a call instruction: e8 rel32, or
// ff /2 with a register, memory or displacement operand (2 to 7 bytes).
bool followsCall(std::uintptr_t address, std::uintptr_t codeStart) {
  // Seven is the longest form tried below, so nothing before codeStart is read. A return address
  // nearer to the start than that is passed over.
  if (address - codeStart < 7) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(address);
  if (bytes[-5] == 0xe8) return true;
  for (int length = 2; length <= 7; ++length) {
    // The byte after ff is ModRM, whose bits 3 to 5 pick the operation: for ff d0, d0 >> 3 is 26
    // and 26 & 7 is 2, a call through a register.
    if (bytes[-length] == 0xff && ((bytes[-length + 1] >> 3) & 7) == 2) return true;
  }
  return false;
}
#else
// No instruction bytes are checked on other processors, so a stack word that points into code is
// enough to be collected.
bool followsCall(std::uintptr_t, std::uintptr_t) { return true; }
#endif

}  // namespace

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGFPE: return "SIGFPE";
  }
  return "signal";
}

FaultSite readFaultSite(int signalNumber, const siginfo_t* info, const void* context) {
  FaultSite site;
  site.signal = signalNumber;
  if (info) {
    site.code = info->si_code;
    // The kernel gives a fault a code above 0; 0 and below mean the signal was sent, as with
    // SI_TKILL (-6) from raise. si_pid and si_addr share storage in siginfo, so only the one that
    // fits the code may be read.
    site.sent = info->si_code <= 0;
    if (site.sent) site.sender = info->si_pid;
    else site.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  }
  site.thread = static_cast<pid_t>(::syscall(SYS_gettid));
  ::prctl(PR_GET_NAME, site.threadName, 0, 0, 0);
  site.threadName[16] = '\0';
  if (const auto* ucontext = static_cast<const ucontext_t*>(context)) {
#if defined(__x86_64__)
    site.programCounter = static_cast<std::uintptr_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
    site.stackPointer = static_cast<std::uintptr_t>(ucontext->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    site.programCounter = ucontext->uc_mcontext.pc;
    site.stackPointer = ucontext->uc_mcontext.sp;
#endif
  }
  return site;
}

void writeFaultSite(int fd, const FaultSite& site, const char* prefix) {
  signalSafeWrite(fd, prefix);
  signalSafeWrite(fd, signalName(site.signal));
  signalSafeWrite(fd, " (signal ");
  signalSafeWriteNumber(fd, site.signal);
  if (const char* name = codeName(site.signal, site.code)) {
    signalSafeWrite(fd, ", ");
    signalSafeWrite(fd, name);
  }
  signalSafeWrite(fd, ", code ");
  signalSafeWriteNumber(fd, site.code);
  if (site.sent) {
    signalSafeWrite(fd, ") sent by process ");
    signalSafeWriteNumber(fd, static_cast<int>(site.sender));
  } else {
    signalSafeWrite(fd, ") at address ");
    signalSafeWriteHex(fd, site.address);
  }
  signalSafeWrite(fd, "\n");

  signalSafeWrite(fd, prefix);
  signalSafeWrite(fd, "thread ");
  signalSafeWriteNumber(fd, static_cast<int>(site.thread));
  signalSafeWrite(fd, " \"");
  signalSafeWrite(fd, site.threadName);
  signalSafeWrite(fd, "\" of process ");
  signalSafeWriteNumber(fd, static_cast<int>(::getpid()));
  signalSafeWrite(fd, "\n");

  signalSafeWrite(fd, prefix);
  signalSafeWrite(fd, "program counter ");
  signalSafeWriteHex(fd, site.programCounter);
  signalSafeWrite(fd, ", stack pointer ");
  signalSafeWriteHex(fd, site.stackPointer);
  signalSafeWrite(fd, "; the program counter is in:\n");
  writeCodeLine(fd, site.programCounter);
}

namespace {

// A return address follows its call, which may be a function's last
// instruction (a call that does not return): the call itself is looked up.
std::uintptr_t lookUpAddress(std::uintptr_t address, bool returnAddress) {
  // A call that ends a function spanning 0x1000 to 0x100f returns to 0x1010, already outside it;
  // 0x100f is still inside.
  return returnAddress ? address - 1 : address;
}

// The program's function containing `address`, when its symbol table is
// prepared and names one.
ElfFunctionNames::Function functionAt(std::uintptr_t address, bool returnAddress) {
  ElfFunctionNames::Function function;
  const ElfFunctionNames& names = ElfFunctionNames::forThisProgram();
  if (!names.covers(address)) return function;
  const std::uintptr_t lookedUp = lookUpAddress(address, returnAddress);
  names.find(&lookedUp, 1, &function);
  return function;
}

void writeCodeLineNamed(int fd, std::uintptr_t address, const ElfFunctionNames::Function& function) {
  bool found = false;
  forEachMapping([&](const Mapping& mapping) {
    if (address < mapping.start || address >= mapping.end) return false;
    found = true;
    if (mapping.path[0] != '\0') {
      signalSafeWrite(fd, mapping.path);
      signalSafeWrite(fd, "(+");
      // The offset in the file, not in the mapping: 0x401024 in a mapping that starts at 0x401000
      // with offset 0x1000 gives 0x1024.
      signalSafeWriteHex(fd, address - mapping.start + mapping.offset);
      signalSafeWrite(fd, ") ");
    } else {
      signalSafeWrite(fd, "(anonymous memory) ");
    }
    signalSafeWrite(fd, "[");
    signalSafeWriteHex(fd, address);
    if (!mapping.executable) {
      signalSafeWrite(fd, "] not executable\n");
      return true;
    }
    signalSafeWrite(fd, "]");
    if (function.found) {
      signalSafeWrite(fd, " ");
      ElfFunctionNames::forThisProgram().writeName(fd, function);
      signalSafeWrite(fd, "+");
      // Counted from the address as given, not from the lowered one used for the lookup, so a
      // return address shows where execution would resume.
      signalSafeWriteHex(fd, address - function.start);
    }
    signalSafeWrite(fd, "\n");
    return true;
  });
  // Also reached when /proc/self/maps cannot be opened, since then no mapping is visited.
  if (!found) {
    signalSafeWrite(fd, "[");
    signalSafeWriteHex(fd, address);
    signalSafeWrite(fd, "] in no mapped file\n");
  }
}

}  // namespace

void writeCodeLine(int fd, std::uintptr_t address, bool returnAddress) {
  writeCodeLineNamed(fd, address, functionAt(address, returnAddress));
}

void writeBacktrace(int fd, void* const* frames, int count, std::uintptr_t programCounter) {
  constexpr int kMaxFrames = 256;
  static std::uintptr_t addresses[kMaxFrames];
  static ElfFunctionNames::Function functions[kMaxFrames];
  const ElfFunctionNames& names = ElfFunctionNames::forThisProgram();
  if (count > kMaxFrames) count = kMaxFrames;
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    // The frame equal to programCounter is the instruction that faulted and is looked up
    // unchanged; the others are taken as return addresses and go back by one.
    addresses[i] = lookUpAddress(address, address != programCounter);
  }
  // One pass over the table for all the frames.
  names.find(addresses, count, functions);
  for (int i = 0; i < count; ++i) {
    if (functions[i].found) {
      writeCodeLineNamed(fd, reinterpret_cast<std::uintptr_t>(frames[i]), functions[i]);
    } else {
      ::backtrace_symbols_fd(&frames[i], 1, fd);
    }
  }
}

bool isInCode(std::uintptr_t address) {
  bool inCode = false;
  forEachMapping([&](const Mapping& mapping) {
    if (address < mapping.start || address >= mapping.end) return false;
    inCode = mapping.executable;
    return true;
  });
  // Stays false when no mapping holds address, and when the maps cannot be read.
  return inCode;
}

int scanStackForReturnAddresses(std::uintptr_t stackPointer, std::uintptr_t* found, int capacity) {
  // The executable ranges, and the end of the stack's own mapping.
  constexpr int kMaxRanges = 4096;
  static std::uintptr_t codeStart[kMaxRanges];
  static std::uintptr_t codeEnd[kMaxRanges];
  int ranges = 0;
  std::uintptr_t stackEnd = 0;
  forEachMapping([&](const Mapping& mapping) {
    if (mapping.executable && ranges < kMaxRanges) {
      codeStart[ranges] = mapping.start;
      codeEnd[ranges] = mapping.end;
      ++ranges;
    }
    if (stackPointer >= mapping.start && stackPointer < mapping.end) stackEnd = mapping.end;
    // Goes on to the last line, because code mapped after the stack's own mapping counts as well.
    return false;
  });
  // A stack scan goes no farther than a thread's deepest frames usually reach.
  constexpr std::uintptr_t kScanBytes = 64 * 1024;
  // A pointer in no mapping leaves stackEnd at 0, and reading there would fault. A misaligned one
  // cannot be stepped through word by word.
  if (stackEnd == 0 || stackPointer % sizeof(std::uintptr_t) != 0) return 0;
  // With 8-byte words this bounds the scan to 8192 words, however large the stack's mapping is.
  if (stackEnd - stackPointer > kScanBytes) stackEnd = stackPointer + kScanBytes;
  int count = 0;
  // The stack grows down, so rising addresses lead from the nearest frame outwards. The sum in the
  // condition keeps the last word wholly below stackEnd.
  for (std::uintptr_t at = stackPointer; at + sizeof(std::uintptr_t) <= stackEnd && count < capacity;
       at += sizeof(std::uintptr_t)) {
    const std::uintptr_t word = *reinterpret_cast<const std::uintptr_t*>(at);
    for (int i = 0; i < ranges; ++i) {
      if (word >= codeStart[i] && word < codeEnd[i]) {
        if (followsCall(word, codeStart[i])) found[count++] = word;
        // Mappings do not overlap, so no other range can hold this word, whether or not it
        // followed a call.
        break;
      }
    }
  }
  return count;
}

void writeStackScan(int fd, std::uintptr_t stackPointer, const char* prefix) {
  constexpr int kMaxAddresses = 32;
  static std::uintptr_t found[kMaxAddresses];
  const int count = scanStackForReturnAddresses(stackPointer, found, kMaxAddresses);
  signalSafeWrite(fd, prefix);
  signalSafeWrite(fd, "return addresses found on the stack, nearest first (stale ones among them):\n");
  // The heading is written even when count is 0, so an empty scan still shows in the record.
  for (int i = 0; i < count; ++i) writeCodeLine(fd, found[i], /*returnAddress=*/true);
}

}  // namespace orvik::platform
