@REM The main job's boot of the default machine, run by pcsim --boot and
@REM shown line by line: the demonstration programs, the checker, then the
@REM resident programs and a program after them, all on one machine.
IF EXIST ARGENV.COM ARGENV one "two words" ""
IF EXIST WILDTEST.COM WILDTEST
IF EXIST WRITETST.COM WRITETST HELLO.TXT
IF EXIST HELLO.TXT TYPE HELLO.TXT
IF EXIST SYSDEMO.COM SYSDEMO
IF EXIST KEYECHO.COM KEYECHO
IF EXIST SUMWARD.COM SUMWARD FILELIST.TXT
IF EXIST ROOTFS.COM ROOTFS 0
IF EXIST CDEXT.COM CDEXT
IF EXIST ROOTFS.COM ARGENV after the resident programs
DIR
