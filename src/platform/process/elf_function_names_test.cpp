/*
 * Builds a small ELF image byte by byte in a string, writes it to a temporary folder and checks
 * which function name an address in a made-up load range gets. Cases reach into the image through
 * symbol and section to damage a field before the file is written. Lookups go through nameAt,
 * which turns a result into text such as "first+15". The last test looks up a function of the test
 * program itself instead.
 */
#include "platform/process/elf_function_names.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

constexpr std::uintptr_t kLoadBase = 0x400000;
constexpr std::uintptr_t kBegin = kLoadBase;
constexpr std::uintptr_t kEnd = kLoadBase + 0x2000;

// The places of a small ELF file's parts, for the cases that damage them.
constexpr std::size_t kNamesAt = sizeof(Elf64_Ehdr);
// The offsets serve as st_name: 1 is "first", 7 is "second", 14 is "data". With the terminator the
// compiler adds, sizeof kNames is 19.
constexpr char kNames[] = "\0first\0second\0data";
// 64 + 19 + 5 = 88, a multiple of 8; the 5 depends on the length of kNames and has to change with
// it.
constexpr std::size_t kSymbolsAt = kNamesAt + sizeof kNames + 5;  // 8-aligned
constexpr std::size_t kSymbolCount = 5;
// Five symbols of 24 bytes put the section headers at 88 + 120 = 208, and three headers of 64
// bytes make kFileSize 400.
constexpr std::size_t kSectionsAt = kSymbolsAt + kSymbolCount * sizeof(Elf64_Sym);
constexpr std::size_t kSectionCount = 3;
constexpr std::size_t kFileSize = kSectionsAt + kSectionCount * sizeof(Elf64_Shdr);

// The pointer goes into the string's own buffer, so it is good only until the string is resized.
// No bounds are checked: offset must leave room for a whole T.
template <typename T>
T* at(std::string& file, std::size_t offset) {
  return reinterpret_cast<T*>(file.data() + offset);
}

Elf64_Sym* symbol(std::string& file, std::size_t index) { return at<Elf64_Sym>(file, kSymbolsAt + index * sizeof(Elf64_Sym)); }
Elf64_Shdr* section(std::string& file, std::size_t index) { return at<Elf64_Shdr>(file, kSectionsAt + index * sizeof(Elf64_Shdr)); }

// An ELF file with a symbol table of two functions, "first" at 0x1000 and
// "second" at 0x1020 (0x10 bytes each, a gap between them), and an object
// "data" at 0x1040.
std::string smallElf() {
  std::string file(kFileSize, '\0');
  auto* header = at<Elf64_Ehdr>(file, 0);
  std::memcpy(header->e_ident, ELFMAG, SELFMAG);
  header->e_ident[EI_CLASS] = ELFCLASS64;
  header->e_ident[EI_DATA] = ELFDATA2LSB;
  header->e_ident[EI_VERSION] = EV_CURRENT;
  header->e_type = ET_DYN;
  header->e_version = EV_CURRENT;
  header->e_ehsize = sizeof(Elf64_Ehdr);
  header->e_shoff = kSectionsAt;
  header->e_shentsize = sizeof(Elf64_Shdr);
  // Section 0 stays all zero, as ELF reserves it. Section 1 holds the symbols, and its sh_link of
  // 2 leads to the names in section 2.
  header->e_shnum = kSectionCount;
  std::memcpy(file.data() + kNamesAt, kNames, sizeof kNames);
  const auto function = [&](std::size_t index, std::uint32_t name, std::uint64_t value, unsigned char type) {
    *symbol(file, index) = Elf64_Sym{name, static_cast<unsigned char>(ELF64_ST_INFO(STB_GLOBAL, type)), 0, 1, value, 0x10};
  };
  function(1, 1, 0x1000, STT_FUNC);
  function(2, 7, 0x1020, STT_FUNC);
  function(3, 14, 0x1040, STT_OBJECT);
  // An undefined function: no address of its own.
  function(4, 1, 0, STT_FUNC);
  // Replaces the index 1 set by the lambda. Taken as defined, this symbol would claim the 0x10
  // bytes from kLoadBase on for "first".
  symbol(file, 4)->st_shndx = SHN_UNDEF;
  *section(file, 1) = Elf64_Shdr{0, SHT_SYMTAB, 0, 0, kSymbolsAt, kSymbolCount * sizeof(Elf64_Sym), 2, 1, 8, sizeof(Elf64_Sym)};
  *section(file, 2) = Elf64_Shdr{0, SHT_STRTAB, 0, 0, kNamesAt, sizeof kNames, 0, 0, 1, 0};
  return file;
}

