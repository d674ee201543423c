# Install rules: the library with its header, pkg-config file and CMake package, and the
# default bank. The tool installs itself (tools/quavelox).
include(CMakePackageConfigHelpers)

set(QUAVELOX_BANK_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quavelox/bank)
set(QUAVELOX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quavelox)

install(TARGETS quavelox EXPORT QuaveloxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quavelox.h ${PROJECT_SOURCE_DIR}/include/quavelox_engine.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QuaveloxTargets NAMESPACE Quavelox:: DESTINATION ${QUAVELOX_CMAKE_INSTALL_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuaveloxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/QuaveloxConfig.cmake
  INSTALL_DESTINATION ${QUAVELOX_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QUAVELOX_BANK_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/QuaveloxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/QuaveloxConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/QuaveloxConfigVersion.cmake
  DESTINATION ${QUAVELOX_CMAKE_INSTALL_DIR})

# @ONLY, and the prefix substituted at install time, so `cmake --install --prefix` is honoured.
configure_file(${PROJECT_SOURCE_DIR}/quavelox.pc.in ${PROJECT_BINARY_DIR}/quavelox.pc.in.configured @ONLY)
install(CODE "
  set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${PROJECT_BINARY_DIR}/quavelox.pc.in.configured\" pc)
  string(REGEX REPLACE \"^prefix=[^\\n]*\" \"prefix=\${pc_prefix}\" pc \"\${pc}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/quavelox.pc\" \"\${pc}\")")
install(FILES ${PROJECT_BINARY_DIR}/quavelox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The default bank, built by the importer into the build tree.
install(DIRECTORY ${PROJECT_BINARY_DIR}/share/quavelox/bank/
  DESTINATION ${QUAVELOX_BANK_INSTALL_DIR} OPTIONAL)
