#!/usr/bin/env bash
# Writes a program's man page from its own --help and --version (help2man), so the page
# cannot drift from the program. The program is run by name from PATH, so the page shows
# "telvir-prog", not the build folder. Each command of a program with commands gets its own
# --help in a COMMANDS section.
#   scripts/make-man.sh PROGRAM "ONE-LINE DESCRIPTION" INCLUDE.h2m OUTPUT.1
set -euo pipefail
# The page is English: the programs answer in the C locale, whatever the builder's language.
export LC_ALL=C.UTF-8 LANGUAGE=
prog=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$2 include=$3 out=$4
base=$(basename "$prog")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The help as help2man reads it best: a heading starts its own paragraph; "Exit status:" becomes
# a section of its own; each example's explanation is indented far enough for help2man to make
# the command its tag.
cat >"$tmp/$base" <<WRAPPER
#!/usr/bin/env bash
if [ "\${1:-}" = --help ]; then
  "$prog" --help | awk '
    /^(Examples|Options|Subcommands|Exit status):\$/ { if (prev != "") print ""; inEx = (\$0 == "Examples:") }
    /^Exit status:\$/ { print "*Exit status*"; prev = \$0; next }
    inEx && /^      [^ ]/ { sub(/^ +/, "                        ") }
    { print; prev = \$0 }
    /^\$/ { inEx = 0 }'
else
  exec "$prog" "\$@"
fi
WRAPPER
chmod +x "$tmp/$base"

# Commands, from the "Subcommands:" list of the help and each command's own --help.
commands=$("$prog" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
cp "$include" "$tmp/include.h2m"
if [ -n "$commands" ]; then
  {
    echo "[COMMANDS]"
    echo "Each command has its own options; \\fB$base COMMAND \\-\\-help\\fR shows them:"
    section() { # COMMAND WORDS...: one command's --help, preformatted, roff characters escaped
      echo ".SS \"$*\""
      echo ".nf"
      "$prog" "$@" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e "s|^Usage: .*$base|Usage: $base|"
      echo ".fi"
    }
    for c in $commands; do
      section "$c"
      for n in $("$prog" "$c" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
        section "$c" "$n"
      done
    done
  } >>"$tmp/include.h2m"
fi

LC_ALL=C.UTF-8 LANGUAGE= PATH="$tmp:$PATH" \
  help2man --no-info --locale=C.UTF-8 --section=1 --name="$name" --include="$tmp/include.h2m" "$base" >"$tmp/page.1"
# The help has Cyrillic in it; man reads a page as Latin-1 unless its first line says otherwise.
{ printf '%s\n' "'\\\" -*- coding: UTF-8 -*-"; cat "$tmp/page.1"; } >"$out"
