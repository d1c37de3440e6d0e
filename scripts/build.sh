#!/usr/bin/env bash
# Configures and builds in build/: everything (target programs, host tools,
# tests, benchmarks), or only the CMake targets given (scripts/run.sh asks
# for main_job, what the main job boots).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$top/build" -j"$(nproc)" "${targets[@]}"
