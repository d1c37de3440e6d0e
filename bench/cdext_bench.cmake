# CDEXT.COM's figures: resident bytes, the pass-through path, the caller's
# and the private stack, port accesses and instructions per block.
add_executable(cdext_bench ${CMAKE_CURRENT_LIST_DIR}/cdext_bench.cpp ${PROJECT_SOURCE_DIR}/tests/cdext/rig.cpp)
target_include_directories(cdext_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/cdext ${PROJECT_SOURCE_DIR}/tests/common)
target_link_libraries(cdext_bench PRIVATE pcsim)
target_compile_definitions(cdext_bench PRIVATE CDEXT_COM="${COM_OUTPUT_DIR}/CDEXT.COM"
                           CDEXT_ELF="${CMAKE_BINARY_DIR}/cdext/CDEXT.elf")
add_dependencies(cdext_bench CDEXT_com)
set_target_properties(cdext_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
