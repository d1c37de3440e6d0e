@REM The main job's boot of the default machine, run by pcsim --boot and
@REM shown line by line: the root filesystem driver mounts the root volume
@REM (disk 0) as D:, SUMWARD checks the file list there twice (recording the
@REM digests it lacks, then finding them all OK), the list is shown sorted
@REM through a pipe (its temporary file made and removed on D:), and the
@REM demonstration programs run from the root volume.
ROOTFS 0
IF EXIST CDEXT.COM CDEXT
D:
SUMWARD FILELIST.TXT
SUMWARD FILELIST.TXT
TYPE FILELIST.TXT | SORT
IF EXIST ARGENV.COM ARGENV one "two words" ""
IF EXIST WILDTEST.COM WILDTEST
IF EXIST WRITETST.COM WRITETST HELLO.TXT
IF EXIST HELLO.TXT TYPE HELLO.TXT
IF EXIST SYSDEMO.COM SYSDEMO
DIR
IF EXIST KEYECHO.COM KEYECHO
