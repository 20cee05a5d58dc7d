#!/usr/bin/env bash
# Starts the window when there is a display and it was built, else the command-line programmer.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/telvir-update ]; then
  exec build/app/telvir-update "$@"
fi
if [ -x build/cli/telvir-prog ]; then
  exec build/cli/telvir-prog "$@" auto
fi
echo "No display and no telvir-prog built yet." >&2
exit 4
