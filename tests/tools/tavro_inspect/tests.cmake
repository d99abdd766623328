# Unit tests of the command's readers and options, and runs of the built
# tavro-inspect binary compared with a direct in-process inspector.
if(TARGET tools_tavro_inspect_tests)
  target_link_libraries(tools_tavro_inspect_tests PRIVATE tavro_inspect_lib tavro_ci_module)
  add_dependencies(tools_tavro_inspect_tests tavro-inspect tavro_ci_extension)
  target_compile_definitions(tools_tavro_inspect_tests PRIVATE
      TAVRO_INSPECT_PATH="$<TARGET_FILE:tavro-inspect>"
      TAVRO_REPORT_CHECK_JS="${CMAKE_CURRENT_LIST_DIR}/report_check.js"
      TAVRO_TEST_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test_artifacts")
endif()

# FFmpeg's libraries and zlib belong to the command: the extension a host
# loads must not need them.
find_program(TAVRO_READELF NAMES readelf)
if(TARGET tavro_ci_extension AND TAVRO_READELF AND NOT WIN32)
  add_test(NAME extension_needs_no_tool_libraries
           COMMAND sh -c "\"$1\" -d \"$2\" | grep NEEDED && ! \"$1\" -d \"$2\" | grep -E 'NEEDED.*(libav|libsw|libz[.]|libpng)'"
                   sh ${TAVRO_READELF} $<TARGET_FILE:tavro_ci_extension>)
endif()
