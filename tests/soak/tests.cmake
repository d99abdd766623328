# The soak and streams tests drive extension objects through the module's
# control callback, linked in directly.
if(TARGET soak_tests)
  target_link_libraries(soak_tests PRIVATE tavro_ci_module)
endif()
