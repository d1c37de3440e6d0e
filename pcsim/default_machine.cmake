# Makes the default machine the main job boots: drive C: with every built
# .COM program and a few sample files, and a blank disk image.
# Run with -DBIN=<dir of .COM files> -DOUT=<machine dir>.
file(MAKE_DIRECTORY ${OUT}/c)
file(GLOB coms ${BIN}/*.COM)
foreach(c ${coms})
  file(COPY ${c} DESTINATION ${OUT}/c)
endforeach()
file(WRITE ${OUT}/c/README.TXT "Drive C: of the emulated PC.\r\n")
file(WRITE ${OUT}/c/NOTES.TXT "one\r\ntwo\r\nthree\r\n")
file(WRITE ${OUT}/c/FILELIST.TXT "README.TXT\r\nNOTES.TXT\r\n")
if(NOT EXISTS ${OUT}/disk0.img)
  # 64 KiB of zeros: a disk without a root volume.
  execute_process(COMMAND truncate -s 65536 ${OUT}/disk0.img)
endif()
