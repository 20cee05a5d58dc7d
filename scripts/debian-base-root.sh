#!/usr/bin/env bash
# Prints the path of a tarball holding a minimal Debian root (debootstrap --variant=minbase, with
# apt's package lists fetched), made once per release of the suite and kept in CACHE_DIR, so a
# later run on the same machine unpacks it instead of bootstrapping again. Needs root and Debian's
# package registry; fails with a message saying so when the registry cannot be reached.
#   scripts/debian-base-root.sh [SUITE [MIRROR [CACHE_DIR]]]
set -euo pipefail
suite=${1:-bookworm}
mirror=${2:-http://deb.debian.org/debian}
cache=${3:-/var/cache/telvir-station-ci}
fail() { echo "debian-base-root: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "debootstrap needs root"
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/deps.sh installs it)"

# The key is the suite's Release date: a point release or a security-relevant update of the
# suite gives a new base, anything else reuses the one made before.
release=$(wget -q -T 30 -t 3 -O- "$mirror/dists/$suite/Release") ||
  fail "cannot fetch $mirror/dists/$suite/Release: Debian's package registry is unreachable, so no clean root can be made"
date=$(sed -n 's/^Date: //p' <<<"$release")
[ -n "$date" ] || fail "$mirror/dists/$suite/Release has no Date field"
key=$(date -u -d "$date" +%Y%m%dT%H%M%SZ)
tarball=$cache/$suite-minbase-$key.tar.gz

mkdir -p "$cache"
# Two runs on one machine: the second waits for the first's tarball instead of making its own.
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$tarball" ]; then
  work=$(mktemp -d "$cache/.build-XXXXXX")
  # debootstrap mounts /proc and /sys in the root while it works; one it leaves after a failure
  # is taken away before the folder is removed.
  trap 'for m in $(awk -v r="$work/root/" "index(\$2, r) == 1 { print \$2 }" /proc/mounts | sort -r); do umount -l "$m" || true; done
        grep -q " $work/root/" /proc/mounts || rm -rf "$work"' EXIT
  start=$(date +%s)
  debootstrap --variant=minbase "$suite" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap of $suite from $mirror failed (the log's end above)"
  }
  # apt-get install of a local .deb resolves its Depends from these lists.
  chroot "$work/root" apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update in the new root failed"; }
  chroot "$work/root" apt-get clean
  tar -C "$work/root" --numeric-owner -czf "$work/root.tar.gz" .
  mv "$work/root.tar.gz" "$tarball"
  # Older bases of this suite are superseded.
  find "$cache" -maxdepth 1 -name "$suite-minbase-*.tar.gz" ! -path "$tarball" -delete
  echo "debian-base-root: made $tarball in $(( $(date +%s) - start )) s" >&2
fi
echo "$tarball"
