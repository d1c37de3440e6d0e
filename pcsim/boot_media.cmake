# Makes the media of the main job's CD-ROM and hard-disk boots: a boot
# folder (drive C:) with ROOTFS.COM and CDEXT.COM, and a root volume holding
# programs, a text file and a file list whose MD5 digests are already
# recorded (a CD-ROM cannot take new ones), laid out by rfstool once as a
# disc image and once as a hard-disk image.
# Run with -DBIN=<dir of .COM files> -DRFSTOOL=<rfstool> -DOUT=<machine dir>.
set(media ${OUT}/boot-media)
file(REMOVE_RECURSE ${media})
file(MAKE_DIRECTORY ${media}/c ${media}/tree)
foreach(name ROOTFS CDEXT)
  if(EXISTS ${BIN}/${name}.COM)
    file(COPY ${BIN}/${name}.COM DESTINATION ${media}/c)
  endif()
endforeach()
file(WRITE ${media}/tree/README.TXT "The root volume of the CD-ROM and hard-disk boots.\r\n")
foreach(name SUMWARD ARGENV WILDTEST WRITETST)
  if(EXISTS ${BIN}/${name}.COM)
    file(COPY ${BIN}/${name}.COM DESTINATION ${media}/tree)
  endif()
endforeach()
set(list "")
file(GLOB guarded RELATIVE ${media}/tree ${media}/tree/*)
list(SORT guarded)
foreach(name ${guarded})
  file(MD5 ${media}/tree/${name} digest)
  string(TOUPPER ${digest} digest)
  string(APPEND list "${name} ${digest}\r\n")
endforeach()
file(WRITE ${media}/tree/FILELIST.TXT "${list}")
foreach(image cd-root.img hd-root.img)
  execute_process(COMMAND ${RFSTOOL} format ${media}/${image} --size 1M --from ${media}/tree
                          --time "2024-01-01 00:00:00"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "rfstool format ${image}: ${err}")
  endif()
endforeach()
