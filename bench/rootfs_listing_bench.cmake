# ROOTFS.COM's listing costs: instructions of a cold listing of 10 to 10,000
# entries, and of one 512-byte read_file.
if(TARGET rootfs_rig)
  add_executable(rootfs_listing_bench ${CMAKE_CURRENT_LIST_DIR}/rootfs_listing_bench.cpp)
  target_link_libraries(rootfs_listing_bench PRIVATE rootfs_rig)
  target_compile_options(rootfs_listing_bench PRIVATE -Wall -Wextra)
  set_target_properties(rootfs_listing_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
