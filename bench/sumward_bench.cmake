# SUMWARD's MD5 cost on the target, from the built program.
if(TARGET SUMWARD_com)
  add_executable(sumward_bench ${CMAKE_CURRENT_LIST_DIR}/sumward_bench.cpp)
  target_compile_options(sumward_bench PRIVATE -Wall -Wextra)
  target_compile_definitions(sumward_bench PRIVATE
    SUMWARD_ELF="${CMAKE_BINARY_DIR}/sumward/SUMWARD.elf"
    SUMWARD_COM="${COM_OUTPUT_DIR}/SUMWARD.COM")
  target_link_libraries(sumward_bench PRIVATE unicorn)
  add_dependencies(sumward_bench SUMWARD_com)
endif()
# The whole program in the emulated PC, when it is built.
if(TARGET sumward_bench AND TARGET pcsim)
  target_link_libraries(sumward_bench PRIVATE pcsim)
  target_compile_definitions(sumward_bench PRIVATE SUMWARD_WITH_PCSIM)
endif()
