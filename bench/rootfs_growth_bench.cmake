# ROOTFS.COM: instructions of a create in large directories, and how far
# files written in turn grow.
if(TARGET rootfs_rig AND TARGET SUMWARD_com)
  add_executable(rootfs_growth_bench ${CMAKE_CURRENT_LIST_DIR}/rootfs_growth_bench.cpp)
  target_link_libraries(rootfs_growth_bench PRIVATE rootfs_rig)
  target_compile_options(rootfs_growth_bench PRIVATE -Wall -Wextra)
  add_dependencies(rootfs_growth_bench SUMWARD_com)
  set_target_properties(rootfs_growth_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
