#!/usr/bin/env bash
# Boots the system's hard-disk image on Bochs with its BIOS, as a user would:
# the first serial port on this terminal (through a socket Bochs serves),
# Bochs's own display off the screen (its term display runs in a log). What
# the booted system writes appears here; what you type goes to it (Enter
# ends a line, Backspace rubs out). Ctrl-] ends Bochs.
#
#   scripts/boot-bochs.sh [IMAGE]
#
# IMAGE defaults to build/boot/hd.img (built first when missing); it must be
# a whole number of 16 x 63 x 512-byte cylinders. A copy is booted, so the
# image stays as it was built (and no lock file is left beside it). With
# the input not a terminal, its lines are typed (a line end is Enter) and
# Bochs is stopped BOOT_BOCHS_LINGER seconds (default 5) after the last.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
image=${1:-}
if [ -z "$image" ]; then
  image="$top/build/boot/hd.img"
  [ -f "$image" ] || "$top/scripts/build.sh" boot_image
fi
[ -f "$image" ] || { echo "boot-bochs: no image $image" >&2; exit 2; }
command -v bochs-bin >/dev/null || { echo "boot-bochs: bochs-bin is missing (scripts/deps.sh installs it)" >&2; exit 2; }
size=$(stat -c %s "$image")
cylinder=$((16 * 63 * 512))
if [ "$size" -eq 0 ] || [ $((size % cylinder)) -ne 0 ]; then
  echo "boot-bochs: $image is $size bytes, not whole cylinders of $cylinder" >&2
  exit 2
fi

work=$(mktemp -d)
bochs_pid="" reader_pid="" tty_state=""
finish() {
  [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
  # Bochs with its term display does not stop on SIGTERM.
  [ -n "$bochs_pid" ] && kill -KILL "$bochs_pid" 2>/dev/null || true
  [ -n "$bochs_pid" ] && wait "$bochs_pid" 2>/dev/null || true
  [ -n "$tty_state" ] && stty "$tty_state" || true
  rm -rf "$work"
}
trap finish EXIT
cp "$image" "$work/hd.img"

# A port nobody listens on.
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! { exec 9<>"/dev/tcp/127.0.0.1/$candidate"; } 2>/dev/null; then port=$candidate; break; fi
  exec 9<&-
done
[ -n "$port" ] || { echo "boot-bochs: no free port" >&2; exit 2; }

cat >"$work/bochsrc" <<RC
megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata0-master: type=disk, path=$work/hd.img, mode=flat, cylinders=$((size / cylinder)), heads=16, spt=63
boot: disk
com1: enabled=1, mode=socket-server, dev=127.0.0.1:$port
display_library: term
clock: sync=none, time0=local
log: $work/bochs.log
panic: action=fatal
RC
# Its debugger waits before the first instruction until told to go on.
echo c >"$work/go"
TERM=${TERM:-xterm} bochs-bin -q -f "$work/bochsrc" -rc "$work/go" </dev/null >"$work/bochs.out" 2>&1 &
bochs_pid=$!

connected=""
for _ in $(seq 200); do
  if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then connected=yes; break; fi
  kill -0 "$bochs_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$connected" ]; then
  echo "boot-bochs: Bochs did not start; its output:" >&2
  tail -20 "$work/bochs.out" >&2
  exit 1
fi

cat <&3 &
reader_pid=$!
if [ -t 0 ]; then
  tty_state=$(stty -g)
  stty raw -echo
  # Byte by byte to the serial port, until Ctrl-].
  while IFS= read -r -s -n1 -d '' key; do
    [ "$key" = $'\x1d' ] && break
    # Bash's read hands Enter over as a line feed; the line wants CR.
    [ "$key" = $'\n' ] && key=$'\r'
    printf '%s' "$key" >&3
  done
else
  # Lines from a pipe or a file: each line end is Enter.
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\r' "$line" >&3
    sleep 0.2
  done
  sleep "${BOOT_BOCHS_LINGER:-5}"
fi
