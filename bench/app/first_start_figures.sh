#!/usr/bin/env bash
# Whole-program figures of a new player's first start, measured through the
# real window under Xvfb (the end-to-end tests' tools):
#   - process start to the main menu with the demo set (the opening screen
#     skipped with Space as soon as it allows, discovery included);
#   - P on the prepare screen to the first frame of play;
#   - peak resident memory (VmHWM) over a play of the hard difficulty.
#
#   bench/app/first_start_figures.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
if [ "${2:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$build" --inside
fi
X="$build/tests/e2e/quorvel-e2e-x"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; kill $spam 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/game"
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy XDG_CACHE_HOME="$work/cache"
ms() { echo $(( $(date +%s%N) / 1000000 )); }

cd "$work/game"
t0=$(ms)
"$build/quorvel" >"$work/game.log" 2>&1 &
pid=$!
# Space skips the opening screen once it allows; on the main menu it only
# pauses the music.
( while :; do xdotool key space 2>/dev/null || true; sleep 0.05; done ) &
spam=$!
# The main menu's Play button (selected) in the middle of the window.
"$X" wait-pixel 640 310 129 41 214 30 30000 >/dev/null
t1=$(ms)
kill $spam
echo "start to main menu: $((t1 - t0)) ms"

sleep 1
xdotool key Return          # song select
sleep 2
xdotool key Down Down       # the hard difficulty
sleep 0.5
xdotool key Return          # prepare
sleep 2
xdotool key Left space      # autoplay
sleep 0.5
# The playing screen's first frame: the prepare screen's panel gives way to
# the dark playfield at the left edge of the lane.
t2=$(ms)
xdotool key p
"$X" wait-change 640 40 2 2 30000 >/dev/null || true
t3=$(ms)
echo "P to first play frame: $((t3 - t2)) ms (including the X round trips of the probe)"
sleep 70
grep VmHWM /proc/$pid/status | sed 's/^/hard difficulty play, peak resident memory: /'
