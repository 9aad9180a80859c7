#!/usr/bin/env bash
# Measures quorvel-server on loopback with SQLite and with PostgreSQL:
# 8 clients, a few seconds each of leaderboard reads and of submissions,
# then 10,000 concurrent submissions counted in the database.
#   bench/server/run_load.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
server=$build/tools/quorvel-server/quorvel-server
load=$build/bench/server/quorvel-server-load
tmp=$(mktemp -d)
pgfile=$tmp/pg.url
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  tests/server/postgres_fixture.sh stop "$pgfile" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

measure() {  # $1: --db value
  "$server" --listen 127.0.0.1:0 --db "$1" 2>"$tmp/server.log" &
  pid=$!
  for _ in $(seq 100); do grep -q "listening on" "$tmp/server.log" && break; sleep 0.1; done
  url=$(grep -o "http://127.0.0.1:[0-9]*" "$tmp/server.log" | head -n 1)
  "$load" --url "$url" --db "$1" --clients 8 --seconds 3 --submissions 10000
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

measure "$tmp/load.sqlite"
tests/server/postgres_fixture.sh start "$pgfile"
measure "$(cat "$pgfile")"
