# Links `target` without exporting its symbols to the dynamic loader: tens of
# thousands of names cost memory at start and a longer search for every
# symbol a library looks up. WebKit's and libsoup's pkg-config files ask for
# --export-dynamic (through gmodule); the switch placed among the libraries
# comes after theirs and wins. Only the functions the program puts in front
# of the libraries' own stay exported, so that the libraries call them. The
# crash backtrace names the program's frames from its symbol table instead.
function(orvik_link_without_exported_symbols target)
  target_link_libraries(${target} PRIVATE
    -Wl,--no-export-dynamic
    -Wl,--export-dynamic-symbol=pthread_create
    -Wl,--export-dynamic-symbol=XSetErrorHandler)
endfunction()

# Packs the relative relocations of `target` (DT_RELR, glibc 2.36): the
# program's tens of thousands of them take a few KiB instead of most of a
# MiB that the loader reads and keeps resident at every start.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ORVIK_LINKER_PACKS_RELATIVE_RELOCS)
function(orvik_pack_relative_relocations target)
  if(ORVIK_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# Gives each function and object of the program's own code a section of its
# own, so that the program's link drops the ones nothing reaches
# (orvik_drop_unreached_sections): a static library brings whole files, and
# a file's unused functions and their tables would otherwise sit between the
# used ones, read into memory with them at every start. Every file is
# compiled so, the tests' too: the libraries are built once for both.
string(APPEND CMAKE_C_FLAGS " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_CXX_FLAGS " -ffunction-sections -fdata-sections")
function(orvik_drop_unreached_sections target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
