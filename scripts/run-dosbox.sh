#!/usr/bin/env bash
# Runs the demonstration programs under DOSBox (headless) on a scratch drive
# and shows what each wrote. Expects a finished build in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/d"
for p in SYSDEMO WILDTEST WRITETST ARGENV; do cp "$bin/$p.COM" "$work/c/"; done
printf 'Hello from the demo run\r' > "$work/d/LINE.TXT"
cmds=(
  'ARGENV.COM one "two words" ""'
  'WILDTEST.COM'
  'WRITETST.COM HELLO.TXT'
  'SYSDEMO.COM < D:\LINE.TXT'
)
{
  printf '@echo off\r\n'
  i=0
  for c in "${cmds[@]}"; do
    printf '%s > D:\\OUT%d.TXT\r\n' "$c" "$i"
    printf 'if errorlevel 1 goto s%d\r\necho 0 > D:\\ST%d.TXT\r\ngoto e%d\r\n:s%d\r\necho 1 or more > D:\\ST%d.TXT\r\n:e%d\r\n' \
      "$i" "$i" "$i" "$i" "$i" "$i"
    i=$((i + 1))
  done
  printf 'exit\r\n'
} > "$work/d/RUN.BAT"
printf '[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' > "$work/dosbox.conf"
(cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 \
  dosbox -conf dosbox.conf -c "mount c \"$work/c\"" -c "mount d \"$work/d\"" -c "c:" -c 'D:\RUN.BAT' >/dev/null 2>&1)
i=0
for c in "${cmds[@]}"; do
  echo "C:\\> $c"
  tr -d '\r' < "$work/d/OUT$i.TXT"
  echo "(exit status: $(tr -d '\r\n ' < "$work/d/ST$i.TXT" | sed 's/ormore/ or more/'))"
  echo
  i=$((i + 1))
done
echo "HELLO.TXT now holds: $(od -An -c "$work/c/HELLO.TXT")"
