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
seeds=8
judge=""
usage="usage: $0 [--prog PATH] [--today PATH] [--write FILE] [--seeds N] | --judge FILE.json"
while [ $# -gt 0 ]; do
    case "$1" in
    --prog) prog=$2; shift 2 ;;
    --today) today=$2; shift 2 ;;
    --write) write=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --judge) judge=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ "$seeds" =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
command -v jq >/dev/null || { echo "silicon_matrix.sh needs jq (apt-get install jq)" >&2; exit 2; }
# The failure texts are matched in English (telvir-prog's own) and as the station writes them.
export LC_ALL=C.UTF-8
unset LANGUAGE LANG

# What a failed run said that names what did not take, one line each: a compare, blank-check or
# write-abort line (address and words), the configuration's failed write, the automatic run's
# failed step, the ID pattern's error, a refused connection, a problem or an error that names an
# address, and a region that failed (its error). Lines every run writes ("Прогр. OK", the
# profile) and the simulator's count of broken timing rules (no real chip has one) name nothing.
named_failures() {  # named_failures JSON-TEXT
    jq -r '
        def addr: test("[0-9A-Fa-f]{3,6}h\\b");
        [((.log // [])[], (.messages // [])[]) | strings
            | select(test("Эт[.=]|<> FFFF|Ошибка записи конфигурации|ошибка на шаге|Ош\\.зап\\.|Не верное подключение|Первое расхождение"))],
        [(.data.problems // [])[] | strings | select(addr)],
        [(.error, .data.error) | strings | select(addr)],
        [(.data.regions // [])[] | select(.error) | "\(.name): \(.error)"]
        | .[]' <<<"$1" 2>/dev/null || true
}

if [ -n "$judge" ]; then
    [ -r "$judge" ] || { echo "cannot read $judge" >&2; exit 2; }
    found=$(named_failures "$(cat "$judge")")
    if [ -n "$found" ]; then
        printf '%s\n' "$found"
        exit 0
    fi
    echo "$judge: nothing in it names what did not take" >&2
    exit 1
fi

prog=$(realpath "$prog")
[ -x "$prog" ] || { echo "no telvir-prog at $prog: build it first (scripts/build.sh)" >&2; exit 2; }
[ -z "$today" ] || today=$(realpath "$today")
todayHasSeed=1
[ -z "$today" ] || "$today" --help 2>/dev/null | grep -q -- --sim-seed || todayHasSeed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"   # no settings file of the caller's folder

readings=("" row-erase=clock-high eecon1=unknown buffer=stale config-goto=needed bulk-erase-config=keep strict)
seeded() { [[ "$1" == eecon1=* || "$1" == buffer=* || "$1" == strict ]]; }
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

bin_id() { echo "$1" | md5sum | cut -c1-8; }
# verdict BINARY PROFILE READING SEED INDEX -> OK | X | MISLEADS (why), for one run of one cell.
verdict() {
    local bin=$1 profile=$2 reading=$3 seed=$4 i=$5
    IFS='|' read -r name start args what <<<"${commands[$i]}"
    local tag
    tag="c$i-$profile-${reading//[^a-z]/_}-s$seed-$(bin_id "$bin")"
    cp "$start.txt" "$tag.txt"
    local silicon=()
    if [ -n "$reading" ]; then
        silicon=(--sim-silicon "$reading")
        [ "$bin" = "$today" ] && [ "$todayHasSeed" = 0 ] || silicon+=(--sim-seed "$seed")
    fi
    local json code
    # shellcheck disable=SC2086  # the arguments are words
    json=$("$bin" --simulate --json --profile "$profile" "${silicon[@]}" --sim-state "$tag.txt" \
        ${args//out.hex/$tag.hex} 2>"$tag.err") && code=0 || code=$?
    # shellcheck disable=SC2086  # the parts are words
    judged "$tag.txt" "$tag.hex" $what >"$tag.judged"
    if [ "$code" = 0 ]; then
        if [ -z "${ref[$i]:-}" ] || cmp -s "$tag.judged" "${ref[$i]}"; then echo OK; else echo "MISLEADS (OK, module differs)"; fi
        return
    fi
    if [ -n "$(named_failures "$json")" ]; then
        echo X
        return
    fi
    echo "MISLEADS (failed naming nothing, exit $code)"
    # Leave what there is, so the cell can be looked into.
    {
        echo "silicon_matrix: '$name' ($profile, ${reading:-defaults}, seed $seed) ended with exit $code and named nothing that did not take:"
        echo "  $bin --simulate --json --profile $profile ${silicon[*]} --sim-state $tag.txt $args"
        echo "  stdout: ${json:0:600}"
        echo "  stderr: $(head -c 600 "$tag.err")"
    } >&2
}

# The worst verdict over a cell's seeds, with the seeds that gave it when not all did.
worst() {  # worst VERDICT-FILE... (one line "SEED VERDICT" each)
    local rank best="" bestRank=-1 all=0 v s
    declare -A seedsBy
    while read -r s v; do
        all=$((all + 1))
        case "$v" in OK) rank=0 ;; X) rank=1 ;; *) rank=2 ;; esac
        seedsBy[$v]+="${seedsBy[$v]:+, }$s"
        if [ "$rank" -gt "$bestRank" ]; then bestRank=$rank; best=$v; fi
    done < <(cat "$@" | sort -n)
    s=${seedsBy[$best]}
    if [ "$all" -le 1 ] || [ "$(tr -cd , <<<"$s" | wc -c)" -eq $((all - 1)) ]; then
        echo "$best"
    elif [[ "$s" == *,* ]]; then
        echo "$best (seeds $s)"
    else
        echo "$best (seed $s)"
    fi
}

# Runs every "BINARY|PROFILE|READING|SEED|INDEX" job read from stdin, as many at once as the
# machine has cores, each verdict into its own file.
run_jobs() {
    local jobs=0 max
    max=$(nproc 2>/dev/null || echo 2)
    while IFS='|' read -r bin profile reading seed i; do
        # A grep that finds nothing must not end the job: it only leaves a part of the module empty.
        { set +e; verdict "$bin" "$profile" "$reading" "$seed" "$i"; } >"v-$(echo "$bin|$profile|$reading|$i" | md5sum | cut -c1-12)-$seed" &
        jobs=$((jobs + 1))
        if [ "$jobs" -ge "$max" ]; then
            wait -n || true
            jobs=$((jobs - 1))
        fi
    done
    wait
}
verdict_files() { echo "${5:-v}-$(echo "$1|$2|$3|$4" | md5sum | cut -c1-12)-"*; }

# References: default readings, station profile.
declare -A ref
for i in "${!commands[@]}"; do echo "$prog|station||1|$i"; done | run_jobs
for i in "${!commands[@]}"; do
    # shellcheck disable=SC2046  # one file per seed
    v=$(cat $(verdict_files "$prog" station "" "$i"))
    if [ "$v" != OK ]; then
        echo "the reference run of '${commands[$i]%%|*}' (default readings, station profile) ended $v" >&2
        exit 2
    fi
    # A copy: the matrix's own default cell writes the same run's files again.
    cp "c$i-station--s1-$(bin_id "$prog").judged" "ref-$i.judged"
    ref[$i]="$work/ref-$i.judged"
    # shellcheck disable=SC2046  # one file per seed
    rm -f $(verdict_files "$prog" station "" "$i")
done

cell_seeds() { if seeded "$1"; then seq 1 "$seeds"; else echo 1; fi; }
{
    for i in "${!commands[@]}"; do
        for profile in "${profiles[@]}"; do
            for r in "${readings[@]}"; do
                for seed in $(cell_seeds "$r"); do
                    echo "$prog|$profile|$r|$seed|$i"
                    # An earlier build without --sim-seed draws seed 1 only.
                    [ -z "$today" ] || { [ "$todayHasSeed" = 0 ] && [ "$seed" != 1 ]; } || echo "$today|$profile|$r|$seed|$i"
                done
            done
        done
    done
} | run_jobs

# The same verdicts as "SEED VERDICT" lines.
for f in v-*; do printf '%s %s\n' "${f##*-}" "$(cat "$f")" >"s${f#v}"; done
cell() {  # cell BINARY PROFILE READING INDEX
    # shellcheck disable=SC2046  # one file per seed
    worst $(verdict_files "$1" "$2" "$3" "$4" s)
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
