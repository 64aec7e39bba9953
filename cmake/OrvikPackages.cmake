# Every package the program, its tests and benchmarks import, each defined
# once, as a global imported target the folders link by name. One pkg-config
# module per target: a folder lists exactly what it uses.
find_package(PkgConfig REQUIRED)

# The soname ("libexample.so.3") of lib<name> among the link libraries after
# `out`, for a library the program opens on first use rather than links.
function(orvik_soname_of out name)
  set(_found "")
  foreach(_link IN LISTS ARGN)
    if(_link MATCHES "/lib${name}\\.so$")
      get_filename_component(_real "${_link}" REALPATH)
      get_filename_component(_real "${_real}" NAME)
      string(REGEX REPLACE "^(lib${name}\\.so\\.[0-9]+).*$" "\\1" _found "${_real}")
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "lib${name}'s soname not found among ${ARGN}")
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# WebRTC (Debian's libtgowt); linked only under src/calls/media.
find_package(tg_owt REQUIRED)
# tg_owt decodes H.264 with FFmpeg's codec library, which pulls some thirty
# more libraries into the process. They are opened with the first H.264
# stream of a call instead of at start: orvik_video_codec_library stands in
# for the few functions tg_owt calls, and the FFmpeg libraries leave its link.
get_target_property(_owt_links tg_owt::tg_owt INTERFACE_LINK_LIBRARIES)
foreach(_ffmpeg avcodec avutil)
  string(TOUPPER ${_ffmpeg} _upper)
  set(_path "")
  foreach(_link IN LISTS _owt_links)
    if(_link MATCHES "/lib${_ffmpeg}\\.so$")
      set(_path "${_link}")
    endif()
  endforeach()
  if(NOT _path)
    message(FATAL_ERROR "tg_owt no longer links lib${_ffmpeg}: review orvik_video_codec_library")
  endif()
  orvik_soname_of(ORVIK_${_upper}_SONAME ${_ffmpeg} "${_path}")
endforeach()
list(FILTER _owt_links EXCLUDE REGEX "/lib(avcodec|avformat|avutil|swscale|swresample)\\.so$")
list(APPEND _owt_links orvik_video_codec_library)
# The libraries only the call engine uses are linked into the program from
# their static archives: as shared libraries (some fifty of Abseil's alone,
# the VP8/VP9 and Opus codecs, and the X extensions for capturing a window
# and injecting remote input) the dynamic loader opened, searched and
# relocated every one of them at each start, before main, for a call the run
# may never make. In the program their code is only read from disk when a
# call first runs it.
set(_owt_static_links "")
foreach(_link IN LISTS _owt_links)
  set(_archive "")
  if(_link MATCHES "^(.*/lib(vpx|opus|Xtst|Xcomposite))\\.so$")
    set(_archive "${CMAKE_MATCH_1}.a")
  endif()
  if(_archive AND EXISTS "${_archive}")
    list(APPEND _owt_static_links "${_archive}")
    # An archive's own shared dependencies come after it: with --as-needed
    # the linker drops a shared library nothing before it has used.
    if(_link MATCHES "^(.*)/libXtst\\.so$")
      list(APPEND _owt_static_links "${CMAKE_MATCH_1}/libXext.so" "${CMAKE_MATCH_1}/libX11.so")
    elseif(_link MATCHES "^(.*)/libXcomposite\\.so$")
      list(APPEND _owt_static_links "${CMAKE_MATCH_1}/libX11.so")
    endif()
  else()
    list(APPEND _owt_static_links "${_link}")
  endif()
endforeach()
set(_owt_links "${_owt_static_links}")
get_directory_property(_imported IMPORTED_TARGETS)
foreach(_target IN LISTS _imported)
  if(NOT _target MATCHES "^absl::")
    continue()
  endif()
  get_target_property(_type ${_target} TYPE)
  if(NOT _type STREQUAL "SHARED_LIBRARY")
    continue()
  endif()
  foreach(_config NONE RELEASE RELWITHDEBINFO DEBUG)
    get_target_property(_location ${_target} IMPORTED_LOCATION_${_config})
    if(_location AND _location MATCHES "^(.*/libabsl_[a-z0-9_]+)\\.so[.0-9]*$")
      if(EXISTS "${CMAKE_MATCH_1}.a")
        set_target_properties(${_target} PROPERTIES IMPORTED_LOCATION_${_config} "${CMAKE_MATCH_1}.a")
      endif()
    endif()
  endforeach()
endforeach()
set_target_properties(tg_owt::tg_owt PROPERTIES INTERFACE_LINK_LIBRARIES "${_owt_links}")
# The SRTP library does its cryptography through NSS, five more libraries
# the loader would open and relocate at every start. It is opened with the
# first call instead: orvik_srtp_library stands in for the functions tg_owt
# calls.
get_target_property(_srtp_links tg_owt::libsrtp INTERFACE_LINK_LIBRARIES)
if(NOT _srtp_links MATCHES "/libsrtp2\\.so$")
  message(FATAL_ERROR "tg_owt no longer links libsrtp2 alone: review orvik_srtp_library")
endif()
orvik_soname_of(ORVIK_SRTP_SONAME srtp2 "${_srtp_links}")
set_target_properties(tg_owt::libsrtp PROPERTIES INTERFACE_LINK_LIBRARIES orvik_srtp_library)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0 gio-2.0 gobject-2.0)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET GLOBAL gio-unix-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET GLOBAL gtk4>=4.8)
# Window placement on X11 (EWMH) through the GDK X11 surface.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
# Tests that need a font to have or lack a glyph bring a font of their own
# into the process's fontconfig fonts and tell Pango's font map.
pkg_check_modules(TEST_FONTS REQUIRED IMPORTED_TARGET GLOBAL fontconfig pangoft2)
# OpenGL's renderer name, to tell a software rasteriser (GTK depends on it).
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET GLOBAL epoxy)
pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET GLOBAL gtkmm-4.0>=4.8)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET GLOBAL libsoup-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkitgtk-6.0>=2.40 javascriptcoregtk-6.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
# The sound server's client library: its headers, not the library. The
# program opens it the first time it asks the audio hardware anything
# (src/platform/audio/pulse_library.cpp stands in for its functions), so a
# start does not load it and the sound file codecs it pulls in.
pkg_check_modules(PULSE REQUIRED libpulse)
add_library(orvik_pulse_headers INTERFACE)
target_include_directories(orvik_pulse_headers SYSTEM INTERFACE ${PULSE_INCLUDE_DIRS})
target_compile_options(orvik_pulse_headers INTERFACE ${PULSE_CFLAGS_OTHER})
orvik_soname_of(ORVIK_PULSE_SONAME pulse ${PULSE_LINK_LIBRARIES})
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET GLOBAL
  gstreamer-1.0>=1.20 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-pbutils-1.0)
pkg_check_modules(MEDIA_FILES REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0 cairo)
# The PDF library's headers, not the library: the program opens it with the
# first PDF it reads (src/files/pdf_library.cpp stands in for its functions).
pkg_check_modules(POPPLER REQUIRED poppler-glib)
add_library(orvik_poppler_headers INTERFACE)
target_include_directories(orvik_poppler_headers SYSTEM INTERFACE ${POPPLER_INCLUDE_DIRS})
target_compile_options(orvik_poppler_headers INTERFACE ${POPPLER_CFLAGS_OTHER})
orvik_soname_of(ORVIK_POPPLER_GLIB_SONAME poppler-glib ${POPPLER_LINK_LIBRARIES})
