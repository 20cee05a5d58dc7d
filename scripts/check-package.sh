#!/usr/bin/env bash
# Checks the Debian package as an operator's PC will get it: the hardening of both programs (and
# the stack protector in every object of the project's own), an installation into a clean root
# with dpkg, both programs run from there, a purge that leaves nothing behind, the fields a
# maintainer checks, the completion, the menu entry and lintian --pedantic.
#   scripts/check-package.sh [--build BUILD_DIR] [PACKAGE.deb]
# With --build the package is first made by scripts/package.sh in BUILD_DIR/deb (the ctest
# package_e2e does that). Installing into a root needs root (CI runs as root).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=build
make=false
if [ "${1:-}" = "--build" ]; then
  build=$2
  make=true
  shift 2
fi
version=$(sed -n 's/^project(.* VERSION \([0-9][0-9.]*\)).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
if $make; then
  scripts/package.sh --out "$build" >/dev/null
fi
deb=${1:-$build/deb/telvir-station_${version}_${arch}.deb}
[ -f "$deb" ] || { echo "no package $deb; build it with scripts/package.sh" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
dbgsym=$(dirname "$deb")/telvir-station-dbgsym_${version}_${arch}.deb
changes=$(dirname "$deb")/telvir-station_${version}_${arch}.changes

fail() { echo "check-package: $*" >&2; exit 1; }
tmp=$(mktemp -d)
chmod 755 "$tmp"  # the privilege check runs a program from it as nobody
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/unpacked"
bin=$tmp/unpacked/usr/bin

# One version number everywhere: the package, both programs, both man pages.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
for p in telvir-prog telvir-update; do
  # Asked where there is no display at all, as a packaging script or a shell over ssh would.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bin/$p" --version) || fail "$p --version failed"
  [ "$out" = "$p $version" ] || fail "$p --version says '$out', expected '$p $version'"
  zcat "$tmp/unpacked/usr/share/man/man1/$p.1.gz" | grep -q "^\.TH .*\"$p $version\"" ||
    fail "man page $p(1) does not carry version $version"
done

# Every page renders without a warning of man or groff.
for page in "$tmp"/unpacked/usr/share/man/man1/telvir-prog.1.gz "$tmp"/unpacked/usr/share/man/man1/telvir-update.1.gz \
            "$tmp"/unpacked/usr/share/man/man5/telvir-update.ini.5.gz; do
  [ -f "$page" ] || fail "no man page $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $warnings"
  [ -z "$warnings" ] || fail "man --warnings on $(basename "$page"): $warnings"
done

# Hardening as hardening-check sees it: "yes" for both programs. Its stack-clash test looks for
# the probe loop of a variable-sized allocation; a program that has none but large fixed frames
# gets "unknown" although every frame over 4 KiB is probed. Then the probes of those frames
# (sub rsp,0x1000 followed by or [rsp],0) are counted here instead, and the switch itself is
# checked in every compilation unit below.
for p in telvir-prog telvir-update; do
  report=$(hardening-check "$bin/$p") || true
  echo "$report"
  for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
               "Read-only relocations" "Immediate binding" "Stack clash protection"; do
    grep -q "^ $check: yes" <<<"$report" && continue
    if [ "$check" = "Stack clash protection" ] && grep -q "^ $check: unknown, no -fstack-clash-protection instructions" <<<"$report"; then
      probes=$(objdump -d --no-show-raw-insn -M intel "$bin/$p" | grep -A1 -E "sub +rsp,0x1000$" | grep -cE "or +QWORD PTR \[rsp\],0x0$" || true)
      [ "$probes" -gt 0 ] || fail "$p: no stack clash probes at all"
      echo " ($p: $probes probed frames over 4 KiB)"
      continue
    fi
    fail "$p: '$check' is not yes"
  done
done

# The stack protector in the project's own objects, not only in a static library linked with them:
# the compiler's switches of every compilation unit, from the -dbgsym package's debug info.
[ -f "$dbgsym" ] || fail "no debug symbols package $dbgsym"
dpkg-deb -x "$dbgsym" "$tmp/dbgsym"
units=0
for p in telvir-prog telvir-update; do
  id=$(readelf -n "$bin/$p" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
  debug=$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || fail "$p: no debug file for build ID $id in $dbgsym"
  # One "name<TAB>producer" line per compilation unit. The strings may sit in the dwz file the
  # package shares between both programs, which readelf finds beside the debug file's root.
  readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null |
    awk -F': ' '/DW_TAG_compile_unit/ { unit = 1; producer = ""; next }
                /DW_TAG_/            { unit = 0 }
                unit && /DW_AT_producer/ { producer = $NF }
                unit && /DW_AT_name/     { print $NF "\t" producer; unit = 0 }' >"$tmp/$p.units"
  while IFS=$'\t' read -r name producer; do
    # "./cli/main.cpp" (the build's prefix map) or "../../cli/main.cpp" (relative to the build
    # folder, as a compiler cache writes it).
    name=${name#./}
    while [[ $name == ../* ]]; do name=${name#../}; done
    [ -f "$src/$name" ] || continue # SQLiteCpp's own units, the C library's start files, generated code
    units=$((units + 1))
    for flag in -fstack-protector-strong -fstack-clash-protection; do
      grep -q -- "$flag" <<<"$producer" || fail "$p: $name built without $flag: $producer"
    done
  done <"$tmp/$p.units"
done
[ "$units" -ge 40 ] || fail "only $units of the project's compilation units found in the debug info"
echo "check-package: $units compilation units of the project, each with -fstack-protector-strong and -fstack-clash-protection"

# Fields a maintainer checks: the statically linked libraries are named with their versions.
static=$(dpkg-deb -f "$deb" Static-Built-Using)
for s in sqlitecpp cli11 nlohmann-json3; do
  grep -q "$s (= " <<<"$static" || fail "Static-Built-Using lacks $s: '$static'"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libjpeg62-turbo libc6 qt6-translations-l10n fonts-liberation; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# Installed by dpkg into a clean root. The root's package database is this machine's, so dpkg
# checks the dependencies against what is installed here, and the programs run from the root
# with this machine's libraries.
if [ "$(id -u)" -eq 0 ]; then
  root=$tmp/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
  touch "$root/var/lib/dpkg/available"
  dpkg --root="$root" --log=/dev/null -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i into a clean root failed"; }
  rbin=$root/usr/bin
  # The system's settings are conffiles, and they choose the backend that needs least privilege.
  for p in telvir-prog telvir-update; do
    grep -qx "/etc/telvir/$p.ini" "$root/var/lib/dpkg/info/telvir-station.conffiles" || fail "/etc/telvir/$p.ini is no conffile"
    grep -qx "Backend=auto" "$root/etc/telvir/$p.ini" || fail "/etc/telvir/$p.ini does not set Backend=auto"
  done
  mkdir "$tmp/work"
  # --simulate wins over the file's backend: no test drives a real port.
  out=$(cd "$tmp/work" && HOME=$tmp/work "$rbin/telvir-prog" --ini "$root/etc/telvir/telvir-prog.ini" --simulate -q auto) ||
    fail "telvir-prog --simulate -q auto failed: $out"
  grep -qw OK <<<"$out" || fail "telvir-prog --simulate -q auto said '$out'"
  # The catalogue is found beside the installed program.
  LC_ALL=C.UTF-8 LANGUAGE=ru "$rbin/telvir-prog" --help | grep -q "^Примеры:" || fail "telvir-prog --help is not Russian under LANGUAGE=ru"
  # Raised privilege for a user who is not root: the window refuses before Qt loads anything.
  if command -v setpriv >/dev/null; then
    rc=0
    err=$(cd "$tmp/work" && setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+sys_rawio \
            --ambient-caps=+sys_rawio "$rbin/telvir-update" --simulate 2>&1 >/dev/null) || rc=$?
    [ "$rc" = 3 ] && grep -q "group lp" <<<"$err" ||
      fail "telvir-update with an ambient cap_sys_rawio as nobody ended with $rc: $err"
  fi
  # The window starts (libraries, platform plugin) and waits at the connection question.
  mkdir -m 700 "$tmp/runtime"
  rc=0
  (cd "$tmp/work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp/runtime timeout 5 "$rbin/telvir-update" --simulate \
     >/dev/null 2>&1) || rc=$?
  [ "$rc" = 124 ] || fail "telvir-update --simulate from the installed root ended with $rc instead of waiting at the question"
  dpkg --root="$root" --log=/dev/null --purge telvir-station >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge failed"; }
  left=$(cd "$root" && find . -path ./var -prune -o -type f -print)
  [ -z "$left" ] || fail "files left after the purge: $left"
  echo "check-package: installed into a clean root, both programs ran, purged without leftovers"
else
  echo "check-package: not root, so no installation into a clean root (CI runs this as root)" >&2
fi

# Bash completion, against the unpacked program.
words=$(PATH=$bin:$PATH bash -c 'source "$1"; COMP_WORDS=(telvir-prog --simulate ""); COMP_CWORD=2; _telvir_prog;
                                 echo "${COMPREPLY[*]}"' _ "$tmp/unpacked/usr/share/bash-completion/completions/telvir-prog")
grep -qw auto <<<"$words" && grep -qw probe <<<"$words" || fail "completion offers '$words'"

desktop-file-validate "$tmp/unpacked/usr/share/applications/telvir-update.desktop"
metainfo=$tmp/unpacked/usr/share/metainfo/org.example.telvir.update.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
# The icon at every size, as PNG headers say (bytes 16-23: width and height, big-endian).
for size in 32 48 64 128 256; do
  png=$tmp/unpacked/usr/share/icons/hicolor/${size}x$size/apps/telvir-update.png
  [ -f "$png" ] || fail "no ${size}x$size icon"
  [ "$(od -An -tu4 --endian=big -j16 -N8 "$png" | tr -s ' ')" = " $size $size" ] || fail "$png is not ${size}x$size"
done
# Every tag lintian knows, down to pedantic and info; the few that stay are overridden in
# debian/telvir-station.lintian-overrides, each with its reason.
allow_root=()
[ "$(id -u)" -eq 0 ] && allow_root=(--allow-root)
lintian "${allow_root[@]}" --pedantic --display-info --fail-on error,warning,info,pedantic "$changes"
echo "check-package: $deb is fine"
