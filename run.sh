#!/usr/bin/env bash
# Installs what is missing, builds, and runs the station's main job.
#   ./run.sh             the station window on the real adapter (direct port access at LptBase)
#   ./run.sh --simulate  the same on the simulated module; without a display, `telvir-prog --simulate auto`
# Any further arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
exec scripts/launch.sh "$@"
