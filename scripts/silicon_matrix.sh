#!/usr/bin/env bash
# Every device command of telvir-prog under every reading of the chip's open points
# (--sim-silicon) and under strict, in both timing profiles, judged against the simulated
# module's own state file: a cell is OK (exit 0, the module as asked), X (it failed and said so
# in its log) or MISLEADS (OK over a module that differs from what was asked, or a failure with
# nothing in the log). What was asked is what the same command leaves under the default readings
# in the station's profile.
#
# Usage: scripts/silicon_matrix.sh [--prog PATH] [--today PATH] [--write FILE]
#   --prog   the telvir-prog to judge (default build/cli/telvir-prog)
#   --today  an earlier telvir-prog (with --sim-silicon): cells it fails and --prog passes are
#            marked "X → OK"
#   --write  put the table into FILE between the silicon-matrix markers (docs/programmer.md)
# Exit status: 0 when no cell misleads, 1 when one does, 2 on a usage or set-up error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prog="$here/build/cli/telvir-prog"
today=""
write=""
while [ $# -gt 0 ]; do
    case "$1" in
    --prog) prog=$2; shift 2 ;;
    --today) today=$2; shift 2 ;;
    --write) write=$2; shift 2 ;;
    *) echo "usage: $0 [--prog PATH] [--today PATH] [--write FILE]" >&2; exit 2 ;;
    esac
done
prog=$(realpath "$prog")
[ -x "$prog" ] || { echo "no telvir-prog at $prog: build it first (scripts/build.sh)" >&2; exit 2; }
[ -z "$today" ] || today=$(realpath "$today")
command -v jq >/dev/null || { echo "silicon_matrix.sh needs jq (apt-get install jq)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"   # no settings file of the caller's folder

readings=("" row-erase=clock-high eecon1=unknown buffer=stale config-goto=needed bulk-erase-config=keep strict)
profiles=(station fast)
# name | starting module | arguments | what is judged (prog, id, eeprom, config, protection, out)
commands=(
    "auto|blank|auto|prog id config"
    "erase|programmed|erase|prog"
    "erase-all|protected|erase-all|prog id protection"
    "blank-check|blank|blank-check|prog id config"
    "program, blank module|blank|program|prog"
    "program, programmed module|other|program|prog"
    "write --image|other|write --image image.hex|prog id eeprom config"
    "verify|programmed|verify|prog id config"
    "read|programmed|read --out out.hex|out"
    "id write|blank|id write 1234 5678 9ABC|id"
    "serial set|blank|serial set 0x123456|id"
    "config write --mode 0|blank|config write --mode 0|config"
    "config write --mode 1|blank|config write --mode 1|config"
    "config write --mode 2|blank|config write --mode 2|config"
)

tp() { "$prog" --simulate "$@"; }

# Starting modules, made with the default readings.
tp -q --sim-state blank.txt blank-check >/dev/null
cp blank.txt blank.ref
tp -q --sim-state programmed.txt program >/dev/null
tp -q --sim-state programmed.txt read --out image.hex >/dev/null
cp programmed.txt protected.txt
tp -q --sim-state protected.txt config write --mode 2 >/dev/null
# Another module: the programmed one with its first row cleared, so programming it needs a row erase.
awk 'BEGIN { done = 0 } /^prog / && !done { print $1, $2, sprintf("%064d", 0); done = 1; next } { print }' \
    programmed.txt >other.txt

# The part of a state file (or the output file) a cell is judged on.
region() {  # region STATE WHAT
    case "$2" in
    prog) grep '^prog ' "$1" || true ;;
    id) grep '^id ' "$1" ;;
    eeprom) grep '^eeprom ' "$1" || true ;;
    config) grep '^config ' "$1" ;;
    protection) grep '^config ' "$1" | cut -d' ' -f10- ;;
    esac
}
judged() {  # judged STATE OUT WHAT...: the text a cell is compared on
    local state=$1 out=$2
    shift 2
    for w in "$@"; do
        if [ "$w" = out ]; then cat "$out" 2>/dev/null || echo "(no file)"; else echo "== $w"; region "$state" "$w"; fi
    done
}

