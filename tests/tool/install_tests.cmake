# The installed tree: a C host (pkg-config) and a C++ host (find_package) built against it.
# Sanitized builds leave the sanitizer runtime to the host program, so only plain builds run it.
if(NOT QUAVELOX_SANITIZE)
  add_test(NAME InstalledTree.HostsBuildAndRun
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
endif()
