# The booted kernel's figures on QEMU: its size, the memory left for
# programs, the time from power-on to the first program and to the prompt.
if(TARGET kernel_test_image AND TARGET boot_image)
  add_executable(kernel_boot_bench ${CMAKE_CURRENT_LIST_DIR}/kernel_boot_bench.cpp
                 ${PROJECT_SOURCE_DIR}/tests/kernel/qemu_boot.cpp)
  target_include_directories(kernel_boot_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/kernel)
  target_compile_definitions(kernel_boot_bench PRIVATE
    KTEST_IMAGE="${CMAKE_BINARY_DIR}/tests/kernel/ktest.img" HD_IMAGE="${CMAKE_BINARY_DIR}/boot/hd.img"
    KERNEL_BIN="${KERNEL_BIN}" KERNEL_MAP="${CMAKE_BINARY_DIR}/kernel/core/kernel.map"
    BOOT_SECTOR="${CMAKE_BINARY_DIR}/boot/bootsect.bin" MKBOOTIMG="$<TARGET_FILE:mkbootimg>" COM_DIR="${COM_OUTPUT_DIR}")
  add_dependencies(kernel_boot_bench kernel_test_image boot_image mkbootimg)
  set_target_properties(kernel_boot_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
