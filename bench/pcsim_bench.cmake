# Emulation speed of pcsim: a register loop and a program reading a file
# through the kernel.
add_executable(pcsim_bench ${CMAKE_CURRENT_LIST_DIR}/pcsim_bench.cpp)
target_link_libraries(pcsim_bench PRIVATE pcsim)
target_include_directories(pcsim_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
set_target_properties(pcsim_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