# run BINARY PROFILE READING INDEX -> "code|result|judged text file"
run_cell() {
    local bin=$1 profile=$2 reading=$3 i=$4
    IFS='|' read -r name start args what <<<"${commands[$i]}"
    local tag="c$i-$profile-${reading//[^a-z]/_}-$(basename "$bin")"
    cp "$start.txt" "$tag.txt"
    local silicon=()
    [ -z "$reading" ] || silicon=(--sim-silicon "$reading")
    # shellcheck disable=SC2086  # the arguments are words
    local json code
    json=$(cd "$work" && "$bin" --simulate --json --profile "$profile" "${silicon[@]}" --sim-state "$tag.txt" \
        ${args//out.hex/$tag.hex} 2>"$tag.err") && code=0 || code=$?
    judged "$tag.txt" "$tag.hex" $what >"$tag.judged"
    # What the command said about a failure: its log and message boxes, the error of a command
    # that ended before or outside its sequence (.data.error, also printed on stderr), the timing
    # violations the simulated chip counted, and the regions that did not take.
    local said
    said=$(jq -r '[(.log // [])[], (.messages // [])[], (.error // empty), (.data.error // empty),
        (.data.timingViolations // empty), (.data.problems // [])[],
        ((.data.regions // [])[] | .error // empty)] | length' <<<"$json" 2>/dev/null) || said=0
    [[ "$said" =~ ^[0-9]+$ ]] || said=0
    if [ "$code" != 0 ] && [ "$said" = 0 ]; then
        # Nothing to judge the failure by: leave what there is, so the cell can be looked into.
        {
            echo "silicon_matrix: '$name' ($profile, ${reading:-defaults}) ended with exit $code and said nothing:"
            echo "  $bin --simulate --json --profile $profile ${silicon[*]} --sim-state $tag.txt $args"
            echo "  stdout: ${json:0:600}"
            echo "  stderr: $(head -c 600 "$tag.err")"
        } >&2
    fi
    echo "$code|$(jq -r '.result // "?"' <<<"$json" 2>/dev/null || echo "?")|$said|$tag.judged"
}

# References: default readings, station profile.
declare -A ref
for i in "${!commands[@]}"; do
    IFS='|' read -r code result said file <<<"$(run_cell "$prog" station "" "$i")"
    if [ "$code" != 0 ]; then
        echo "the reference run of '${commands[$i]%%|*}' (default readings, station profile) ended $result" >&2
        exit 2
    fi
    ref[$i]=$file
done

cell() {  # cell BINARY PROFILE READING INDEX -> OK | X | MISLEADS (why)
    IFS='|' read -r code result said file <<<"$(run_cell "$1" "$2" "$3" "$4")"
    if [ "$code" = 0 ]; then
        if cmp -s "$file" "${ref[$4]}"; then echo OK; else echo "MISLEADS (OK, module differs)"; fi
    elif [ "$said" -gt 0 ]; then
        echo X
    else
        echo "MISLEADS (failed silently, exit $code)"
    fi
}

misleads=0
table="| Command | Profile |"
sep="|---|---|"
for r in "${readings[@]}"; do
    table+=" ${r:-defaults} |"
    sep+="---|"
done
table+=$'\n'"$sep"
for i in "${!commands[@]}"; do
    for profile in "${profiles[@]}"; do
        row="| ${commands[$i]%%|*} | $profile |"
        for r in "${readings[@]}"; do
            now=$(cell "$prog" "$profile" "$r" "$i")
            [[ "$now" != MISLEADS* ]] || misleads=$((misleads + 1))
            if [ -n "$today" ] && [ "$now" = OK ]; then
                before=$(cell "$today" "$profile" "$r" "$i")
                [ "$before" = OK ] || now="$before → OK"
            fi
            row+=" $now |"
        done
        table+=$'\n'"$row"
    done
done

echo "$table"
if [ -n "$write" ]; then
    begin='<!-- silicon-matrix begin -->'
    end='<!-- silicon-matrix end -->'
    grep -qF "$begin" "$write" && grep -qF "$end" "$write" || { echo "$write has no silicon-matrix markers" >&2; exit 2; }
    printf '%s\n' "$table" >"$work/table.md"
    awk -v b="$begin" -v e="$end" -v t="$work/table.md" '
        $0 == b { print; while ((getline line < t) > 0) print line; skip = 1; next }
        $0 == e { skip = 0 }
        !skip { print }' "$write" >"$work/doc.md"
    cp "$work/doc.md" "$write"
fi
if [ "$misleads" -gt 0 ]; then
    echo "$misleads cell(s) mislead" >&2
    exit 1
fi
