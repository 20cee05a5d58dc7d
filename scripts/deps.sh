#!/usr/bin/env bash
# Installs the Debian packages the station needs to build, test and run, when any is missing.
set -euo pipefail

# One package a line, each with what the project uses it for.
PACKAGES=(
  cmake                 # the build
  make                  # the generator CMake drives
  g++                   # C++20 compiler
  pkg-config            # Qt 6's CMake package finds some of its own dependencies with it
  libgtest-dev          # GoogleTest: core and end-to-end tests
  libgmock-dev          # GoogleMock matchers in the same tests
  libbenchmark-dev      # Google Benchmark: bench/
  qt6-base-dev          # Qt 6 Widgets: the windows, QtTest for the window tests
  qt6-base-dev-tools    # moc, uic and rcc for the Designer forms and resources
  libgl-dev             # OpenGL headers Qt 6 Gui's CMake package requires
  qt6-translations-l10n # qtbase_ru.qm: Qt's own buttons and dialogs in Russian
  libjpeg62-turbo-dev   # libjpeg: decoding the connection question's photograph
  gputils               # gpasm assembles the built-in firmware at build time
  libcli11-dev          # telvir-prog's commands and options
  nlohmann-json3-dev    # telvir-prog --json, the journal's JSON export
  libsqlite3-dev        # SQLite: the production journal
  libsqlitecpp-dev      # SQLiteCpp: Debian's C++ wrapper of SQLite the journal uses
  libpq-dev             # libpq: the line's journal on a PostgreSQL server
  postgresql            # a throwaway PostgreSQL cluster for the server journal's tests
  nettle-dev            # nettle: SHA-256 of the image in the journal
  clang                 # libFuzzer targets in fuzz/
  libclang-rt-14-dev    # libFuzzer and the sanitizer runtimes for clang
  xvfb                  # xvfb-run for the screenshots of the windows
  xauth                 # xvfb-run needs it to open its display
  openbox               # a real window manager for the connection question's decorations test
  x11-utils             # xprop, xwininfo: what the window manager was asked for and did
  xdotool               # finds the question's window and turns the mouse wheel over it
  fonts-liberation      # Liberation Sans, the forms' font
  dpkg-dev              # dpkg-buildpackage, dpkg-buildflags: the Debian package and its hardening flags
  debhelper             # dh: the Debian package's build (debian/rules)
  devscripts            # hardening-check in the package check
  help2man              # man pages from the programs' own --help
  gettext               # msgfmt builds telvir-prog's catalogues (po/); xgettext gathers their texts
  locales               # localedef: the language test makes a ru_RU.UTF-8 locale of its own (libc-l10n: strerror in Russian)
  lintian               # checks the Debian package
  desktop-file-utils    # desktop-file-validate checks the menu entry
  librsvg2-bin          # rsvg-convert draws the menu icon's PNG sizes from its SVG
  appstream             # appstreamcli validate checks the AppStream metainfo
  tmux                  # the completion test types into a real interactive bash
  bash-completion       # compopt and the completion loader the completion script is written for
  man-db                # man --warnings checks the man pages
  jq                    # scripts/fast_profile_bench.sh reads telvir-prog --json
  python3               # scripts/vcd_icsp.py decodes traces; scripts/vcd_icsp.py's test
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  apt-get update && $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
$cmd
