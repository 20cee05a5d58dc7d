#!/usr/bin/env bash
# The silicon matrix's judge of a failed run: real failures that name the step, the word and its
# address pass, and the same automatic run with those lines taken out (only what every run logs,
# and the simulator's count of broken rules, which no real chip gives) is named misleading.
#   silicon_matrix_judge_test.sh SCRIPT FIXTURE_DIR
set -uo pipefail
script=$1
dir=$2
failures=0
expect() {  # expect EXIT FILE [TEXT that the named lines hold]
    local out code
    out=$(bash "$script" --judge "$dir/$2" 2>&1) && code=0 || code=$?
    if [ "$code" != "$1" ]; then
        echo "FAIL: $2: exit $code, expected $1:"; echo "$out"; failures=$((failures + 1)); return
    fi
    if [ -n "${3:-}" ] && ! grep -qF -- "$3" <<<"$out"; then
        echo "FAIL: $2: '$3' not among:"; echo "$out"; failures=$((failures + 1)); return
    fi
    echo "ok: $2 ($out)"
}
expect 0 auto-id-pattern.json "X: ошибка на шаге 11"
expect 0 id-write-word0.json "ID word 0 (200000h)"
expect 1 auto-generic.json
[ "$failures" -eq 0 ]
