/*
 * Maps code addresses to function names by reading an ELF file's symbol table straight from its
 * descriptor. Opening does the checking and the allocation, and keeps only the descriptor, the
 * address range and the places of the symbol and string tables. A lookup then has two steps:
 * `find` scans the symbols and records where each name lies, and `writeName` fetches that name and
 * writes it out. On a closed object both do nothing beyond clearing the results, so callers need
 * no check of their own.
 */
#include "platform/process/elf_function_names.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/process/signal_safe_write.h"

namespace orvik::platform {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read (a file cut
// short since it was checked).
bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped; 0 means
    // the end of the file.
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Whether [offset, offset + size) lies in a file of `fileSize` bytes.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  // Subtracting avoids the wrap that `offset + size` could have with damaged values: offset 90 and
  // size 20 in 100 bytes fails, as 20 > 10.
  return offset <= fileSize && size <= fileSize - offset;
}

// Where the program was loaded and which addresses its segments cover.
struct ProgramMapping {
  std::uintptr_t loadBase = 0;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool found = false;
};

int findProgramMapping(dl_phdr_info* info, std::size_t, void* data) {
  auto* mapping = static_cast<ProgramMapping*>(data);
  // The loader lists the program first.
  mapping->loadBase = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    // The range grows to span every loadable segment, so gaps between segments count as covered
    // too.
    mapping->begin = mapping->found ? std::min(mapping->begin, begin) : begin;
    mapping->end = mapping->found ? std::max(mapping->end, end) : end;
    mapping->found = true;
  }
  // Nonzero stops dl_iterate_phdr, so the libraries after the program never widen the range.
  return 1;
}

}  // namespace

ElfFunctionNames::~ElfFunctionNames() {
  if (fd_ >= 0) ::close(fd_);
}

bool ElfFunctionNames::open(int fd, std::uintptr_t loadBase, std::uintptr_t begin, std::uintptr_t end) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  struct stat file {};
  Elf64_Ehdr header{};
  // A failed ::open arrives here as -1 and is turned away before any read.
  const bool isElf = fd >= 0 && ::fstat(fd, &file) == 0 && readAt(fd, &header, sizeof header, 0) &&
                     std::equal(header.e_ident, header.e_ident + SELFMAG, ELFMAG) &&
                     header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr);
  const auto fileSize = static_cast<std::uint64_t>(file.st_size);
  if (!isElf || !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), fileSize)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const auto sections = std::make_unique<Elf64_Shdr[]>(header.e_shnum);
  bool found = readAt(fd, sections.get(), header.e_shnum * sizeof(Elf64_Shdr), header.e_shoff);
  const Elf64_Shdr* symbols = nullptr;
  for (int i = 0; found && i < header.e_shnum && !symbols; ++i) {
    if (sections[i].sh_type == SHT_SYMTAB) symbols = &sections[i];
  }
  // `sh_link` is the index of the symbols' string table; it is checked against the section count
  // before it is used as one.
  found = found && symbols && symbols->sh_entsize == sizeof(Elf64_Sym) && symbols->sh_link < header.e_shnum &&
          sections[symbols->sh_link].sh_type == SHT_STRTAB &&
          fits(symbols->sh_offset, symbols->sh_size, fileSize) &&
          fits(sections[symbols->sh_link].sh_offset, sections[symbols->sh_link].sh_size, fileSize);
  if (!found) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  loadBase_ = loadBase;
  begin_ = begin;
  end_ = end;
  symbolsAt_ = symbols->sh_offset;
  symbolCount_ = symbols->sh_size / sizeof(Elf64_Sym);
  namesAt_ = sections[symbols->sh_link].sh_offset;
  namesSize_ = sections[symbols->sh_link].sh_size;
  return true;
}

bool ElfFunctionNames::openThisProgram() {
  ProgramMapping mapping;
  ::dl_iterate_phdr(&findProgramMapping, &mapping);
  if (!mapping.found) return false;
  // /proc/self/exe is the file the process started from, even after a new
  // copy has taken its name.
  return open(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC), mapping.loadBase, mapping.begin, mapping.end);
}

void ElfFunctionNames::find(const std::uintptr_t* addresses, int count, Function* functions) const {
  // Cleared first, so that an early return still leaves every result defined.
  for (int i = 0; i < count; ++i) functions[i] = Function{};
  if (fd_ < 0) return;
  static Elf64_Sym chunk[256];
  // 600 symbols are read as 256, 256 and 88.
  for (std::uint64_t first = 0; first < symbolCount_; first += std::size(chunk)) {
    const std::uint64_t inChunk = std::min<std::uint64_t>(std::size(chunk), symbolCount_ - first);
    // Matches from earlier chunks are kept when a read fails.
    if (!readAt(fd_, chunk, inChunk * sizeof(Elf64_Sym), symbolsAt_ + first * sizeof(Elf64_Sym))) return;
    for (std::uint64_t s = 0; s < inChunk; ++s) {
      const Elf64_Sym& symbol = chunk[s];
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0 ||
          symbol.st_name >= namesSize_) {
        continue;
      }
      const std::uintptr_t start = loadBase_ + symbol.st_value;
      for (int i = 0; i < count; ++i) {
        // The first symbol that matches wins where several share an address.
        if (functions[i].found || !covers(addresses[i])) continue;
        // The end is exclusive: with start 0x1200 and size 0x40, 0x123f matches and 0x1240 does
        // not.
        if (addresses[i] >= start && addresses[i] - start < symbol.st_size) {
          functions[i] = Function{true, start, symbol.st_name};
        }
      }
    }
  }
}

void ElfFunctionNames::writeName(int fd, const Function& function) const {
  if (fd_ < 0 || !function.found || function.name >= namesSize_) return;
  static char name[kMaxName + 1];
  // Near the table's end fewer than kMaxName bytes remain, and the read must not run past it.
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxName, namesSize_ - function.name));
  const ssize_t got = ::pread(fd_, name, size, static_cast<off_t>(namesAt_ + function.name));
  // Ends a name cut at kMaxName, and makes it empty when the read fails.
  name[got > 0 ? got : 0] = '\0';
  signalSafeWrite(fd, name);
}

ElfFunctionNames& ElfFunctionNames::forThisProgram() {
  // Never deleted, so the descriptor stays open for a crash during exit.
  static auto* names = new ElfFunctionNames;
  return *names;
}

void ElfFunctionNames::prepareForThisProgram() {
  ElfFunctionNames& names = forThisProgram();
  // A repeated call keeps the table already open. Failure is ignored because a closed table simply
  // names nothing.
  if (!names.isOpen()) (void)names.openThisProgram();
}

}  // namespace orvik::platform
