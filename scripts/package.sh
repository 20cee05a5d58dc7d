#!/usr/bin/env bash
# Builds the Debian package build/telvir-station_<version>_<arch>.deb (CPack, from build/) and
# prints its path. Installs what is missing and builds first, as ./test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb=build/telvir-station_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "CPack did not leave $deb" >&2; exit 1; }
echo "$deb"
