#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With CI=true: -Werror, and the core
# tests once more in an ASan + UBSan build and a short run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$(nproc)")

if [ "${CI:-}" = "true" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTELVIR_WERROR=ON -DTELVIR_SANITIZE=ON \
        -DTELVIR_GUI=OFF -DTELVIR_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$(nproc)"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -L core -j"$(nproc)")
  # A short libFuzzer run of every parser and of the simulator, to catch regressions.
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
fi
