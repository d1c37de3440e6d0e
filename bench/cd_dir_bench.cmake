# DIR on a root volume on a CD-ROM read through CDEXT.COM: int 13h calls of
# a DIR of one named file and of a whole directory.
if(TARGET ROOTFS_com AND TARGET CDEXT_com)
  add_executable(cd_dir_bench ${CMAKE_CURRENT_LIST_DIR}/cd_dir_bench.cpp)
  target_link_libraries(cd_dir_bench PRIVATE pcsim rfsvolume)
  target_include_directories(cd_dir_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(cd_dir_bench PRIVATE COM_DIR="${COM_OUTPUT_DIR}")
  add_dependencies(cd_dir_bench ROOTFS_com CDEXT_com)
  set_target_properties(cd_dir_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
