# Pictures drawn as SVG in the sources and shown at start as PNG: rendered at
# build time, so that showing them never brings in the SVG renderer, and
# compiled into the program as GResources.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found (Debian: librsvg2-bin): it renders the pictures shown at start")
endif()
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# Renders `svg` into `png`, `side` pixels square (its aspect kept).
function(orvik_render_svg svg png side)
  get_filename_component(dir ${png} DIRECTORY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width ${side} --height ${side} --keep-aspect-ratio --output ${png} ${svg}
    DEPENDS ${svg}
    VERBATIM)
endfunction()

# Compiles the resource list `xml`, whose files lie in `dir` and are built by
# the rules of the further arguments, into the C source `c`; the program
# registers it by calling `<c_name>_register_resource()`.
function(orvik_compile_resources xml dir c c_name)
  add_custom_command(
    OUTPUT ${c}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${c} --sourcedir=${dir}
            --generate-source --c-name ${c_name} --manual-register ${xml}
    DEPENDS ${xml} ${ARGN}
    VERBATIM)
  # The generated file holds the pictures as one long string literal.
  set_source_files_properties(${c} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
endfunction()
