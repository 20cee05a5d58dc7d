#!/usr/bin/env bash
# Writes a program's man page from its own --help and --version (help2man), gzipped, so the page
# cannot drift from the program. The program is run by name from PATH, so the page shows
# "telvir-prog", not the build folder.
#   scripts/make-man.sh PROGRAM "ONE-LINE DESCRIPTION" INCLUDE.h2m OUTPUT.1.gz
set -euo pipefail
prog=$1 name=$2 include=$3 out=$4
LC_ALL=C.UTF-8 PATH="$(cd "$(dirname "$prog")" && pwd):$PATH" \
  help2man --no-info --locale=C.UTF-8 --section=1 --name="$name" --include="$include" "$(basename "$prog")" >"$out.tmp"
# The help has Cyrillic in it; man reads a page as Latin-1 unless its first line says otherwise.
{ printf '%s\n' "'\\\" -*- coding: UTF-8 -*-"; cat "$out.tmp"; } | gzip -9n >"$out"
rm -f "$out.tmp"
