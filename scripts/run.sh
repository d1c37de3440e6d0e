#!/usr/bin/env bash
# The main job: installs what is missing, builds what it boots (the CMake
# target main_job: no tests, no benchmarks), then boots the default
# emulated PC once with the boot script scripts/boot.bat, each command shown
# at the prompt as it runs. ROOTFS.COM 0 mounts the root volume made at build time
# (build/pcsim-machine/root.img, from build/pcsim-machine/root) as D:;
# SUMWARD checks the file list on it, recording the digests it lacks, and
# again to find them all OK; the demonstration programs run from it. Then
# the volume is shown as the boot left it, beside what it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" main_job
bin="$top/build/bin"
machine="$top/build/pcsim-machine"
rfstool="$top/build/rfstool/rfstool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each run boots a fresh copy, so the built volume stays as it was made.
cp "$machine/root.img" "$work/root.img"
"$rfstool" ls -l "$work/root.img" >"$work/before.txt"

have() { [ -f "$machine/root/$1.COM" ]; }
listed=$(grep -c . "$machine/root/FILELIST.TXT")
enters=$(printf '\\r%.0s' $(seq "$listed"))
# What a person would type during the boot, in the order the programs read it.
input=$enters
have SYSDEMO && input+='Hello from pcsim\r'
have KEYECHO && input+='keys\k3B\nlost\c'

echo "One boot of the default machine by scripts/boot.bat: C: holds ROOTFS.COM, disk 0 the root volume."
echo "Typed: Enter for each of the $listed new digests, a line for SYSDEMO, keys for KEYECHO."
echo
status=0
"$bin/pcsim" --drive "C=$machine/boot" --disk "0=$work/root.img" --cdrom-empty 1:0 \
  --max-instructions 200000000 --input "$input" --boot "$top/scripts/boot.bat" </dev/null || status=$?
echo
echo "(exit status of the last program: $status)"
echo
echo "The root volume after the boot (rfstool ls -l):"
"$rfstool" ls -l "$work/root.img" | tee "$work/after.txt"
echo
echo "What the boot changed (before -> after):"
diff "$work/before.txt" "$work/after.txt" || true
echo
have WRITETST && echo "HELLO.TXT holds: $("$rfstool" get "$work/root.img" HELLO.TXT - | od -An -c)" && echo
echo "FILELIST.TXT now reads:"
"$rfstool" get "$work/root.img" FILELIST.TXT - | tr -d '\r'
echo
echo "rfstool check:"
"$rfstool" check "$work/root.img"
# Two more boots, each a machine of its own, from root volumes made at build
# time whose file list already holds every digest: from a CD-ROM read
# through CDEXT.COM, and from an ATA hard disk read through the firmware's
# int 13h. SUMWARD checks the volume's files in both.
media="$machine/boot-media"
boot() {  # boot "TITLE" pcsim-args...
  echo "=== $1"; shift
  local status=0
  "$bin/pcsim" --drive "C=$media/c" --max-instructions 400000000 --input '' "$@" </dev/null || status=$?
  echo
  echo "(exit status of the last program: $status)"
  echo
}
if [ -f "$media/c/ROOTFS.COM" ] && [ -f "$media/tree/SUMWARD.COM" ]; then
  copies=$(mktemp -d)
  cp "$media/cd-root.img" "$media/hd-root.img" "$copies/"
  [ -f "$media/c/CDEXT.COM" ] && \
    boot "Second boot: the root volume on a CD-ROM (secondary master; disk 0 = bios:E2h, read through CDEXT.COM)" \
      --cdrom "1:0=$copies/cd-root.img" --disk 0=bios:E2h \
      --run CDEXT --run 'ROOTFS 0' --run D: --run 'SUMWARD FILELIST.TXT'
  boot "Third boot: the root volume on an ATA hard disk (primary master; disk 0 = bios:80h, read through the firmware)" \
    --hdd "0:0=$copies/hd-root.img" --disk 0=bios:80h \
    --run 'ROOTFS 0' --run D: --run 'SUMWARD FILELIST.TXT'
  rm -rf "$copies"
fi
# The fourth boot is a PC with no kernel model at all: pcsim's bare firmware
# boots build/boot/hd.img (our boot sector, our real-mode kernel, the boot
# drive C:), whose AUTOEXEC.BAT runs under SHELL.COM; the console is the
# serial port. The same image boots on QEMU and Bochs (scripts/boot-qemu.sh,
# scripts/boot-bochs.sh).
image="$top/build/boot/hd.img"
if [ -f "$image" ]; then
  echo "=== Fourth boot: build/boot/hd.img on a bare PC (pcsim --boot-disk: firmware only, our own kernel and SHELL.COM)"
  echo "Typed: a line for SYSDEMO, then VER at the booted prompt."
  status=0
  "$bin/pcsim" --boot-disk "$image" --max-instructions 400000000 \
    --input 'Hello from the booted kernel\rVER\r' </dev/null || status=$?
  echo
  echo "(pcsim's exit status: $status)"
  echo
fi
echo "All demonstration runs finished. (DOSBox peer run: scripts/run-dosbox.sh)"
