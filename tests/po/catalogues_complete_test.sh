#!/usr/bin/env bash
# Each po/<lang>.po, merged with the texts the sources mark now (not the committed .pot, which a
# developer may have forgotten to gather again), must have no untranslated and no fuzzy message,
# and must pass msgfmt --check (placeholders, plural forms, header).
#   catalogues_complete_test.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$src/scripts/po-gather.sh" "$tmp/now.pot"
status=0
while read -r lang; do
  [[ $lang =~ ^[a-z] ]] || continue
  msgmerge --quiet --no-fuzzy-matching -o "$tmp/$lang.po" "$src/po/$lang.po" "$tmp/now.pot"
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$tmp/$lang.po" 2>&1) || {
    echo "po/$lang.po: msgfmt --check failed: $stats"; status=1; continue; }
  if grep -Eq 'untranslated|fuzzy' <<<"$stats"; then
    echo "po/$lang.po is incomplete: $stats"
    msgattrib --untranslated --no-obsolete "$tmp/$lang.po" | grep -A3 '^msgid' | grep -v '^msgid ""$' | head -40
    status=1
  fi
  # A text gathered before but gone from the sources stays as an obsolete entry; it is harmless
  # but tells that update-po was not run.
  if grep -q '^#~' "$tmp/$lang.po"; then echo "po/$lang.po holds texts the sources no longer have (run the update-po target)"; status=1; fi
  echo "po/$lang.po: $stats"
done <"$src/po/LINGUAS"
exit $status
