# cmake --install into a temporary prefix, then build the example host
# against the installed package and run it, run the installed tavro-inspect,
# and build a C program from the pkg-config file.
if(NOT WIN32 AND TARGET tavro-inspect)
  add_test(NAME install_builds_and_runs_minimal_host
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_install.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_INSTALL_LIBDIR}
                   ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR})
  # Builds a small project: keep it off the critical path of the parallel run.
  set_tests_properties(install_builds_and_runs_minimal_host PROPERTIES TIMEOUT 300)
endif()
