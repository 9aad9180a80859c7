#!/usr/bin/env bash
# A throw-away PostgreSQL server for the back-end tests.
#   postgres_fixture.sh start URLFILE   makes a cluster in a new temporary folder, listening
#                                       only on a Unix socket there, and writes its URL to URLFILE
#   postgres_fixture.sh stop URLFILE    stops it and removes the folder
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user.
set -euo pipefail
cmd=$1
urlfile=$2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "PostgreSQL server programs not found (install the postgresql package)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    dir=$(mktemp -d /tmp/qvpg.XXXXXX)
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    echo "$dir" >"$urlfile.dir"
    as_owner "$bindir/initdb" -D "$dir/data" -A trust -U postgres --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    # No TCP at all: the socket in the private folder cannot clash with
    # anything else on the machine.
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off" start \
      >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    as_owner "$bindir/createdb" -h "$dir" -U postgres quorvel_test
    echo "postgresql:///quorvel_test?host=$dir&user=postgres" >"$urlfile"
    ;;
  stop)
    [ -f "$urlfile.dir" ] || exit 0
    dir=$(cat "$urlfile.dir")
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$urlfile" "$urlfile.dir"
    ;;
  *)
    echo "usage: $0 start|stop URLFILE" >&2
    exit 2
    ;;
esac
