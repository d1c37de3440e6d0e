#!/usr/bin/env bash
# The main job: installs what is missing, builds, then boots the default
# emulated PC once. ROOTFS.COM 0 mounts the root volume made at build time
# (build/pcsim-machine/root.img, from build/pcsim-machine/root) as D:;
# SUMWARD checks the file list on it, recording the digests it lacks, and
# again to find them all OK; the demonstration programs run from it. Then
# the volume is shown as the boot left it, beside what it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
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
seq=(--run 'ROOTFS 0')
[ -f "$machine/boot/CDEXT.COM" ] && seq+=(--run CDEXT)
seq+=(--run D: --run 'SUMWARD FILELIST.TXT' --run 'SUMWARD FILELIST.TXT')
input=$enters
have ARGENV   && seq+=(--run 'ARGENV one "two words" ""')
have WILDTEST && seq+=(--run WILDTEST)
have WRITETST && seq+=(--run 'WRITETST HELLO.TXT')
have SYSDEMO  && seq+=(--run SYSDEMO) && input+='Hello from pcsim\r'
have KEYECHO  && seq+=(--run KEYECHO) && input+='keys\k3B\nlost\c'

echo "One boot of the default machine: C: holds ROOTFS.COM, disk 0 the root volume."
echo "Typed: Enter for each of the $listed new digests, a line for SYSDEMO, keys for KEYECHO."
echo
status=0
"$bin/pcsim" --drive "C=$machine/boot" --disk "0=$work/root.img" --cdrom-empty 1:0 \
  --max-instructions 200000000 --echo --input "$input" "${seq[@]}" </dev/null || status=$?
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
echo "All demonstration runs finished. (DOSBox peer run: scripts/run-dosbox.sh)"
