# Building the real-mode programs: C++ sources compiled for a 386 in real mode
# and linked into tiny-model .COM images at origin 100h.
#
#   add_target_library(NAME SOURCES ...)           -> archive for later links
#   add_com_program(NAME SOURCES ... [LIBS ...] [LINKER_SCRIPT file] [LDFLAGS ...]
#                   [WHOLE_PROGRAM_SOURCES ...] [WHOLE_PROGRAM_FLAGS ...])
#     WHOLE_PROGRAM_SOURCES are compiled with -fwhole-program: each is a
#     complete unit whose only entries are marked externally_visible.
#     WHOLE_PROGRAM_FLAGS are added to their compilation only.
#                                                  -> ${COM_OUTPUT_DIR}/NAME.COM
#
# The compiler is chosen by TARGET_CXX (g++ or clang++); it is independent of
# the host compiler so that the two can be compared on the same tree.

set(TARGET_CXX "g++" CACHE STRING "C++ compiler for the real-mode programs (g++ or clang++)")
set(TARGET_LD "ld" CACHE STRING "linker for the real-mode programs")
set(TARGET_OBJCOPY "objcopy" CACHE STRING "objcopy for the real-mode programs")
set(TARGET_AR "ar" CACHE STRING "archiver for the real-mode programs")

execute_process(COMMAND ${TARGET_CXX} --version OUTPUT_VARIABLE _target_cxx_version)
if(_target_cxx_version MATCHES "clang")
  set(TARGET_CXX_IS_CLANG ON)
  execute_process(COMMAND ${TARGET_CXX} -print-resource-dir
                  OUTPUT_VARIABLE _resdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_compiler_include ${_resdir}/include)
  # clang treats main as an ordinary (mangled) function when freestanding;
  # hosted mode with no builtins gives the same code without that.
  set(_compiler_flags -mstack-alignment=4 -fno-builtin)
  set(_mode_flag)
else()
  set(TARGET_CXX_IS_CLANG OFF)
  execute_process(COMMAND ${TARGET_CXX} -print-file-name=include
                  OUTPUT_VARIABLE _compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  # min-pagesize=0: reads of fixed low addresses (the PSP, the vector table)
  # are legitimate here and must not be flagged as out of bounds.
  set(_compiler_flags -mpreferred-stack-boundary=2 --param=min-pagesize=0)
  set(_mode_flag -ffreestanding)
endif()

set(TARGET_CXXFLAGS
  -std=c++20 -m16 -march=i386 -Os
  ${_mode_flag} -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-stack-protector -fcf-protection=none
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mregparm=3 -fno-delete-null-pointer-checks -fomit-frame-pointer
  -ffunction-sections -fdata-sections
  -nostdinc -isystem ${_compiler_include}
  -Wall -Wextra
  ${_compiler_flags})

set(TARGET_INCLUDES
  ${PROJECT_SOURCE_DIR}/libc/include
  ${PROJECT_SOURCE_DIR}/platform/include
  ${PROJECT_SOURCE_DIR})

set(TARGET_DEFAULT_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/com.ld)

# Compile SOURCES into objects under the current binary dir; the list of
# object paths is returned in OUT_VAR.
function(_target_compile OUT_VAR TAG)
  set(objs)
  set(incs)
  foreach(inc ${TARGET_INCLUDES} ${ARGN_INCLUDES})
    list(APPEND incs -I${inc})
  endforeach()
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" flat ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${TAG}.objs/${flat}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${TAG}.objs
      COMMAND ${TARGET_CXX} ${TARGET_CXXFLAGS} ${ARGN_CXXFLAGS} ${incs} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "target c++ ${rel}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${OUT_VAR} ${objs} PARENT_SCOPE)
endfunction()

function(add_target_library NAME)
  cmake_parse_arguments(L "" "" "SOURCES;INCLUDES" ${ARGN})
  set(ARGN_INCLUDES ${L_INCLUDES})
  _target_compile(objs lib${NAME} ${L_SOURCES})
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/lib${NAME}.a)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${TARGET_AR} rcs ${archive} ${objs}
    DEPENDS ${objs}
    COMMENT "target archive lib${NAME}.a"
    VERBATIM)
  add_custom_target(target_lib_${NAME} DEPENDS ${archive})
  set_property(GLOBAL PROPERTY TARGET_LIB_${NAME} ${archive})
endfunction()

function(add_com_program NAME)
  cmake_parse_arguments(P "" "LINKER_SCRIPT" "SOURCES;LIBS;INCLUDES;LDFLAGS;WHOLE_PROGRAM_SOURCES;WHOLE_PROGRAM_FLAGS" ${ARGN})
  set(ARGN_INCLUDES ${P_INCLUDES})
  _target_compile(objs ${NAME} ${P_SOURCES})
  if(P_WHOLE_PROGRAM_SOURCES)
    set(ARGN_CXXFLAGS -fwhole-program ${P_WHOLE_PROGRAM_FLAGS})
    _target_compile(whole_objs ${NAME} ${P_WHOLE_PROGRAM_SOURCES})
    set(ARGN_CXXFLAGS)
    list(APPEND objs ${whole_objs})
  endif()
  if(NOT P_LINKER_SCRIPT)
    set(P_LINKER_SCRIPT ${TARGET_DEFAULT_LINKER_SCRIPT})
  endif()
  set(archives)
  set(lib_targets)
  foreach(lib ${P_LIBS})
    get_property(a GLOBAL PROPERTY TARGET_LIB_${lib})
    if(NOT a)
      message(FATAL_ERROR "add_com_program(${NAME}): unknown target library ${lib}")
    endif()
    list(APPEND archives ${a})
    list(APPEND lib_targets target_lib_${lib})
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.elf)
  set(com ${COM_OUTPUT_DIR}/${NAME}.COM)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${TARGET_LD} -m elf_i386 -nostdlib -static --gc-sections
            --no-warn-rwx-segments ${P_LDFLAGS} -T ${P_LINKER_SCRIPT}
            -Map ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map -o ${elf}
            ${objs} --start-group ${archives} --end-group
    COMMAND ${TARGET_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${objs} ${archives} ${P_LINKER_SCRIPT}
    COMMENT "target link ${NAME}.COM"
    VERBATIM)
  add_custom_target(${NAME}_com ALL DEPENDS ${com})
  if(lib_targets)
    add_dependencies(${NAME}_com ${lib_targets})
  endif()
  set_property(GLOBAL APPEND PROPERTY ALL_COM_PROGRAMS ${NAME})
endfunction()
