#!/usr/bin/env bash
# Builds every libFuzzer target with clang in build-fuzz/ and runs each for the given number of
# seconds (default 60), starting from the built-in firmware's HEX as a seed where it fits.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVIR_FUZZ=ON >/dev/null
targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$(nproc)" --target $targets
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  if [ "$t" = hex_fuzz ] && [ -f build-fuzz/firmware/telvir24.hex ]; then
    cp build-fuzz/firmware/telvir24.hex "$corpus/"
  fi
  if [ "$t" = chip_hex_fuzz ]; then
    cp tests/e2e/fixtures/*.hex "$corpus/"
  fi
  echo "== $t (${secs}s)"
  (cd build-fuzz && "fuzz/$t" -max_total_time="$secs" -max_len=8192 -print_final_stats=1 \
      "corpus/$t" 2>&1 | grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' || true)
  # libFuzzer leaves crash-*/leak-*/timeout-* files behind when it finds something.
  if ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* >/dev/null 2>&1; then
    echo "$t found a failing input:" >&2; ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* >&2
    exit 1
  fi
done
