#!/usr/bin/env bash
# Configures and builds everything (target programs, host tools, tests) in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" -j"$(nproc)"
