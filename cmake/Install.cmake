# What `cmake --install` puts under the prefix: the shared library (with its
# SONAME links, or the DLL and its import library), the public header, the
# tool, a CMake package (find_package(OclLineMapper) gives the imported target
# OclLineMapper::ocl_line_mapper) and a pkg-config file (ocl-line-mapper).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LINEMAP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OclLineMapper)

target_include_directories(ocl_line_mapper PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS ocl_line_mapper EXPORT OclLineMapperTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ocl-linemap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT OclLineMapperTargets NAMESPACE OclLineMapper:: DESTINATION ${LINEMAP_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OclLineMapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OclLineMapperConfig.cmake INSTALL_DESTINATION ${LINEMAP_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OclLineMapperConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OclLineMapperConfig.cmake ${PROJECT_BINARY_DIR}/OclLineMapperConfigVersion.cmake
  DESTINATION ${LINEMAP_PACKAGE_DIR})

# The .pc file finds the prefix from its own place, so that it stays right
# whatever prefix `cmake --install --prefix` is given.
file(RELATIVE_PATH LINEMAP_PKGCONFIG_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ocl-line-mapper.pc.in ${PROJECT_BINARY_DIR}/ocl-line-mapper.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ocl-line-mapper.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
