#!/usr/bin/env bash
# The main job: installs what is missing, builds, then boots the default
# emulated PC (build/pcsim-machine) and runs the programs that exist, one
# after another on the same machine, showing what each writes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
bin="$top/build/bin"
machine="$top/build/pcsim-machine"
pcsim="$bin/pcsim"

run() {  # run "TITLE" pcsim-args...
  local title=$1; shift
  echo "C:\\> $title"
  local status=0
  "$pcsim" --drive "C=$machine/c" --disk "0=$machine/disk0.img" --max-instructions 200000000 "$@" </dev/null || status=$?
  echo
  echo "(exit status: $status)"
  echo
}

have() { [ -f "$machine/c/$1.COM" ]; }

have ARGENV   && run 'ARGENV one "two words" ""' --input '' -- ARGENV one "two words" ""
have WILDTEST && run 'WILDTEST' --input '' -- WILDTEST
have WRITETST && run 'WRITETST HELLO.TXT' --input '' -- WRITETST HELLO.TXT
have WRITETST && echo "HELLO.TXT now holds: $(od -An -c "$machine/c/HELLO.TXT")" && echo
have SYSDEMO  && run 'SYSDEMO (typing "Hello from pcsim" and Enter)' --input 'Hello from pcsim\r' -- SYSDEMO
have KEYECHO  && run 'KEYECHO (typing "keys", F1, a line feed, "lost", Ctrl-C)' \
                   --input 'keys\k3B\nlost\c' -- KEYECHO
have SUMWARD  && run 'SUMWARD FILELIST.TXT (Enter for each new digest)' --input '\r\r' -- SUMWARD FILELIST.TXT
if have ROOTFS; then
  seq=(--run 'ROOTFS 0')
  have CDEXT && seq+=(--run CDEXT)
  have ARGENV && seq+=(--run 'ARGENV after the resident programs')
  run "ROOTFS 0, then the others on the same machine" --input '' --cdrom-empty 1:0 "${seq[@]}"
fi
echo "All demonstration runs finished. (DOSBox peer run: scripts/run-dosbox.sh)"
