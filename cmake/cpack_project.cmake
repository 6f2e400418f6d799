# Read by cpack once for each package it makes (CPACK_GENERATOR is the one
# being made). The .deb holds, besides everything a plain install puts in
# place, the debian component: the Debian changelog and the lintian override,
# which belong to no other install.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_ARCTOOLS_BINARY_DIR};arctools;ALL;/"
      "${CPACK_ARCTOOLS_BINARY_DIR};arctools;debian;/")
endif()
