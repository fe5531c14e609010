# Read by cpack for each package generator.
# The RPM holds the program and its manual page only: the changelog and the
# copyright notice are files that Debian's policy asks of a .deb.
if(CPACK_GENERATOR STREQUAL "RPM")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_dir};Wadrix;program;/")
endif()
