# Unit tests of the command's readers and options, and runs of the built
# tavro-inspect binary compared with a direct in-process inspector.
if(TARGET tools_tavro_inspect_tests)
  target_link_libraries(tools_tavro_inspect_tests PRIVATE tavro_inspect_lib tavro_ci_module)
  add_dependencies(tools_tavro_inspect_tests tavro-inspect tavro_ci_extension)
  target_compile_definitions(tools_tavro_inspect_tests PRIVATE
      TAVRO_INSPECT_PATH="$<TARGET_FILE:tavro-inspect>")
endif()
