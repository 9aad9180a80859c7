#!/usr/bin/env bash
# quorvel-tool audio FILE: the JSON it prints and its exit status.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

sox -q -n -r 48000 -c 1 "$dir/tone.wav" synth 2 sine 1000 vol 0.5
out=$("$tool" audio "$dir/tone.wav")
expected_keys='rate channels frames seconds frames44100 peak rms'
keys=$(printf '%s\n' "$out" | sed -n 's/^  "\([a-z0-9]*\)":.*/\1/p' | tr '\n' ' ' | sed 's/ $//')
[ "$keys" = "$expected_keys" ] || { echo "keys: $keys"; exit 1; }
printf '%s\n' "$out" | grep -q '"rate": 48000,' || { echo "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '"channels": 1,' || { echo "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '"frames": 96000,' || { echo "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '"frames44100": 88200,' || { echo "$out"; exit 1; }

check_refused() {
    local file=$1 want=$2 status=0
    "$tool" audio "$file" >"$dir/out" 2>"$dir/err" || status=$?
    [ "$status" -eq 1 ] || { echo "$file: status $status"; exit 1; }
    [ ! -s "$dir/out" ] || { echo "$file: wrote to stdout"; exit 1; }
    grep -qF "$want" "$dir/err" || { echo "$file: stderr: $(cat "$dir/err")"; exit 1; }
}
check_refused "$dir/missing.mp3" "open $dir/missing.mp3: No such file or directory"
cp "$dir/tone.wav" "$dir/tone.flac"
check_refused "$dir/tone.flac" "unsupported audio format: .flac"
: >"$dir/empty.ogg"
check_refused "$dir/empty.ogg" "ogg: "
echo ok
