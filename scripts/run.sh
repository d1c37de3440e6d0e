#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the tool set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/scripts/run-dosbox.sh"
