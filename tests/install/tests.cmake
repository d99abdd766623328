# cmake --install into a temporary prefix, then build the example host
# against the installed package and run it, run the installed tavro-inspect,
# and build a C program from the pkg-config file. Not in a sanitizer build:
# its libraries need the sanitizer runtime, which a host's plain build lacks.
if(NOT WIN32 AND TARGET tavro-inspect AND NOT TAVRO_SANITIZE)
  add_test(NAME install_builds_and_runs_minimal_host
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_INSTALL_LIBDIR}
                   ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR})
  set_tests_properties(install_builds_and_runs_minimal_host PROPERTIES TIMEOUT 300)
elseif(WIN32 AND CMAKE_TOOLCHAIN_FILE)
  # The same for the Windows build: the example built with the toolchain,
  # run under Wine.
  get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  add_test(NAME install_builds_and_runs_minimal_host_on_windows
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install_windows.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${toolchain} ${CMAKE_GENERATOR})
  set_tests_properties(install_builds_and_runs_minimal_host_on_windows PROPERTIES TIMEOUT 300)
endif()
