#!/usr/bin/env bash
# Generates 100 beatmaps with a recorded play of each and checks every
# recording with `quorvel-tool replay-check`; prints how many reproduce
# their header exactly. Usage: bench/replay/run_corpus.sh [BUILD_DIR] [N]
set -euo pipefail
BUILD=${1:-build}
N=${2:-100}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
"$BUILD/bench/replay/replay_corpus" "$OUT" "$N" > "$OUT/list"
ok=0; bad=0
while read -r map rep; do
  if "$BUILD/tools/quorvel-tool/quorvel-tool" replay-check "$map" "$rep" > "$OUT/last" 2>&1; then
    ok=$((ok + 1))
  else
    bad=$((bad + 1)); echo "DIFFERS: $rep"; cat "$OUT/last"
  fi
done < "$OUT/list"
failed=$(grep -l '^failed 1' "$OUT"/replays/*.qvr | wc -l)
bytes=$(cat "$OUT"/replays/*.qvr | wc -c)
echo "replay-check: $ok of $((ok + bad)) recordings reproduce their header exactly ($failed failed plays; $bytes bytes of replays)"
[ "$bad" -eq 0 ]
