# The inspector tests link the module objects directly (the extension itself
# exports nothing) and load the built extension for the load-time checks.
if(TARGET modules_content_inspect_tests)
  target_link_libraries(modules_content_inspect_tests PRIVATE tavro_ci_module tavro-core ${CMAKE_DL_LIBS})
  add_dependencies(modules_content_inspect_tests tavro_ci_extension)
  target_compile_definitions(modules_content_inspect_tests PRIVATE
      TAVRO_CI_EXTENSION_PATH="$<TARGET_FILE:tavro_ci_extension>")
endif()

# The extension must not export a single function: the host reaches it only
# through the callback it registers at load.
add_test(NAME content_inspect_extension_exports_no_functions
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh $<TARGET_FILE:tavro_ci_extension>)

# Registration with the host core must run before the library's C++ static
# constructors (the layer registrations): the initialiser is first in line.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME content_inspect_extension_registers_before_static_constructors
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_init_order.py
                   $<TARGET_FILE:tavro_ci_extension>)
endif()
