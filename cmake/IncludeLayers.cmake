# The layer order of src/: the one place it is written down. A folder may
# include its own headers and those of any layer listed before its own; never
# a layer after it, nor a neighbour on its own line (folders on one line do
# not know each other). A folder belongs to the longest entry that prefixes
# it: src/platform/audio is "platform", src/calls/signaling/socketio is
# "calls/signaling". Subsystems reach a higher layer only through interfaces
# placed low (platform::PageScriptSink, platform::MessageRoutes).
#
# The rich-text room is in wings: its model (the document and its text
# rules) lies below everything and includes nothing else of ours; its
# readers and its view lie side by side just below the viewers, so that
# neither includes the other: what joins them (the viewer's window, the
# tests that read a file and show it) is in the viewers' layer above both.
#
# The call manager's room is in parts too: what its parts share (the call's
# types and record, the call's life they ask steps of, the ports they talk
# to and those ports' backends) lies below them; each part (the incoming
# call, ICE recovery, the running call's media and limits) includes that and
# the layers below, never another part nor the manager, which composes them
# from the layer above and passes between them what one needs of another.
set(ORVIK_INCLUDE_LAYERS
  "viewers/rich_text/model"
  "platform"
  "core"
  "calls/signaling"
  "calls/media"
  "calls/control/shared"
  "calls/control/incoming calls/control/recovery calls/control/in_call"
  "calls/control"
  "calls/screens"
  "calls/windows"
  "files updater"
  "viewers/rich_text/read viewers/rich_text/view"
  "viewers"
  "web"
  "app"
)
# Programs that share no code with the rest: they include only themselves.
set(ORVIK_ISOLATED_FOLDERS "installer")
# Rooms of a folder, side by side within its layer: a room may include its
# folder's headers and those of the layers below, never another room, and
# the folder's own files include none of its rooms, so that what rooms
# share lies in the folder itself. The rich-text readers' RTF and DOCX
# rooms share their values (limits, statuses, a formula's reader) through
# read/, and neither reads the other's.
set(ORVIK_INCLUDE_ROOMS
  "viewers/rich_text/read/rtf viewers/rich_text/read/docx"
)

# Checks every #include "..." of the C++ files under SOURCE_DIR (a src/ tree)
# against the order and the rooms above; prints each edge that points up or
# sideways and fails when there is one.
#
#   cmake -DSOURCE_DIR=<repo>/src -P cmake/IncludeLayers.cmake
if(CMAKE_SCRIPT_MODE_FILE AND SOURCE_DIR)
  set(folderNames "")
  set(folderRanks "")
  set(rank 0)
  foreach(line IN LISTS ORVIK_INCLUDE_LAYERS)
    string(REPLACE " " ";" folders "${line}")
    foreach(folder IN LISTS folders)
      list(APPEND folderNames "${folder}")
      list(APPEND folderRanks "${rank}")
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  list(APPEND folderNames ${ORVIK_ISOLATED_FOLDERS})
  foreach(folder IN LISTS ORVIK_ISOLATED_FOLDERS)
    list(APPEND folderRanks "isolated")
  endforeach()

  # The listed folder a path (relative to src/) belongs to; empty when none.
  function(orvik_layer_of path outFolder)
    set(best "")
    string(LENGTH "" bestLength)
    foreach(folder IN LISTS folderNames)
      string(FIND "${path}/" "${folder}/" at)
      string(LENGTH "${folder}" length)
      if(at EQUAL 0 AND length GREATER bestLength)
        set(best "${folder}")
        set(bestLength ${length})
      endif()
    endforeach()
    set(${outFolder} "${best}" PARENT_SCOPE)
  endfunction()

  # The room a path (relative to src/) lies in; empty when none.
  string(REPLACE " " ";" rooms "${ORVIK_INCLUDE_ROOMS}")
  function(orvik_room_of path outRoom)
    set(found "")
    foreach(room IN LISTS rooms)
      string(FIND "${path}/" "${room}/" at)
      if(at EQUAL 0)
        set(found "${room}")
      endif()
    endforeach()
    set(${outRoom} "${found}" PARENT_SCOPE)
  endfunction()

  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h.in")
  set(violations 0)
  foreach(source IN LISTS sources)
    get_filename_component(sourceFolder "${source}" DIRECTORY)
    orvik_layer_of("${sourceFolder}" from)
    if(from STREQUAL "")
      message("${source}: its folder has no place in the layer order (cmake/IncludeLayers.cmake)")
      math(EXPR violations "${violations} + 1")
      continue()
    endif()
    list(FIND folderNames "${from}" fromIndex)
    list(GET folderRanks ${fromIndex} fromRank)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${include}")
      get_filename_component(targetFolder "${target}" DIRECTORY)
      # A header beside the file, or one that is not ours (generated, WebRTC's).
      if(targetFolder STREQUAL "" OR NOT EXISTS "${SOURCE_DIR}/${target}")
        continue()
      endif()
      orvik_layer_of("${targetFolder}" to)
      if(to STREQUAL from)
        # Within a layer, only into the room the file is in, or outside any.
        orvik_room_of("${sourceFolder}" fromRoom)
        orvik_room_of("${targetFolder}" toRoom)
        if(NOT toRoom STREQUAL "" AND NOT toRoom STREQUAL fromRoom)
          if(fromRoom STREQUAL "")
            set(fromRoom "${from}")
          endif()
          message("${source} includes \"${target}\": ${fromRoom} may not include ${toRoom}")
          math(EXPR violations "${violations} + 1")
        endif()
        continue()
      endif()
      if(to STREQUAL "")
        continue()
      endif()
      list(FIND folderNames "${to}" toIndex)
      list(GET folderRanks ${toIndex} toRank)
      if(fromRank STREQUAL "isolated" OR toRank STREQUAL "isolated" OR NOT toRank LESS fromRank)
        message("${source} includes \"${target}\": ${from} may not include ${to}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
  list(LENGTH sources checked)
  if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include edge(s) against the layer order in ${checked} files")
  endif()
  message("include edges of ${checked} files follow the layer order")
endif()
