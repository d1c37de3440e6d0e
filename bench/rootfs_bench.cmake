# ROOTFS.COM's figures: resident size, stack depth, seek calls by distance,
# and instructions per lookup and per read.
if(TARGET rootfs_rig)
  add_executable(rootfs_bench ${CMAKE_CURRENT_LIST_DIR}/rootfs_bench.cpp)
  target_link_libraries(rootfs_bench PRIVATE rootfs_rig)
  target_compile_options(rootfs_bench PRIVATE -Wall -Wextra)
  set_target_properties(rootfs_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
