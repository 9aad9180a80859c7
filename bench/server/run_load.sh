#!/usr/bin/env bash
# Measures quorvel-server on loopback with SQLite and with PostgreSQL:
# leaderboard reads with 64 kept-alive clients, submissions, one read of a
# map with 300,000 players, and the server's peak memory while eight 60 MB
# archives arrive at once; then accounts and judged scores (the time to
# judge a three-minute dense play, verified submissions a second, a login's
# p99 while ten others run). The per-address rate and connection limits are
# lifted for the run (the load comes from one machine).
#   bench/server/run_load.sh [BUILD_DIR] [extra quorvel-server-load options]
#   QV_LOAD=accounts bench/server/run_load.sh ...   only the accounts figures
#   QV_LOAD=catalogue bench/server/run_load.sh ...  only the catalogue figures: search answer
#                                                   times with 10,000 sets, downloads of 20 and 60 MB
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
server=$build/tools/quorvel-server/quorvel-server
load=$build/bench/server/quorvel-server-load
accounts=$build/bench/server/quorvel-server-accounts-load
catalogue=$build/bench/server/quorvel-server-catalogue-load
tmp=$(mktemp -d)
pgfile=$tmp/pg.url
cleanup() {
  if [ -n "${pid:-}" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  tests/server/postgres_fixture.sh stop "$pgfile" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

measure() {  # $1: --db value, then options of quorvel-server-load
  local db=$1
  shift
  "$server" --listen 127.0.0.1:0 --db "$db" --submit-rate 0 --upload-rate 0 --max-per-address 1000 --open-scores \
    --login-rate 0 --register-rate 0 \
    --temp-dir "$tmp" 2>"$tmp/server.log" &
  pid=$!
  for _ in $(seq 100); do grep -q "listening on" "$tmp/server.log" && break; sleep 0.1; done
  url=$(grep -o "http://127.0.0.1:[0-9]*" "$tmp/server.log" | head -n 1)
  case "${QV_LOAD:-all}" in
    all) "$load" --url "$url" --db "$db" --pid "$pid" "$@"; "$accounts" --url "$url"; "$catalogue" --url "$url" --db "$db" ;;
    accounts) "$accounts" --url "$url" ;;
    catalogue) "$catalogue" --url "$url" --db "$db" ;;
  esac
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

measure "$tmp/load.sqlite" "$@"
tests/server/postgres_fixture.sh start "$pgfile"
measure "$(cat "$pgfile")" "$@"
