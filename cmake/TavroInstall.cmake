# Install rules and the package files hosts find the installation by:
#   include/tavro/          kvrt_module.h, content_inspect.h
#   lib/                    libtavro-core.so.1 (SONAME) and its links,
#                           libtavro_ci_extension.so (the module hosts load)
#   bin/                    tavro-inspect
#   lib/cmake/TavroContentInspect/   find_package(TavroContentInspect): Tavro::core,
#                           Tavro::ci_extension, TavroContentInspect_MODULE
#   lib/pkgconfig/          tavro-content-inspect.pc
# On Windows the DLLs (core and extension) go to bin/, the import library of
# the core to lib/.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TAVRO_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(TAVRO_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(TAVRO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavroContentInspect)
set(TAVRO_MODULE_FILE
    ${TAVRO_MODULE_DIR}/libtavro_ci_extension${CMAKE_SHARED_MODULE_SUFFIX})
if(WIN32)
  set(TAVRO_MODULE_FILE ${TAVRO_MODULE_DIR}/tavro_ci_extension.dll)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/include/tavro/kvrt_module.h
              ${CMAKE_SOURCE_DIR}/include/tavro/content_inspect.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavro)

install(TARGETS tavro-core EXPORT TavroContentInspectTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tavro_ci_extension EXPORT TavroContentInspectTargets
        LIBRARY DESTINATION ${TAVRO_MODULE_DIR})

if(TARGET tavro-inspect)
  # Installed, the command finds the core through its run path and the
  # extension in the module directory, both relative to its own directory.
  file(RELATIVE_PATH TAVRO_BIN_TO_MODULES
       /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TAVRO_MODULE_DIR})
  file(RELATIVE_PATH TAVRO_BIN_TO_LIB
       /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  if(NOT TAVRO_BIN_TO_MODULES)
    set(TAVRO_BIN_TO_MODULES .)
  endif()
  target_compile_definitions(tavro_inspect_lib PRIVATE
      TAVRO_INSPECT_MODULE_DIR="${TAVRO_BIN_TO_MODULES}")
  set_target_properties(tavro-inspect PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVRO_BIN_TO_LIB}")
  install(TARGETS tavro-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TavroContentInspectTargets NAMESPACE Tavro::
        DESTINATION ${TAVRO_PACKAGE_DIR})
configure_package_config_file(
    ${CMAKE_SOURCE_DIR}/cmake/TavroContentInspectConfig.cmake.in
    ${CMAKE_BINARY_DIR}/TavroContentInspectConfig.cmake
    INSTALL_DESTINATION ${TAVRO_PACKAGE_DIR}
    PATH_VARS TAVRO_MODULE_FILE)
write_basic_package_version_file(
    ${CMAKE_BINARY_DIR}/TavroContentInspectConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TavroContentInspectConfig.cmake
              ${CMAKE_BINARY_DIR}/TavroContentInspectConfigVersion.cmake
        DESTINATION ${TAVRO_PACKAGE_DIR})

# pkg-config: relocatable, every path relative to the .pc file's directory,
# unless the install prefix holds a character pkgconf cannot take there; the
# install script then writes the absolute form (see the script).
file(RELATIVE_PATH TAVRO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(TAVRO_PC_RELOCATABLE ${CMAKE_BINARY_DIR}/tavro-content-inspect.pc)
set(TAVRO_PC_ABSOLUTE ${CMAKE_BINARY_DIR}/tavro-content-inspect.pc.absolute)
set(TAVRO_PC_PREFIX_TOKEN "%%TAVRO_INSTALL_PREFIX%%")
set(TAVRO_PC_PREFIX "\${pcfiledir}/${TAVRO_PC_TO_PREFIX}")
set(TAVRO_PC_QUOTE "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tavro-content-inspect.pc.in ${TAVRO_PC_RELOCATABLE} @ONLY)
set(TAVRO_PC_PREFIX "${TAVRO_PC_PREFIX_TOKEN}")
set(TAVRO_PC_QUOTE "\"")
configure_file(${CMAKE_SOURCE_DIR}/cmake/tavro-content-inspect.pc.in ${TAVRO_PC_ABSOLUTE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tavro-content-inspect-pc-install.cmake.in
               ${CMAKE_BINARY_DIR}/tavro-content-inspect-pc-install.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/tavro-content-inspect-pc-install.cmake)
