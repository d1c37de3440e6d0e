#!/usr/bin/env bash
# Boots the system's hard-disk image on QEMU with its BIOS, as a user would:
# no screen, the first serial port on this terminal. What the booted system
# writes appears here; what you type goes to it (Enter ends a line).
#
#   scripts/boot-qemu.sh [--ctrl-c-to-guest] [IMAGE] [-- QEMU OPTIONS...]
#
# IMAGE defaults to build/boot/hd.img (built first when missing). A copy is
# booted, so the image stays as it was built. Ctrl-C ends QEMU; with
# --ctrl-c-to-guest (at a terminal) Ctrl-C goes to the booted system instead and Ctrl-A X
# ends QEMU. Options after -- go to QEMU as they are (another disk:
# -- -drive file=root.img,format=raw,if=ide,index=1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
serial=stdio
if [ "${1:-}" = --ctrl-c-to-guest ]; then serial=mon:stdio; shift; fi
image=""
if [ $# -gt 0 ] && [ "$1" != -- ]; then image=$1; shift; fi
if [ "${1:-}" = -- ]; then shift; fi
if [ -z "$image" ]; then
  image="$top/build/boot/hd.img"
  [ -f "$image" ] || "$top/scripts/build.sh" boot_image
fi
[ -f "$image" ] || { echo "boot-qemu: no image $image" >&2; exit 2; }
command -v qemu-system-i386 >/dev/null || { echo "boot-qemu: qemu-system-i386 is missing (scripts/deps.sh installs it)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$image" "$work/hd.img"
status=0
qemu-system-i386 -m 16 -display none -no-reboot -monitor none -serial "$serial" \
  -drive "file=$work/hd.img,format=raw,if=ide,index=0" -boot c "$@" || status=$?
exit "$status"
