# rfstool: time to list, check and repair volumes of 10,000 entries.
if(TARGET rfstool_testkit)
  add_executable(rfstool_bench ${CMAKE_CURRENT_LIST_DIR}/rfstool_bench.cpp)
  target_compile_options(rfstool_bench PRIVATE -Wall -Wextra)
  target_link_libraries(rfstool_bench PRIVATE rfstool_testkit)
endif()
