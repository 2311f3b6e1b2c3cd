# Run by `cmake --install` (see DorvikInstall.cmake): installs each public
# header of DORVIK_HEADERS, a path under DORVIK_SOURCE_DIR such as
# .../stl/export.h, as DORVIK_INCLUDE_DESTINATION/stl/export.h. Its includes
# of the project's headers, which name them from the repository's root
# (`#include "solid/solid.h"`), become the installed names
# (`#include "dorvik/solid/solid.h"`); the libraries' headers include the
# standard ones with <>, so every quoted include with a folder is one of
# ours. The rewritten copy is staged in DORVIK_STAGING_DIR, and written
# there only when its text changes, so that file(INSTALL) sees an unchanged
# header as up to date and honours DESTDIR and the install manifest as
# install(FILES) does.
foreach(header IN LISTS DORVIK_HEADERS)
  file(RELATIVE_PATH name "${DORVIK_SOURCE_DIR}" "${header}")
  get_filename_component(folder "${name}" DIRECTORY)
  file(READ "${header}" text)
  string(REGEX REPLACE "#include \"([a-z0-9_]+/)" "#include \"dorvik/\\1"
    text "${text}")
  set(staged "${DORVIK_STAGING_DIR}/${name}")
  set(old "")
  if(EXISTS "${staged}")
    file(READ "${staged}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${staged}" "${text}")
  endif()
  file(INSTALL DESTINATION
    "${CMAKE_INSTALL_PREFIX}/${DORVIK_INCLUDE_DESTINATION}/${folder}"
    TYPE FILE FILES "${staged}")
endforeach()
