#!/usr/bin/env bash
# Checks the Debian package as an operator's PC will get it: unpacks it into a temporary folder,
# runs both programs from there, and runs lintian and desktop-file-validate on it.
#   scripts/check-package.sh [--build BUILD_DIR] [PACKAGE.deb]
# With --build the package is first made by CPack in BUILD_DIR (the ctest package_e2e does that).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
make=false
if [ "${1:-}" = "--build" ]; then
  build=$2
  make=true
  shift 2
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=${1:-$build/telvir-station_${version}_$(dpkg --print-architecture).deb}
if $make; then
  (cd "$build" && cpack -G DEB >/dev/null 2>&1) || { (cd "$build" && cpack -G DEB); exit 1; }
fi
[ -f "$deb" ] || { echo "no package $deb; build it with scripts/package.sh" >&2; exit 1; }

fail() { echo "check-package: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin

# One version number everywhere: the package, both programs, both man pages.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), project $version"
for p in telvir-prog telvir-update; do
  # Asked where there is no display at all, as a packaging script or a shell over ssh would.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bin/$p" --version) || fail "$p --version failed"
  [ "$out" = "$p $version" ] || fail "$p --version says '$out', expected '$p $version'"
  zcat "$tmp/root/usr/share/man/man1/$p.1.gz" | grep -q "^\.TH .*\"$p $version\"" ||
    fail "man page $p(1) does not carry version $version"
done

# The automatic run on the simulated module, from the unpacked tree and an empty working folder.
mkdir "$tmp/work"
out=$(cd "$tmp/work" && "$bin/telvir-prog" --simulate -q auto) || fail "telvir-prog --simulate -q auto failed: $out"
grep -qw OK <<<"$out" || fail "telvir-prog --simulate -q auto said '$out'"
# The window starts (libraries, platform plugin) and waits at the connection question.
mkdir -m 700 "$tmp/runtime"
rc=0
(cd "$tmp/work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp/runtime timeout 5 "$bin/telvir-update" --simulate \
   >/dev/null 2>&1) || rc=$?
[ "$rc" = 124 ] || fail "telvir-update --simulate ended with $rc instead of waiting at the question"

# Dependencies: computed from the binaries, plus the two no library scan can find.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libjpeg62-turbo libc6 qt6-translations-l10n fonts-liberation; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# Bash completion, against the unpacked program.
words=$(PATH=$bin:$PATH bash -c 'source "$1"; COMP_WORDS=(telvir-prog --simulate ""); COMP_CWORD=2; _telvir_prog;
                                 echo "${COMPREPLY[*]}"' _ "$tmp/root/usr/share/bash-completion/completions/telvir-prog")
grep -qw auto <<<"$words" && grep -qw probe <<<"$words" || fail "completion offers '$words'"

desktop-file-validate "$tmp/root/usr/share/applications/telvir-update.desktop"
allow_root=()
[ "$(id -u)" -eq 0 ] && allow_root=(--allow-root)
lintian "${allow_root[@]}" --fail-on error "$deb"
echo "check-package: $deb is fine"
