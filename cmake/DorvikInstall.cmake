# Namespaced targets and install rules for the dorvik libraries.
#
# The libraries are known as dorvik::solid, dorvik::objects, dorvik::stl,
# dorvik::simplify and dorvik::threemf (with dorvik::parallel, dorvik::mesh,
# dorvik::files and dorvik::exports, which the exports are made of), in
# this tree (through ALIAS targets) and in an installed package alike. `cmake --install` puts the public headers
# under include/dorvik/, where they are included with the prefix
# (`#include <dorvik/stl/export.h>` for stl/export.h), the libraries, the
# dorvik program with its manual page dorvik(1) and a CMake package that
# `find_package(dorvik 0.2)` finds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DORVIK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dorvik)
set(DORVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dorvik)

foreach(part solid parallel objects mesh files exports stl simplify)
  add_library(dorvik::${part} ALIAS dorvik_${part})
  set_target_properties(dorvik_${part} PROPERTIES
    EXPORT_NAME ${part}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endforeach()
# A target name may not start with a digit; the library file is dorvik_3mf.
add_library(dorvik::threemf ALIAS dorvik_3mf)
set_target_properties(dorvik_3mf PROPERTIES
  EXPORT_NAME threemf
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

# Every library reaches the headers through dorvik_solid.
target_include_directories(dorvik_solid PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# In a shared build, the installed program and libraries find the libraries
# installed beside them (dorvik_stl and dorvik_objects need dorvik_solid).
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH _dorvik_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(dorvik PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_dorvik_bin_to_lib}")
  set_target_properties(dorvik_solid dorvik_parallel dorvik_objects
    dorvik_mesh dorvik_files dorvik_exports dorvik_stl dorvik_simplify
    dorvik_3mf PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

if(NOT DORVIK_INSTALL)
  return()
endif()

# The public headers, which each library names with dorvik_public_headers()
# in its CMakeLists.txt. The shape graph (solid/node.h), the meshing and the
# exports' internals stay private; none of these includes them. In the tree
# a header includes another by its path from the root ("solid/solid.h");
# installed under include/dorvik/, it names it <dorvik/solid/solid.h>, so
# the installed copies have their includes rewritten
# (DorvikInstallHeaders.cmake), at install time, with nothing made at
# configure time.
get_property(_dorvik_headers GLOBAL PROPERTY DORVIK_PUBLIC_HEADERS)
install(CODE "
  set(DORVIK_HEADERS \"${_dorvik_headers}\")
  set(DORVIK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(DORVIK_STAGING_DIR \"${PROJECT_BINARY_DIR}/installed_headers\")
  set(DORVIK_INCLUDE_DESTINATION \"${DORVIK_INSTALL_INCLUDEDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/DorvikInstallHeaders.cmake\")"
  COMPONENT dorvik_headers)

install(TARGETS dorvik_solid dorvik_parallel dorvik_objects dorvik_mesh
  dorvik_files dorvik_exports dorvik_stl dorvik_simplify dorvik_3mf
  EXPORT dorvikTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dorvik
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/dorvik.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT dorvikTargets
  NAMESPACE dorvik::
  DESTINATION ${DORVIK_INSTALL_CMAKEDIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/dorvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dorvikConfig.cmake
  INSTALL_DESTINATION ${DORVIK_INSTALL_CMAKEDIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/dorvikConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/dorvikConfig.cmake
  ${PROJECT_BINARY_DIR}/dorvikConfigVersion.cmake
  DESTINATION ${DORVIK_INSTALL_CMAKEDIR})
