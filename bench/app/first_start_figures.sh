#!/usr/bin/env bash
# Whole-program figures of a new player's first start, measured through the
# real window under Xvfb (the end-to-end tests' tools):
#   - process start to the main menu with the demo set (the opening screen
#     skipped with Space as soon as it allows, discovery included), RUNS
#     times, each in an empty folder with an empty cache folder, with the
#     game's own start-up stages (QV_STARTUP_TRACE) of each run;
#   - P on the prepare screen to the first frame of play;
#   - peak resident memory (VmHWM) over a play of the hard difficulty.
# The machine's load average is printed before and after: on a busy machine
# the wall times mostly measure the wait for a core.
#
#   bench/app/first_start_figures.sh [BUILD_DIR [RUNS]]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
if [ "${3:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$build" "$runs" --inside
fi
X="$build/tests/e2e/quorvel-e2e-x"
work=$(mktemp -d)
pid=""
spam=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; [ -n "$spam" ] && kill $spam 2>/dev/null; rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QV_STARTUP_TRACE=1 QV_LOG_SCREENS=1
ms() { echo $(( $(date +%s%N) / 1000000 )); }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# start_game N: the game in a fresh folder of its own, its log in $work/N.log.
start_game() {
  rm -rf "$work/game" "$work/cache"
  mkdir -p "$work/game"
  export XDG_CACHE_HOME="$work/cache"
  t0=$(ms)
  (cd "$work/game" && exec "$build/quorvel" --data-dir .) >"$work/$1.log" 2>&1 &
  pid=$!
}

stop_game() {
  "$X" close 'Quorvel!' >/dev/null 2>&1 || kill $pid
  wait $pid 2>/dev/null || true
  pid=""
}

# wait_screen LOG NAME: until the game's log says it shows screen NAME.
wait_screen() {
  local deadline=$((SECONDS + 60))
  until grep -q "screen: $2\$" "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "no $2 screen" >&2; exit 1; }
    sleep 0.02
  done
}

to_menu() {
  # Space skips the opening screen once it allows; on the main menu it only
  # pauses the music.
  ( while :; do xdotool key space 2>/dev/null || true; sleep 0.05; done ) &
  spam=$!
  # The main menu's Play button (selected) in the middle of the window.
  "$X" wait-pixel 640 310 129 41 214 30 60000 >/dev/null
  t1=$(ms)
  kill $spam
  wait $spam 2>/dev/null || true
  spam=""
}

for i in $(seq 1 "$runs"); do
  start_game "run$i"
  to_menu
  first=$(sed -n 's/.*startup: \([0-9.]*\) ms .*first frame presented/\1/p' "$work/run$i.log")
  echo "run $i: start to main menu $((t1 - t0)) ms (first frame at ${first:-?} ms after the process started)"
  stop_game
done
echo "stages of the last run (ms since the process started, processor time of the process):"
grep 'startup:' "$work/run$runs.log" | sed 's/^.*startup: /  /'

start_game play
to_menu
log="$work/play.log"
xdotool key Return          # song select
wait_screen "$log" select
xdotool key Down Down       # the hard difficulty
xdotool key Return          # prepare
wait_screen "$log" prepare
xdotool key Left space      # autoplay
sleep 0.5                   # the toggle drawn before P (a still screen gives no sign)
# The playing screen's first frame: the prepare screen's panel gives way to
# the dark playfield at the left edge of the lane.
t2=$(ms)
xdotool key p
"$X" wait-change 640 40 2 2 30000 >/dev/null || true
t3=$(ms)
echo "P to first play frame: $((t3 - t2)) ms (including the X round trips of the probe)"
wait_screen "$log" results
grep VmHWM /proc/$pid/status | sed 's/^/hard difficulty play, peak resident memory: /'
stop_game
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
