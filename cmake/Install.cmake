# What `cmake --install` puts under the prefix, in four components:
#   runtime      the shared library (with its SONAME link; on Windows the DLL)
#   development  the public headers, the linker name link (the import library
#                on Windows), a CMake package (find_package(OclLineMapper)
#                gives the imported target OclLineMapper::ocl_line_mapper)
#                and a pkg-config file (ocl-line-mapper)
#   tools        ocl-linemap and its manual page ocl-linemap(1)
#   examples     the example host's source, its kernels and a CMake project
#                that builds the host against the installed package, in
#                share/ocl-line-mapper/examples
# `cmake --install build --component runtime` installs the library alone;
# without --component everything is installed. --strip drops the debug
# information from the library and the tool.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LINEMAP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OclLineMapper)

target_include_directories(ocl_line_mapper PUBLIC
  "$<BUILD_INTERFACE:${LINEMAP_PUBLIC_INCLUDE_DIRS}>"
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS ocl_line_mapper EXPORT OclLineMapperTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS ocl-linemap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${LINEMAP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

install(EXPORT OclLineMapperTargets NAMESPACE OclLineMapper:: DESTINATION ${LINEMAP_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OclLineMapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OclLineMapperConfig.cmake INSTALL_DESTINATION ${LINEMAP_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OclLineMapperConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OclLineMapperConfig.cmake ${PROJECT_BINARY_DIR}/OclLineMapperConfigVersion.cmake
  DESTINATION ${LINEMAP_PACKAGE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so that it stays right
# whatever prefix `cmake --install --prefix` is given.
file(RELATIVE_PATH LINEMAP_PKGCONFIG_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ocl-line-mapper.pc.in ${PROJECT_BINARY_DIR}/ocl-line-mapper.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ocl-line-mapper.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

set(LINEMAP_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/ocl-line-mapper/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/installed/CMakeLists.txt
  DESTINATION ${LINEMAP_EXAMPLES_DIR} COMPONENT examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/kernels/ DESTINATION ${LINEMAP_EXAMPLES_DIR}/kernels
  COMPONENT examples FILES_MATCHING PATTERN "*.cl")
