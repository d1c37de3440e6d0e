#!/usr/bin/env bash
# The main job: installs what is missing, builds, then boots the default
# emulated PC (build/pcsim-machine) once with the boot script
# scripts/boot.bat, which runs the programs that exist one after another on
# that machine; each command is shown at the prompt as it runs, then what
# it writes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
bin="$top/build/bin"
machine="$top/build/pcsim-machine"

have() { [ -f "$machine/c/$1.COM" ]; }

# What a person would type during the boot, in the order the programs read it.
input=''
have SYSDEMO && input+='Hello from pcsim\r'
have KEYECHO && input+='keys\k3B\nlost\c'
have SUMWARD && input+='\r\r'

echo "Booting the default machine with scripts/boot.bat."
echo "Typed: \"Hello from pcsim\" and Enter for SYSDEMO; \"keys\", F1, a line feed, \"lost\","
echo "Ctrl-C for KEYECHO; Enter for each new digest SUMWARD records."
status=0
"$bin/pcsim" --drive "C=$machine/c" --disk "0=$machine/disk0.img" --cdrom-empty 1:0 \
  --max-instructions 200000000 --input "$input" --boot "$top/scripts/boot.bat" </dev/null || status=$?
echo
echo "(exit status of the last program: $status)"
echo
have WRITETST && echo "HELLO.TXT now holds: $(od -An -c "$machine/c/HELLO.TXT")" && echo
echo "All demonstration runs finished. (DOSBox peer run: scripts/run-dosbox.sh)"
