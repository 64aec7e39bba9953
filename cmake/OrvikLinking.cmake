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
