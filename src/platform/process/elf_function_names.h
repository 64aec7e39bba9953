// Names of the program's own functions for a crash backtrace, read from its
// ELF symbol table (.symtab). The program exports no symbols to the dynamic
// loader, so dladdr and backtrace_symbols_fd(3) cannot name its frames.
//
// Everything that costs nothing is done once, before any crash: the file is
// opened and its descriptor kept (an update that installs a new copy over
// the folder leaves the running file readable through it), its section
// headers are checked and the table's place is noted. The lookups then read
// the file with pread(2) into static buffers: async-signal-safe, no
// allocation, no locks, no stdio. A file without a symbol table (stripped)
// or with a damaged one names nothing; the caller keeps its unnamed line.
//
// Names are written mangled, as demangling allocates; the test runner pipes
// crash records through c++filt.
//
// THREAD-SAFETY: open() and prepareForThisProgram() before any crash, from
// one thread; the lookups from one thread at a time (the crashing thread
// that reports), as they share a static buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik::platform {

class ElfFunctionNames {
 public:
  // The function that contains an address, when one does.
  struct Function {
    bool found = false;
    std::uintptr_t start = 0;  // its address in the running process
    std::uint32_t name = 0;    // its name's place in the string table
  };

  ElfFunctionNames() = default;
  ~ElfFunctionNames();
  ElfFunctionNames(const ElfFunctionNames&) = delete;
  ElfFunctionNames& operator=(const ElfFunctionNames&) = delete;

  // Takes `fd`, a 64-bit ELF file of this machine, loaded at `loadBase` and
  // mapped over [begin, end) in this process; closes it at once when it has
  // no usable symbol table. Whether it has one.
  [[nodiscard]] bool open(int fd, std::uintptr_t loadBase, std::uintptr_t begin, std::uintptr_t end);

  // The file of the running program, through /proc/self/exe and the
  // loader's record of where it was loaded.
  [[nodiscard]] bool openThisProgram();

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] std::uintptr_t loadBase() const { return loadBase_; }

  // Whether `address` lies in the file's mapping.
  [[nodiscard]] bool covers(std::uintptr_t address) const { return isOpen() && address >= begin_ && address < end_; }

  // Finds the function containing each of `addresses`, in one pass over the
  // table. Async-signal-safe.
  void find(const std::uintptr_t* addresses, int count, Function* functions) const;

  // Writes the function's name (at most kMaxName bytes of it). Async-signal-safe.
  void writeName(int fd, const Function& function) const;

  static constexpr std::size_t kMaxName = 1024;

  // The program's own table, opened by prepareForThisProgram(); closed when
  // it was not called or found none.
  static ElfFunctionNames& forThisProgram();
  static void prepareForThisProgram();

 private:
  int fd_ = -1;
  std::uintptr_t loadBase_ = 0;
  std::uintptr_t begin_ = 0;
  std::uintptr_t end_ = 0;
  std::uint64_t symbolsAt_ = 0;
  std::uint64_t symbolCount_ = 0;
  std::uint64_t namesAt_ = 0;
  std::uint64_t namesSize_ = 0;
};

}  // namespace orvik::platform
