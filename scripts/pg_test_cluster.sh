#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and the measurements: initdb in a temporary
# folder, reachable only on a Unix socket in that folder, password (SCRAM) logins only. Run as
# root (as CI does), the server runs as the unprivileged user nobody: postgres refuses root.
#
#   scripts/pg_test_cluster.sh start PATHFILE [postgres -c settings...]
#       makes the cluster, starts it, writes its folder's name into PATHFILE. In the folder:
#       socket/ (PGHOST), admin.pgpass (the superuser telvir_admin's password file).
#   scripts/pg_test_cluster.sh pause PATHFILE / resume PATHFILE
#       stops the server keeping its data / starts it again (a server that goes away mid-way).
#   scripts/pg_test_cluster.sh stop PATHFILE
#       stops the server and removes the folder and PATHFILE.
set -euo pipefail
action=${1:?start or stop}
pathfile=${2:?the file that names the cluster folder}
shift 2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bindir" ]; then
  echo "pg_test_cluster: PostgreSQL's server is not installed (scripts/deps.sh installs postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

case "$action" in
start)
  if [ -f "$pathfile" ]; then "$0" stop "$pathfile" || true; fi
  dir=$(mktemp -d /tmp/telvir-pg.XXXXXX)
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" >"$dir/pw"
  mkdir "$dir/socket"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$dir"
  chmod 0755 "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -U telvir_admin --pwfile="$dir/pw" --auth-local=scram-sha-256 \
    --auth-host=reject --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  printf '%s\n' "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c max_connections=60 $*" \
    >"$dir/options"
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$(cat "$dir/options")" start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  # For the test processes (root in CI): the superuser's password file, readable only by them.
  printf '*:*:*:telvir_admin:%s\n' "$password" >"$dir/admin.pgpass"
  chown "$(id -u):$(id -g)" "$dir/admin.pgpass"
  chmod 0600 "$dir/admin.pgpass"
  rm -f "$dir/pw"
  printf '%s\n' "$dir" >"$pathfile"
  ;;
pause | resume)
  dir=$(cat "$pathfile")
  if [ "$action" = pause ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  else
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$(cat "$dir/options")" start >/dev/null
  fi
  ;;
stop)
  [ -f "$pathfile" ] || exit 0
  dir=$(cat "$pathfile")
  case "$dir" in /tmp/telvir-pg.*) ;; *) echo "pg_test_cluster: $pathfile names $dir, not a test cluster" >&2; exit 1 ;; esac
  if [ -d "$dir/data" ]; then as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true; fi
  rm -rf "$dir" "$pathfile"
  ;;
*)
  echo "pg_test_cluster: start or stop" >&2
  exit 1
  ;;
esac
