#!/bin/sh
# Writes a few small sound volumes with rfstool, as the fuzzer's first inputs.
set -eu
tool=$1
corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"
export SOURCE_DATE_EPOCH=1700000000
printf 'hello, volume\n' >"$work/small"
head -c 300 /dev/zero | tr '\0' 'x' >"$work/medium"

"$tool" format "$corpus/empty.img" --size 1K --bytes-per-sector 128
"$tool" format "$corpus/files.img" --size 4K --bytes-per-sector 128
"$tool" mkdir "$corpus/files.img" DIR
"$tool" put "$corpus/files.img" "$work/small" DIR/SMALL.TXT
"$tool" put "$corpus/files.img" "$work/medium" MEDIUM
"$tool" mkdir "$corpus/files.img" DIR/SUB
"$tool" put "$corpus/files.img" "$work/small" DIR/SUB/A --attr RA
"$tool" rm "$corpus/files.img" MEDIUM
"$tool" format "$corpus/bigblocks.img" --size 8K --bytes-per-sector 512 --sectors-per-block 2
"$tool" put "$corpus/bigblocks.img" "$work/medium" ONE
