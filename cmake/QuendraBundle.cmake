# App bundles: folders laid out as "<Name>.app/Contents/{Info.plist,MacOS,
# Resources}", with the real program in Contents/MacOS.
#
# quendra_add_bundle(<target>
#   NAME <name>               the bundle is <DESTINATION>/<name>.app
#   DESTINATION <folder>
#   PROGRAM <executable target>
#   [HELPERS <executable target>...]  further programs beside it in
#                             Contents/MacOS, which the program starts
#   IDENTIFIER <bundle identifier>
#   VERSION <version>
#   [RESOURCES <path>...]     files or folders copied into Contents/Resources
#                             under their own names (modes and links kept)
#   [RESOURCE_CONTENTS <folder>...]  folders whose contents go there
#   [DEPENDS <file or target>...])
#
# The bundle is assembled anew into a scratch folder and renamed into place,
# so a stale file never lives on and a failed step leaves no half bundle.
# Its programs and the programs among RESOURCES lose their debug information
# (what is installed stays small); the build's own programs keep it, and the
# same build ID ties a bundle's copy to them. The sanitizer build keeps it in
# the bundles too: its reports name functions and lines from it.
# The target gets the properties QUENDRA_BUNDLE (the bundle's path) and
# QUENDRA_BUNDLE_STAMP (a file that changes whenever the bundle does, for
# DEPENDS of whoever copies it).
set(QUENDRA_BUNDLE_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/assemble-bundle.cmake")
set(QUENDRA_BUNDLE_PLIST "${PROJECT_SOURCE_DIR}/packaging/Info.plist.in")

function(quendra_add_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "NAME;DESTINATION;PROGRAM;IDENTIFIER;VERSION" "HELPERS;RESOURCES;RESOURCE_CONTENTS;DEPENDS")
  set(bundle "${arg_DESTINATION}/${arg_NAME}.app")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(config "${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle.cmake")

  set(lines "")
  string(APPEND lines "set(BUNDLE [==[${bundle}]==])\n")
  string(APPEND lines "set(PROGRAM [==[$<TARGET_FILE:${arg_PROGRAM}>]==])\n")
  string(APPEND lines "set(EXECUTABLE [==[$<TARGET_FILE_NAME:${arg_PROGRAM}>]==])\n")
  string(APPEND lines "set(NAME [==[${arg_NAME}]==])\n")
  string(APPEND lines "set(IDENTIFIER [==[${arg_IDENTIFIER}]==])\n")
  string(APPEND lines "set(VERSION [==[${arg_VERSION}]==])\n")
  string(APPEND lines "set(PLIST_TEMPLATE [==[${QUENDRA_BUNDLE_PLIST}]==])\n")
  if(NOT QUENDRA_SANITIZE AND CMAKE_STRIP)
    string(APPEND lines "set(STRIP [==[${CMAKE_STRIP}]==])\n")
  else()
    string(APPEND lines "set(STRIP)\n")
  endif()
  string(APPEND lines "set(HELPERS)\n")
  foreach(helper IN LISTS arg_HELPERS)
    string(APPEND lines "list(APPEND HELPERS [==[$<TARGET_FILE:${helper}>]==])\n")
  endforeach()
  string(APPEND lines "set(RESOURCES)\n")
  foreach(item IN LISTS arg_RESOURCES)
    string(APPEND lines "list(APPEND RESOURCES [==[${item}]==])\n")
  endforeach()
  string(APPEND lines "set(RESOURCE_CONTENTS)\n")
  foreach(item IN LISTS arg_RESOURCE_CONTENTS)
    string(APPEND lines "list(APPEND RESOURCE_CONTENTS [==[${item}]==])\n")
  endforeach()
  file(GENERATE OUTPUT "${config}" CONTENT "${lines}")

  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -D "CONFIG=${config}" -P "${QUENDRA_BUNDLE_SCRIPT}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${arg_PROGRAM} ${arg_HELPERS} "${config}" "${QUENDRA_BUNDLE_SCRIPT}" "${QUENDRA_BUNDLE_PLIST}"
            ${arg_DEPENDS}
    COMMENT "Assembling ${arg_NAME}.app"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
  set_target_properties(${target} PROPERTIES
    QUENDRA_BUNDLE "${bundle}"
    QUENDRA_BUNDLE_STAMP "${stamp}")
endfunction()
