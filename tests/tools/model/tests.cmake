# The ONNX export and import tools (Python unittest; exit 77, a skip, when
# /usr/bin/python3 lacks numpy or onnx).
find_program(TAVRO_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TAVRO_SYSTEM_PYTHON3)
  add_test(NAME onnx_tools
           COMMAND ${TAVRO_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/onnx_tools_test.py
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(onnx_tools PROPERTIES SKIP_RETURN_CODE 77
                       ENVIRONMENT "TAVRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
