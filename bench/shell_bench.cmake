# SHELL.COM's figures: its size, the memory it keeps while a child runs,
# the memory a child gets, its stack on the deepest line, and instructions
# per batch line.
if(TARGET SHELL_com AND TARGET PROBE_com)
  add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
  target_link_libraries(shell_bench PRIVATE pcsim)
  get_property(shell_stack GLOBAL PROPERTY SHELL_STACK_SIZE)
  target_compile_definitions(shell_bench PRIVATE COM_OUTPUT_DIR="${COM_OUTPUT_DIR}"
                             SHELL_STACK_SIZE=${shell_stack})
  add_dependencies(shell_bench SHELL_com PROBE_com SORT_com FIND_com)
  set_target_properties(shell_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
