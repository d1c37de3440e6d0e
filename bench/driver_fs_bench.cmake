# What a drive served by ROOTFS.COM costs the emulated PC: directories of
# 10 to 10,000 entries, port accesses per 2048 bytes on each disk backing,
# and emulation speed on small reads.
if(TARGET ROOTFS_com AND TARGET CDEXT_com)
  add_executable(driver_fs_bench ${CMAKE_CURRENT_LIST_DIR}/driver_fs_bench.cpp)
  target_link_libraries(driver_fs_bench PRIVATE pcsim rfsvolume)
  target_include_directories(driver_fs_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(driver_fs_bench PRIVATE COM_DIR="${COM_OUTPUT_DIR}")
  add_dependencies(driver_fs_bench ROOTFS_com CDEXT_com)
  set_target_properties(driver_fs_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
