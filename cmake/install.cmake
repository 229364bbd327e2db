# Installs the header, the shared library (with its SONAME), the keldc tool and its man page, a
# pkg-config file and a CMake package that gives the target keldc::keldc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(keldc PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS keldc EXPORT keldcTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/keldc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/keldc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET keldc_tool_installed)
  # The installed tool finds the library of its own prefix wherever the prefix is moved.
  file(RELATIVE_PATH _lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(keldc_tool_installed PROPERTIES INSTALL_RPATH "\$ORIGIN/${_lib_from_bin}")
  install(TARGETS keldc_tool_installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/keldc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/templates/keldc.pc.in ${CMAKE_BINARY_DIR}/keldc.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/keldc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT keldcTargets NAMESPACE keldc:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keldc)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/templates/keldcConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/keldcConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keldc)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/keldcConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/keldcConfig.cmake ${CMAKE_BINARY_DIR}/keldcConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/keldc)
