# Reading a 64 KiB file from the root volume through ROOTFS.COM on each disk
# backing: host image, ATA hard disk through the firmware, CD-ROM through
# CDEXT.COM.
if(TARGET ROOTFS_com AND TARGET CDEXT_com AND TARGET rfstool)
  add_executable(rootvol_bench ${CMAKE_CURRENT_LIST_DIR}/rootvol_bench.cpp)
  target_link_libraries(rootvol_bench PRIVATE pcsim)
  target_include_directories(rootvol_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(rootvol_bench PRIVATE COM_DIR="${COM_OUTPUT_DIR}"
                             RFSTOOL="$<TARGET_FILE:rfstool>")
  set_target_properties(rootvol_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(rootvol_bench ROOTFS_com CDEXT_com rfstool)
endif()
