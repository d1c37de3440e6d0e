# Makes the default machine the main job boots: a boot folder (drive C:)
# with the resident programs and the filters (MORE, FIND, SORT), and the root volume they mount, made with
# rfstool format --from a folder holding the demonstration programs, a file
# list and the files it names.
# Run with -DBIN=<dir of .COM files> -DOUT=<machine dir> -DRFSTOOL=<rfstool>.
file(REMOVE_RECURSE ${OUT}/boot ${OUT}/root)
file(MAKE_DIRECTORY ${OUT}/boot ${OUT}/root)
foreach(p ROOTFS CDEXT MORE FIND SORT)
  if(EXISTS ${BIN}/${p}.COM)
    file(COPY ${BIN}/${p}.COM DESTINATION ${OUT}/boot)
  endif()
endforeach()
set(list "README.TXT\r\nNOTES.TXT\r\n")
foreach(p SUMWARD ARGENV WILDTEST WRITETST SYSDEMO KEYECHO MORE FIND SORT)
  if(EXISTS ${BIN}/${p}.COM)
    file(COPY ${BIN}/${p}.COM DESTINATION ${OUT}/root)
    if(NOT p STREQUAL "SUMWARD")
      string(APPEND list "${p}.COM\r\n")
    endif()
  endif()
endforeach()
file(WRITE ${OUT}/root/README.TXT "The root volume of the emulated PC.\r\n")
file(WRITE ${OUT}/root/NOTES.TXT "one\r\ntwo\r\nthree\r\n")
file(WRITE ${OUT}/root/FILELIST.TXT "${list}")
# 1 MiB of 512-byte blocks, 4 KiB of room behind each file, one fixed time
# stamp: the same volume at every build.
execute_process(COMMAND ${RFSTOOL} format ${OUT}/root.img --size 1M --from ${OUT}/root --room 4K
                        --time "2024-01-01 00:00:00"
                RESULT_VARIABLE status ERROR_VARIABLE message)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "rfstool format --from ${OUT}/root: ${message}")
endif()