// The name found for `address`, or "(none)".
std::string nameAt(const ElfFunctionNames& names, std::uintptr_t address) {
  ElfFunctionNames::Function function;
  names.find(&address, 1, &function);
  if (!function.found) return "(none)";
  int ends[2];
  if (::pipe(ends) != 0) return "(no pipe)";
  // Nothing reads the pipe during this write, so a name has to fit in the pipe's buffer or the
  // call could block.
  names.writeName(ends[1], function);
  ::close(ends[1]);
  std::string name;
  char buffer[256];
  // read reports the end only once the write end is closed; left open, it would keep this loop
  // waiting forever.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) name.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  // function.start is an address in the process, not a symbol value: 0x401024 - 0x401020 gives
  // "second+4".
  return name + "+" + std::to_string(address - function.start);
}

TEST(ElfFunctionNames, NamesTheFunctionContainingAnAddressAndNothingElse) {
  testing::TempDir folder;
  testing::TempDir::writeFile(folder / "program", smallElf());
  ElfFunctionNames names;
  ASSERT_TRUE(names.open(::open((folder / "program").c_str(), O_RDONLY | O_CLOEXEC), kLoadBase, kBegin, kEnd));
  struct Case {
    std::uintptr_t address;
    const char* name;
  };
  // A function's end is exclusive: "first" covers 0x1000 to 0x100f, so 0x100f gives +15 and 0x1010
  // falls in the gap. 0x1044 lies in an object, which is no function, and the last four rows lie
  // outside the load range.
  const Case cases[] = {
      {kLoadBase + 0x1000, "first+0"},  {kLoadBase + 0x100f, "first+15"}, {kLoadBase + 0x1010, "(none)"},
      {kLoadBase + 0x1024, "second+4"}, {kLoadBase + 0x1044, "(none)"},   {kLoadBase + 0x10, "(none)"},
      {kLoadBase - 0x10, "(none)"},     {kEnd + 0x1000, "(none)"},        {0, "(none)"},
      {~std::uintptr_t{0}, "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameAt(names, c.address), c.name) << std::hex << c.address;
  }
  // Several at once, in one pass.
  const std::uintptr_t addresses[] = {kLoadBase + 0x1024, kLoadBase + 0x1010, kLoadBase + 0x1001};
  ElfFunctionNames::Function functions[3];
  // The addresses are not in ascending order, and each result must land at the index of its
  // address.
  names.find(addresses, 3, functions);
  EXPECT_TRUE(functions[0].found && functions[0].start == kLoadBase + 0x1020);
  EXPECT_FALSE(functions[1].found);
  EXPECT_TRUE(functions[2].found && functions[2].start == kLoadBase + 0x1000);
}

TEST(ElfFunctionNames, ADamagedOrMissingTableNamesNothingWithoutReadingPastIt) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    // Whether open accepts the file. A bad name in one symbol does not refuse the table: that
    // symbol goes unnamed while "first" is still found.
    bool opens;
    const char* nameOfSecond;  // what the address 4 bytes into "second" gets
  };
  // The values near ~0ull make sums wrap: e_shoff becomes 2^64 - 9, and adding the 192 bytes of
  // headers gives 183, which a plain comparison with the 400-byte file would accept.
  const Case cases[] = {
      {"not an ELF file", [](std::string& f) { f[1] = 'X'; }, false, ""},
      {"32-bit", [](std::string& f) { f[EI_CLASS] = ELFCLASS32; }, false, ""},
      {"stripped: no symbol table", [](std::string& f) { section(f, 1)->sh_type = SHT_PROGBITS; }, false, ""},
      {"no sections", [](std::string& f) { at<Elf64_Ehdr>(f, 0)->e_shnum = 0; }, false, ""},
      {"cut short in the section headers", [](std::string& f) { f.resize(kSectionsAt + 10); }, false, ""},
      {"cut short in the symbols", [](std::string& f) { f.resize(kSymbolsAt + 30); }, false, ""},
      {"section headers past the end", [](std::string& f) { at<Elf64_Ehdr>(f, 0)->e_shoff = ~0ull - 8; }, false, ""},
      {"a section count past the end", [](std::string& f) { at<Elf64_Ehdr>(f, 0)->e_shnum = 0xfff0; }, false, ""},
      {"symbols past the end", [](std::string& f) { section(f, 1)->sh_size = ~0ull - 100; }, false, ""},
      {"symbols at an offset that wraps", [](std::string& f) { section(f, 1)->sh_offset = ~0ull - 8; }, false, ""},
      {"names past the end", [](std::string& f) { section(f, 2)->sh_size = kFileSize; }, false, ""},
      {"names linked to no section", [](std::string& f) { section(f, 1)->sh_link = 7; }, false, ""},
      {"names linked to the symbols", [](std::string& f) { section(f, 1)->sh_link = 1; }, false, ""},
      {"symbols of another size", [](std::string& f) { section(f, 1)->sh_entsize = 16; }, false, ""},
      {"a name past the names", [](std::string& f) { symbol(f, 2)->st_name = sizeof kNames + 3; }, true, "(none)"},
      // The last name runs to the table's end: no byte after it is read.
      {"names without their last zero",
       [](std::string& f) {
         // Overwrites the closing zero at index 18. Symbol 2 then starts at 14, so its name is the
         // five bytes "dataZ" up to the table's end.
         f[kNamesAt + sizeof kNames - 1] = 'Z';
         symbol(f, 2)->st_name = 14;
       },
       true, "dataZ+4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = smallElf();
    c.damage(file);
    testing::TempDir folder;
    testing::TempDir::writeFile(folder / "program", file);
    ElfFunctionNames names;
    // Kept in a variable so that its closing can be checked below, before anything else is opened
    // and given the same number.
    const int fd = ::open((folder / "program").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(names.open(fd, kLoadBase, kBegin, kEnd), c.opens);
    EXPECT_EQ(names.isOpen(), c.opens);
    if (!c.opens) {
      // Closed at once: nothing is kept open for a file that names nothing.
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
      EXPECT_EQ(nameAt(names, kLoadBase + 0x1024), "(none)");
    } else {
      EXPECT_EQ(nameAt(names, kLoadBase + 0x1024), c.nameOfSecond);
      EXPECT_EQ(nameAt(names, kLoadBase + 0x1004), "first+4");
    }
  }
}

// An update puts a new copy of the program in its place; a crash later names
// the running program's functions, not the new file's.
TEST(ElfFunctionNames, TheFileAsOpenedIsReadAfterItIsReplacedOrCutShort) {
  testing::TempDir folder;
  const auto path = folder / "program";
  testing::TempDir::writeFile(path, smallElf());
  ElfFunctionNames names;
  ASSERT_TRUE(names.open(::open(path.c_str(), O_RDONLY | O_CLOEXEC), kLoadBase, kBegin, kEnd));
  std::string newer = smallElf();
  // In the new file "second" moves to 0x1800 and is called "newest", so reading that file would
  // give "(none)" at 0x1024 and "newest+4" at 0x1804.
  symbol(newer, 2)->st_value = 0x1800;
  std::memcpy(newer.data() + kNamesAt + 7, "newest", 6);
  testing::TempDir::writeFile(folder / "program.new", newer);
  std::filesystem::rename(folder / "program.new", path);
  EXPECT_EQ(nameAt(names, kLoadBase + 0x1024), "second+4");
  EXPECT_EQ(nameAt(names, kLoadBase + 0x1804), "(none)");

  // The same file cut short in place: what it no longer holds names nothing.
  testing::TempDir::writeFile(folder / "cut", smallElf());
  ElfFunctionNames cut;
  // Opened for writing too because ftruncate needs it. It is used again after open, which must
  // therefore leave this descriptor open.
  const int fd = ::open((folder / "cut").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(cut.open(fd, kLoadBase, kBegin, kEnd));
  // Keeps 88 + 24 = 112 bytes: the header, the names and the empty symbol 0. Both functions are
  // gone although open has already accepted the table.
  ASSERT_EQ(::ftruncate(fd, kSymbolsAt + sizeof(Elf64_Sym)), 0);
  EXPECT_EQ(nameAt(cut, kLoadBase + 0x1024), "(none)");
}

[[gnu::noinline]] int aFunctionOfThisProgram(int value) {
  asm volatile("" : "+r"(value));
  return value * 3;
}

TEST(ElfFunctionNames, NamesAFunctionOfTheRunningProgram) {
  ElfFunctionNames names;
  ASSERT_TRUE(names.openThisProgram());
  const auto address = reinterpret_cast<std::uintptr_t>(&aFunctionOfThisProgram);
  ASSERT_TRUE(names.covers(address));
  const std::string found = nameAt(names, address + 1);
  ASSERT_EQ(found.substr(found.size() - 2), "+1") << found;
  int status = 0;
  // The symbol table holds the mangled name, so "+1" is cut off before demangling. The result
  // comes from malloc, hence std::free below.
  char* demangled = abi::__cxa_demangle(found.substr(0, found.size() - 2).c_str(), nullptr, nullptr, &status);
  ASSERT_EQ(status, 0) << found;
  EXPECT_EQ(std::string(demangled), "orvik::platform::(anonymous namespace)::aFunctionOfThisProgram(int)");
  std::free(demangled);
}

}  // namespace
}  // namespace orvik::platform
