#!/usr/bin/env bash
# Checks the Debian package as an operator's PC will get it: the hardening of both programs (and
# the stack protector in every object of the project's own), an installation with apt-get into a
# clean Debian root made by debootstrap (Debian's package registry resolves the Depends), both
# programs run there, a purge that leaves nothing behind, the fields a maintainer checks, the
# completion, the menu entry and lintian --pedantic.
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
  # UTF-8 read back as Latin-1 (the station's Cyrillic name through help2man --name) shows as Ð/Ñ.
  if LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '[ÐÑ]'; then
    fail "$(basename "$page") shows UTF-8 taken for Latin-1: $(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" | grep -m1 '[ÐÑ]')"
  fi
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

# Installed into a clean Debian root (a minbase chroot made by debootstrap) with apt-get, so
# the package's Depends are resolved from Debian's registry alone, and both programs run there
# with the root's own libraries. The bare root is cached by scripts/debian-base-root.sh.
if [ "$(id -u)" -eq 0 ]; then
  started=$(date +%s)
  base=$(scripts/debian-base-root.sh) || fail "no clean Debian root (see above)"
  root=$tmp/root
  mkdir "$root"
  tar -C "$root" --numeric-owner -xzf "$base"
  # Downloads of the Depends are kept for the next run; the mounts go whatever happens.
  mkdir -p /var/cache/telvir-station-ci/apt-archives/partial
  mount -t proc proc "$root/proc"
  mount --bind /var/cache/telvir-station-ci/apt-archives "$root/var/cache/apt/archives"
  # Nothing is removed below a mount that stays: rm would reach into the cache or /proc.
  # (|| true: under set -e a failing command ends the trap, and the script with its status.)
  trap 'umount -l "$root/var/cache/apt/archives" 2>/dev/null || true; umount -l "$root/proc" 2>/dev/null || true
        grep -q " $root/" /proc/mounts || rm -rf "$tmp"' EXIT
  in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
  cp "$deb" "$root/tmp/"
  # Two checks on one machine share the downloads: apt-get does not wait for another's lock on them.
  flock /var/cache/telvir-station-ci/.apt-archives.lock \
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
    >"$tmp/apt.log" 2>&1 || { tail -n 30 "$tmp/apt.log"; fail "apt-get install of the package into a clean root failed"; }
  installed=$(date +%s)
  # The system's settings are conffiles, and they choose the backend that needs least privilege.
  for p in telvir-prog telvir-update; do
    grep -qx "/etc/telvir/$p.ini" "$root/var/lib/dpkg/info/telvir-station.conffiles" || fail "/etc/telvir/$p.ini is no conffile"
    grep -qx "Backend=auto" "$root/etc/telvir/$p.ini" || fail "/etc/telvir/$p.ini does not set Backend=auto"
  done
  for p in telvir-prog telvir-update; do
    out=$(in_root env QT_QPA_PLATFORM=offscreen "$p" --version 2>&1) || fail "$p --version in the clean root failed: $out"
    [ "$out" = "$p $version" ] || fail "$p --version in the clean root says '$out'"
  done
  out=$(in_root env QT_QPA_PLATFORM=offscreen telvir-update --help 2>&1) || fail "telvir-update --help in the clean root failed: $out"
  grep -q -- "--simulate" <<<"$out" || fail "telvir-update --help in the clean root says '$out'"
  mkdir -m 1777 "$root/tmp/work"
  # --simulate wins over the file's backend: no test drives a real port. The packaged settings
  # in /etc are the ones found.
  out=$(in_root sh -c 'cd /tmp/work && telvir-prog --simulate auto' 2>&1) || fail "telvir-prog --simulate auto in the clean root failed: $out"
  grep -qw OK <<<"$out" || fail "telvir-prog --simulate auto in the clean root said '$out'"
  # The catalogue is found beside the installed program.
  in_root env LANGUAGE=ru telvir-prog --help | grep -q "^Примеры:" || fail "telvir-prog --help is not Russian under LANGUAGE=ru"
  # Raised privilege for a user who is not root: the window refuses before Qt loads anything.
  rc=0
  err=$(in_root sh -c 'cd /tmp/work && exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+sys_rawio \
          --ambient-caps=+sys_rawio telvir-update --simulate' 2>&1 >/dev/null) || rc=$?
  [ "$rc" = 3 ] && grep -q "group lp" <<<"$err" ||
    fail "telvir-update with an ambient cap_sys_rawio as nobody ended with $rc: $err"
  # The window starts (libraries, platform plugin, fonts) and waits at the connection question.
  rc=0
  in_root sh -c 'mkdir -m 700 /tmp/runtime && cd /tmp/work && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime \
                 timeout 5 telvir-update --simulate' >/dev/null 2>&1 || rc=$?
  [ "$rc" = 124 ] || fail "telvir-update --simulate in the clean root ended with $rc instead of waiting at the question"
  # Purged: none of the package's files stays (folders of the system it shared may).
  in_root dpkg -L telvir-station >"$tmp/files"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q telvir-station >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; fail "apt-get purge failed"; }
  left=$(while IFS= read -r f; do [ -e "$root$f" ] && [ ! -d "$root$f" ] && echo "$f"; done <"$tmp/files"; true)
  [ -z "$left" ] || fail "files left after the purge: $left"
  [ ! -e "$root/etc/telvir" ] || fail "/etc/telvir left after the purge"
  umount "$root/var/cache/apt/archives" "$root/proc"
  echo "check-package: installed into a clean $(. "$root/etc/os-release"; echo "$PRETTY_NAME") root with apt-get" \
       "(base $(basename "$base")), both programs ran, purged without leftovers;" \
       "$((installed - started)) s to install, $(( $(date +%s) - started )) s in all"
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
