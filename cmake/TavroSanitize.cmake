# Sanitizer builds: -DTAVRO_SANITIZE=address,undefined or -DTAVRO_SANITIZE=thread
# (any list -fsanitize= takes). Everything is instrumented: the library, the
# extension, the tools and the tests, whatever kernels the selection holds.
# The run-time options the tests need are in cmake/sanitizer_options.cpp,
# which tavro_sanitizer_options(<executable>) links in.
set(TAVRO_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
if(TAVRO_SANITIZE)
  add_compile_options(-fsanitize=${TAVRO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVRO_SANITIZE})
  message(STATUS "Sanitizers: ${TAVRO_SANITIZE}")
endif()

# Fuzzing builds (-DTAVRO_FUZZ=ON, clang): every object carries libFuzzer's
# coverage instrumentation and the fuzz_<name> programs are built. Meant to
# go with -DTAVRO_SANITIZE=address,undefined (fuzz/run.sh sets both).
option(TAVRO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(TAVRO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Gives an executable the sanitizers' run-time options (nothing otherwise).
function(tavro_sanitizer_options target)
  if(TAVRO_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_options.cpp)
  endif()
endfunction()

# True when `name` (address, undefined, thread, ...) is in TAVRO_SANITIZE.
function(tavro_sanitizer_enabled name out)
  string(REPLACE "," ";" list "${TAVRO_SANITIZE}")
  if(name IN_LIST list)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
