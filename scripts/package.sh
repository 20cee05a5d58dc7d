#!/usr/bin/env bash
# Builds the Debian package telvir-station with dpkg-buildpackage (debhelper, debian/) from a copy
# of this source tree, and prints the path of the .deb. The tree itself stays untouched: the copy,
# debhelper's build folder and the packages live in BUILD_DIR/deb/.
#   scripts/package.sh [--out BUILD_DIR]       (BUILD_DIR defaults to build)
# The package's own tests are skipped unless DEB_BUILD_OPTIONS is set (./test.sh runs them all).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build
if [ "${1:-}" = "--out" ]; then out=$2; fi
scripts/deps.sh

version=$(sed -n 's/^project(.* VERSION \([0-9][0-9.]*\)).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no VERSION in CMakeLists.txt's project()" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb_dir=$(mkdir -p "$out/deb" && cd "$out/deb" && pwd)
src=$deb_dir/telvir-station
rm -rf "$src" "$deb_dir"/telvir-station[-_]*
mkdir "$src"
tar -C . --exclude='./build*' --exclude=./.git --exclude='./obj-*' --exclude='./fuzz/corpus-*' -cf - . |
  tar -C "$src" -xf -

# The changelog entry comes from the project version (CMakeLists.txt), dated by the last commit so
# that the same sources give the same package.
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
date=$(git log -1 --format=%cD 2>/dev/null || true)
[ -n "$date" ] || date=$(date -R)
commit=$(git rev-parse --short HEAD 2>/dev/null || true)
{
  echo "telvir-station ($version) unstable; urgency=medium"
  echo
  echo "  * Telvir update station $version${commit:+ (source commit $commit)}."
  echo
  echo " -- $maintainer  $date"
} >"$src/debian/changelog"

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-"nocheck parallel=$(nproc)"}
(cd "$src" && dpkg-buildpackage -us -uc -b >"$deb_dir/build.log" 2>&1) || {
  tail -n 60 "$deb_dir/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $deb_dir/build.log" >&2
  exit 1
}
deb=$deb_dir/telvir-station_${version}_${arch}.deb
[ -f "$deb" ] || { echo "package.sh: dpkg-buildpackage did not leave $deb" >&2; exit 1; }
echo "$deb"
