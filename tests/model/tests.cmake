# The committed model tables must be what the generator makes of the committed
# weights file and graph description.
find_program(TAVRO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVRO_PYTHON3)
  find_program(TAVRO_PYTHON3 NAMES python3)
endif()
if(TAVRO_PYTHON3)
  add_test(NAME model_tables_current
           COMMAND ${TAVRO_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/model/gen_model_tables.py --check
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()

# Shared helpers of the model tests (synthetic images, the double-precision
# forward of the tables).
if(TARGET model_tests)
  target_sources(model_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/model_test_support.cpp)
  # The ONNX Runtime test runs the tools and scripts of the source tree.
  target_compile_definitions(model_tests PRIVATE TAVRO_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()
