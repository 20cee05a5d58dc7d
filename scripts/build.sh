#!/usr/bin/env bash
# Configures and builds the station in build/ (extra cmake arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVIR_WERROR=$werror "$@" >/dev/null
cmake --build build -j"$(nproc)"
