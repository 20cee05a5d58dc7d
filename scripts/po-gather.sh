#!/usr/bin/env bash
# Gathers telvir-prog's translatable texts from the sources into a .pot file with xgettext:
#   scripts/po-gather.sh OUTPUT.pot
# Option descriptions are found where CLI11 takes them (add_option's third argument ...), so no
# option needs a marker of its own. Used by the update-po target and by the catalogue test, so
# both see the same texts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -1)
cd "$root"
# Sorted names: the .pot does not change with the file system's order.
# Every layer whose messages telvir-prog shows: the ports, the simulated module, the image formats,
# the whole-chip commands and the journal (headers too: tables of texts marked with N_).
mapfile -t sources < <(ls cli/*.cpp cli/*.h common/*.cpp core/whole_chip.cpp image/*.cpp image/*.h journal/*.cpp port/*.cpp \
                          sim/*.cpp sim/*.h | LC_ALL=C sort)
xgettext --from-code=UTF-8 --language=C++ --add-comments=TRANSLATORS \
  --keyword=Tr --keyword=TrN:1,2 --keyword=N_ \
  --flag=Tr:1:no-c-format --flag=TrN:1:no-c-format --flag=TrN:2:no-c-format \
  --keyword=add_option:3 --keyword=add_flag:3 --keyword=add_subcommand:2 --keyword=footer:1 \
  --keyword=set_help_flag:2 --keyword=set_version_flag:3 \
  --package-name=telvir-prog --package-version="${version:-0}" --no-location \
  -o "$out" "${sources[@]}"
