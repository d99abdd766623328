# The inspector tests link the module objects directly (the extension itself
# exports nothing) and load the built extension for the load-time checks.
# On Windows the extension is loaded by file name from the test program's
# directory, where the build puts every DLL.
if(TARGET modules_content_inspect_tests)
  target_link_libraries(modules_content_inspect_tests PRIVATE tavro_ci_module tavro-core ${CMAKE_DL_LIBS})
  add_dependencies(modules_content_inspect_tests tavro_ci_extension)
  if(WIN32)
    set(extension_path "$<TARGET_FILE_NAME:tavro_ci_extension>")
  else()
    set(extension_path "$<TARGET_FILE:tavro_ci_extension>")
  endif()
  target_compile_definitions(modules_content_inspect_tests PRIVATE
      TAVRO_CI_EXTENSION_PATH="${extension_path}")
endif()

if(WIN32)
  # The DLLs import only what the platform provides (KERNEL32, msvcrt) and,
  # for the extension, the host core; the extension's export table is empty.
  find_program(TAVRO_PE_OBJDUMP NAMES ${TAVRO_MINGW_TRIPLE}-objdump x86_64-w64-mingw32-objdump objdump)
  add_test(NAME content_inspect_dlls_import_only_the_platform_and_export_nothing
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_pe_imports.sh ${TAVRO_PE_OBJDUMP}
                   $<TARGET_FILE:tavro_ci_extension> $<TARGET_FILE:tavro-core>)
  return()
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

# The host header's tests call the extension object through the host's own
# view of its virtual slots, as a host does; the undefined-behaviour
# sanitizer's dynamic type check would take that view for a wrong type.
tavro_sanitizer_enabled(undefined TAVRO_UBSAN)
if(TAVRO_UBSAN)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/host_header_test.cpp
                              PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()

# A host whose core keeps its registry in a function-local static std::map
# (destroyed among the program's statics at exit): the extension must give
# its name back while that registry is alive, at dlclose and at a normal exit
# with the library still loaded. The program is its own host core (it exports
# the core's functions), so it does not link the stand-in.
add_executable(static_registry_host ${CMAKE_CURRENT_LIST_DIR}/static_registry_host.cpp)
target_include_directories(static_registry_host PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(static_registry_host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(static_registry_host PROPERTIES ENABLE_EXPORTS ON)
tavro_sanitizer_options(static_registry_host)
# It calls the extension object through the host's view of its slots, as
# tavro-inspect does (see the vptr note above).
if(TAVRO_UBSAN)
  target_compile_options(static_registry_host PRIVATE -fno-sanitize=vptr)
endif()
add_dependencies(static_registry_host tavro_ci_extension)
foreach(mode exit dlclose)
  add_test(NAME content_inspect_unregisters_while_a_static_host_registry_lives_${mode}
           COMMAND static_registry_host $<TARGET_FILE:tavro_ci_extension> ${mode})
endforeach()
