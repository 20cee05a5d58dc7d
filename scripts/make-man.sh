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
# NAME from the include file, not --name: help2man takes an argument as Latin-1 and would print
# the Cyrillic of the station's name as mojibake.
{ printf '[NAME]\n%s \\- %s\n' "$base" "$name"; cat "$include"; } >"$tmp/include.h2m"
if [ -n "$commands" ]; then
  {
    echo "[COMMANDS]"
    echo "Each command has its own options; \\fB$base COMMAND \\-\\-help\\fR shows them:"
    # Commands and file names are neither hyphenated nor spread to the margin.
    echo ".nh"
    echo ".ad l"
    # One command's --help as roff: its description and each option's text as filled paragraphs
    # (the help's own line breaks are for 80 columns, not for the page's width), every option a
    # tagged paragraph, examples one command a line.
    section() { # COMMAND WORDS...
      echo ".SS \"$*\""
      "$prog" "$@" --help | awk -v base="$base" '
        function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
        function out(s) { if (s ~ /^[.'"'"']/) s = "\\&" s; print s }
        function flush() {
          if (example != "") { print ".br"; out("\\fB" esc(example) "\\fR"); example = "" }
          if (tag != "") { print ".TP"; out("\\fB" esc(tag) "\\fR"); if (text != "") out(esc(text)) }
          else if (text != "") { print ".PP"; out(esc(text)) }
          tag = ""; text = ""
        }
        function add(s) { sub(/^ +/, "", s); text = text (text == "" ? "" : " ") s }
        /^Usage: / { flush(); line = $0; sub("^Usage: .*" base, "Usage: " base, line); print ".PP"; out(esc(line)); state = ""; next }
        /^(Options|Subcommands|Positionals):$/ { flush(); print ".PP"; print $0; state = "list"; next }
        /^Examples?:/ {
          flush(); print ".PP"; print ($0 ~ /^Examples:/ ? "Examples:" : "Example:"); state = "examples"
          line = $0; sub(/^Examples?: */, "", line); example = line
          next
        }
        /^$/ { flush(); next }
        state == "list" && /^  [^ ]/ {
          flush(); line = substr($0, 3); i = index(line, "  ")
          if (i > 0) { tag = substr(line, 1, i - 1); add(substr(line, i)) } else tag = line
          next
        }
        # A command continued with a backslash is one command on the page, filled like the rest.
        state == "examples" && /^ / {
          sub(/^ +/, "")
          if (example ~ / \\$/) example = substr(example, 1, length(example) - 1) $0
          else { flush(); example = $0 }
          next
        }
        { add($0) }
        END { flush() }'
    }
    for c in $commands; do
      section "$c"
      for n in $("$prog" "$c" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
        section "$c" "$n"
      done
    done
    echo ".ad b"
    echo ".hy"
  } >>"$tmp/include.h2m"
fi

LC_ALL=C.UTF-8 LANGUAGE= PATH="$tmp:$PATH" \
  help2man --no-info --locale=C.UTF-8 --section=1 --include="$tmp/include.h2m" "$base" >"$tmp/page.1"
# The help has Cyrillic in it; man reads a page as Latin-1 unless its first line says otherwise.
{ printf '%s\n' "'\\\" -*- coding: UTF-8 -*-"; cat "$tmp/page.1"; } >"$out"
