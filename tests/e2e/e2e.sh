#!/usr/bin/env bash
# One end-to-end scenario: the real game in an empty folder on its own Xvfb
# screen, driven with X input events from xdotool. Screenshots of each step
# go to $QV_E2E_OUT/<scenario>/ with the game's log.
#
#   e2e.sh first_start|autoplay|online|drop|pause_menu|sound_server|close
#
# The test registration (tests/e2e/CMakeLists.txt) sets QV_GAME, QV_TOOL,
# QV_SERVER, QV_E2E_X, QV_E2E_BEAT, QV_E2E_REF and QV_E2E_OUT.
set -euo pipefail

scenario=${1:?scenario}
if [ "${2:-}" != "--inside" ]; then
  command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || {
    echo "e2e: xvfb-run and xdotool are needed (scripts/install-deps installs them)" >&2
    exit 1
  }
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$scenario" --inside
fi

out="$QV_E2E_OUT/$scenario"
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-e2e-$scenario.XXXXXX")
game_dir="$work/game"
mkdir -p "$game_dir"
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy XDG_CACHE_HOME="$work/cache"
# No session bus on this screen, and none to look for: without an address,
# libdbus (which SDL's X11 video asks for one) tries to launch a bus, fails
# and leaks on the way, which the leak checker of a sanitizer build reports.
export DBUS_SESSION_BUS_ADDRESS=disabled:
# The game logs "screen: <name>" once a screen shows with no fade over it;
# the steps below wait for those lines, not for a guessed time.
export QV_LOG_SCREENS=1
unset QUORVEL_SERVER_URL
game_pid=""
server_pid=""
shots=0
last_shot=""
starts=0

cleanup() {
  local rc=$?
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ $rc -ne 0 ]; then
    echo "e2e $scenario failed; screenshots and logs in $out" >&2
    for f in "$out"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e $scenario: $*" >&2; shot failure || true; exit 1; }
step() { echo "[$(date +%T)] $*"; }
shot() {
  shots=$((shots + 1))
  last_shot="$out/$(printf %02d "$shots")-$1.png"
  "$QV_E2E_X" grab "$last_shot"
}
key() { xdotool key --delay 80 "$@"; }

game_log() { echo "$out/game-$starts.log"; }
# The number of lines in the game's log: a wait started after an action only
# looks at the lines that come after it.
log_mark() { wc -l <"$(game_log)"; }

# wait_screen NAME [LIMIT_S [FROM_LINE]]: until the game shows screen NAME.
wait_screen() {
  local name=$1 limit=${2:-30} from=${3:-$mark}
  local deadline=$((SECONDS + limit))
  until tail -n +"$((from + 1))" "$(game_log)" | grep -q "screen: $name\$"; do
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for the $name screen"
    [ "$SECONDS" -lt "$deadline" ] || fail "no $name screen after ${limit} s"
    sleep 0.05
  done
}

# go NAME KEY...: presses the keys and waits for screen NAME.
go() {
  local name=$1
  shift
  mark=$(log_mark)
  key "$@"
  wait_screen "$name"
}

# wait_for LIMIT_S WHAT COMMAND...: until COMMAND succeeds; fails naming WHAT.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited ${limit} s)"
    sleep 0.2
  done
}

# Until the screen differs from BEFORE.png in the rectangle (or LIMIT_S
# passes; the caller's check then reports it).
wait_differs() {
  local before=$1 x=$2 y=$3 w=$4 h=$5 limit=$6
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$QV_E2E_X" grab "$work/probe.png"
    "$QV_E2E_X" match "$work/probe.png" "$before" "$x" "$y" "$w" "$h" 24 >/dev/null || return 0
    sleep 0.2
  done
}

# The picture after a key that changes only part of a screen: the next frame
# is drawn within milliseconds, but a still screen gives no sign of it, so
# this waits for any change and gives up quietly (the picture is for the
# record; no check reads it).
settle() { "$QV_E2E_X" wait-change 0 0 1280 720 "${1:-2000}" >/dev/null || true; }
# A short press, as a player taps. Its key and the microseconds before and
# after the command that presses it go to taps.txt, which the replay check
# reads (a busy machine may start the command late).
tap() {
  local before=${EPOCHREALTIME/[.,]/}
  xdotool keydown "$1"
  echo "$1 $before ${EPOCHREALTIME/[.,]/}" >>"$work/taps.txt"
  sleep 0.05
  xdotool keyup "$1"
}

launch_game() {
  starts=$((starts + 1))
  (cd "$game_dir" && exec "$QV_GAME" --data-dir .) >"$out/game-$starts.log" 2>&1 &
  game_pid=$!
}

start_game() {
  launch_game
  local wid
  wid=$(timeout 60 xdotool search --sync --name '^Quorvel!$' | head -n 1) || fail "no game window"
  # No window manager: focus follows the pointer, so it rests on the window.
  xdotool mousemove 640 360
  xdotool windowfocus "$wid" 2>/dev/null || true
}

# The main menu's item N (0 Play .. 3 Exit) chosen from the keyboard: the
# pointer goes to a corner first, where it hovers over no item (a pointer
# over one selects it).
menu_keys_to() {
  xdotool mousemove 5 5
  sleep 0.3
  local i
  for i in $(seq 0 "$1"); do key Down; done
}

# end_game_with COMMAND...: the command ends the game (a signal, the menu's
# Exit); it must end by itself with status 0.
end_game_with() {
  "$@" || fail "cannot ask the game to end: $*"
  local rc=0
  timeout 60 tail --pid="$game_pid" -f /dev/null || fail "the game did not end after: $*"
  wait "$game_pid" || rc=$?
  game_pid=""
  [ "$rc" -eq 0 ] || fail "the game exited with status $rc after: $*"
}

close_game() {
  "$QV_E2E_X" close 'Quorvel!' || fail "cannot close the window"
  local rc=0
  timeout 60 tail --pid="$game_pid" -f /dev/null || fail "the game did not end after its window closed"
  wait "$game_pid" || rc=$?
  game_pid=""
  [ "$rc" -eq 0 ] || fail "the game exited with status $rc"
}

# Opening screen (it gives way by itself after 3 s once the library is in)
# -> main menu -> song select.
to_song_select() {
  wait_screen opening 60 0
  # The opening fades in from black over its first 0.6 s; its picture (for
  # the record only) is taken once it is in.
  sleep 0.7
  shot opening
  wait_screen "main menu" 60 0
  shot main-menu
  go select Return
  # The list glides to the selected set; the comparisons below want it still.
  "$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
  shot song-select
}

# Song select -> prepare, the modifier cells toggled from the keyboard
# (No Fail is the first cell; Autoplay the last), then P.
play_with() {
  go prepare Return
  shot prepare
  case "$1" in
    nofail) key space ;;
    autoplay) key Left space ;;
  esac
  settle
  shot prepare-mods
  go playing p
  shot playing
}

# The pause menu's items at 1280 x 720: Resume, Restart, Back to Menu, 96
# pixels apart. The pointer rests on the item a moment (it highlights
# under the pointer) before the button goes down and up.
click_pause_item() {
  xdotool mousemove 640 $((286 + 96 * $1))
  sleep 0.3
  xdotool click 1
}
# The panel's item boxes, highlighted or not, show on screen.
pause_menu_shown() {
  "$QV_E2E_X" has-color 515 250 60 264 129 41 214 24 || "$QV_E2E_X" has-color 515 250 60 264 92 25 142 24
}

# Two keys in turn, about two taps a second, for a while, a pause and its
# Resume, and a few taps more: on the short song (short_song), whose notes
# stand close enough that every tap hits one. The sleeps between taps are
# the rhythm itself, not waits for the game.
play_along() {
  local i
  for i in $(seq 1 8); do
    if [ $((i % 2)) -eq 0 ]; then tap x; else tap z; fi
    sleep 0.45
  done
  shot playing-later
  echo pause >>"$work/taps.txt"
  go paused Escape
  shot paused
  pause_menu_shown || fail "no pause menu after Escape"
  # A real click on Resume goes on with the play.
  mark=$(log_mark)
  click_pause_item 0
  wait_screen playing
  shot resumed
  pause_menu_shown && fail "the click on Resume was lost: still paused"
  # The pointer leaves the middle of the screen, where the results show
  # their figures; a tap takes only its x into account.
  xdotool mousemove 640 600
  for i in $(seq 1 4); do
    if [ $((i % 2)) -eq 0 ]; then tap x; else tap z; fi
    sleep 0.45
  done
}

# The results come once the song has ended (the limit leaves room for a
# machine too busy to keep up).
wait_results() {
  wait_screen results 180
  shot results
}

leaderboard_entries() { grep -c '"beatmap_id"' "$game_dir/leaderboard.json" || true; }

easy_path() { ls "$game_dir"/beatmaps/*/*"[Easy].osu" | head -n 1; }

# A short song for the plays, written before the game starts (the demo set
# is then not written): 12 s, a note every third of a beat (117 ms) from its
# start to a second before its end, so that a tap anywhere among them hits
# one. Its difficulty is "[Clicks]".
short_song() {
  "$QV_E2E_BEAT" make "$game_dir/beatmaps/Click Track" 12 3 0 >/dev/null || fail "cannot write the short song"
}
short_path() { ls "$game_dir"/beatmaps/*/*"[Clicks].osu" 2>/dev/null | head -n 1 | grep .; }

# For a play whose taps are checked against their sending times: the game's
# silent output, which keeps real time. SDL's dummy driver plays faster
# than that (sleeping whole milliseconds for each short buffer), and song
# time goes with the output.
real_time_audio() { export QUORVEL_AUDIO=silent; }

# The one replay of the play driven with tap: each tap in it on its key and
# at its distance from the one before, and each one a hit. The local
# leaderboard's entry has the replay's score, and the results screen
# (RESULTS_PNG, its screenshot) showed the replay's figures.
check_taps() {
  local results=$1 replay score name x y w h
  replay=$(ls "$game_dir"/replays/*.qvr 2>/dev/null) || fail "no replay of the play"
  [ "$(echo "$replay" | wc -l)" -eq 1 ] || fail "one play, but replays: $replay"
  cp "$replay" "$work/taps.txt" "$out/"
  "$QV_E2E_BEAT" taps "$replay" "$work/taps.txt" | tee "$out/taps-check.txt" ||
    fail "the taps sent are not the replay's hits: $(tail -n 1 "$out/taps-check.txt")"
  grep -qF "beatmap_file Quorvel Tests - Click Track (e2e) [Clicks].osu" "$replay" ||
    fail "the replay is not of the short song"
  score=$(sed -n 's/^score //p' "$replay")
  [ "${score:-0}" -gt 0 ] || fail "the replay holds no score"
  grep -q "\"score\": $score\b" "$game_dir/leaderboard.json" ||
    fail "leaderboard.json does not hold the replay's score $score: $(cat "$game_dir/leaderboard.json")"
  "$QV_E2E_REF" --replay "$replay" "$out/reference-results.png" >"$out/reference-figures.txt" ||
    fail "no reference picture of the replay's results"
  while read -r name x y w h; do
    "$QV_E2E_X" match "$results" "$out/reference-results.png" "$x" "$y" "$w" "$h" 48 >/dev/null ||
      fail "the results screen does not show the replay's $name (compare with reference-results.png in $x $y $w $h)"
  done <"$out/reference-figures.txt"
}

check_first_start() {
  local n
  n=$(ls "$game_dir"/beatmaps/*/*.osu 2>/dev/null | wc -l)
  [ "$n" -eq 3 ] || fail "the demo set was not written on the first start ($n .osu files)"
  grep -q 'demo beatmap set' "$out/game-1.log" || fail "no log line about the demo set"
}

# A new player's first start: the demo set is written and listed. The play
# is of the short song, put beside the demo set for a second start, which
# leaves the library as it is; the search finds it.
scenario_first_start() {
  step "first start"
  start_game
  to_song_select
  check_first_start
  close_game
  short_song
  real_time_audio
  step "second start"
  start_game
  to_song_select
  grep -q '\[audio\] output: silent' "$(game_log)" || fail "the game does not play through its silent output"
  ! grep -q 'demo beatmap set' "$(game_log)" || fail "the demo set was written again on the second start"
  [ "$(ls "$game_dir"/beatmaps/*/*.osu | wc -l)" -eq 4 ] || fail "the library is not the demo set and the short song"
  xdotool type --delay 80 click
  "$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
  shot searched
  play_with nofail
  play_along
  wait_results
  local results=$last_shot
  go select Return
  shot back-in-song-select
  close_game
  [ "$(leaderboard_entries)" -eq 1 ] || fail "leaderboard.json should hold one entry: $(cat "$game_dir/leaderboard.json")"
  grep -q '"player_name": "Anonymous"' "$game_dir/leaderboard.json" || fail "not the default player name"
  grep -qF "[Clicks].osu" "$game_dir/leaderboard.json" || fail "the entry is not for the short song"
  check_taps "$results"
}

scenario_autoplay() {
  step "autoplay"
  short_song
  start_game
  to_song_select
  play_with autoplay
  wait_results
  local rect
  rect=$("$QV_E2E_REF" 100 "$out/reference-results.png") || fail "no reference picture"
  # shellcheck disable=SC2086
  "$QV_E2E_X" match "$out/$(printf %02d "$shots")-results.png" "$out/reference-results.png" $rect 48 ||
    fail "the results do not show 100.00 % (compare with reference-results.png in $rect)"
  go select Return
  shot back-in-song-select
  close_game
  [ "$(leaderboard_entries)" -eq 0 ] || fail "autoplay stored a score: $(cat "$game_dir/leaderboard.json")"
}

# The pause menu's other items through real clicks: Restart starts the
# play again, Back to Menu leaves it for song select; nothing is recorded.
scenario_pause_menu() {
  step "pause menu"
  short_song
  start_game
  to_song_select
  local select_shot
  select_shot="$out/$(printf %02d "$shots")-song-select.png"
  play_with nofail
  go paused Escape
  shot paused
  pause_menu_shown || fail "no pause menu after Escape"
  mark=$(log_mark)
  click_pause_item 1
  wait_screen playing
  shot restarted
  pause_menu_shown && fail "the click on Restart was lost: still paused"
  [ "$(grep -c 'BeatmapLoader\] Loading' "$out/game-1.log")" -eq 2 ] || fail "Restart did not start the play again"
  go paused Escape
  shot paused-again
  mark=$(log_mark)
  click_pause_item 2
  wait_screen select
  "$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
  shot back-in-song-select
  # The highlighted difficulty row, as before the play (song select's
  # purples would pass for the pause panel's).
  "$QV_E2E_X" match "$out/$(printf %02d "$shots")-back-in-song-select.png" "$select_shot" 600 126 600 40 24 ||
    fail "song select is not back after Back to Menu"
  close_game
  local n
  n=$(leaderboard_entries 2>/dev/null)
  [ "${n:-0}" -eq 0 ] || fail "a play left from the pause menu was recorded"
}

http_get() {
  local port=$1 path=$2
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&3
  cat <&3
  exec 3<&-
}

# The server is up once its ping answers 200 (a refused connection is not an answer).
server_answers() { http_get "$1" /api/ping | grep -q '^HTTP/1\.[01] 200'; }

http_post_json() {
  local port=$1 path=$2 body=$3
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'POST %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$path" "${#body}" "$body" >&3
  cat <&3
  exec 3<&-
}

# The server lists a set whose title holds WORD.
server_lists() { http_get "$1" "/api/beatmapsets?q=$2" | grep -q "\"title\": *\"[^\"]*$2"; }

# The colour (R G B, within 40) shows in a small box at X Y.
shows() { "$QV_E2E_X" has-color "$1" "$2" 40 14 "$3" "$4" "$5" 40; }

# A new player meets the community without leaving the game: another player
# uploads a set from song select; the new one registers by typing, finds and
# downloads that set on the Downloads tab, plays it signed in (the server
# keeps only scores it has played back itself), sees the verified score in
# song select and on the Leaderboards tab, watches it from both, finds it
# among the account's best and signs out.
scenario_online() {
  step "online"
  local port=$((20000 + RANDOM % 20000))
  "$QV_SERVER" --listen "127.0.0.1:$port" --db "$work/server.sqlite" >"$out/server.log" 2>&1 &
  server_pid=$!
  wait_for 60 "the server did not answer" server_answers "$port"
  export QUORVEL_SERVER_URL="http://127.0.0.1:$port"
  real_time_audio

  step "another player uploads a set from song select"
  # Bob has the short song and is signed in (his sign-in made over HTTP).
  local alice_dir=$game_dir
  game_dir="$work/bob"
  short_song
  local answer bob_token
  answer=$(http_post_json "$port" /api/register '{"username":"bob","email":"bob@example.org","password":"another long secret"}')
  bob_token=$(echo "$answer" | sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
  [ -n "$bob_token" ] || fail "bob cannot register: $answer"
  printf '{"token":"%s","username":"bob"}\n' "$bob_token" >"$game_dir/login.json"
  chmod 600 "$game_dir/login.json"
  local bob_osu
  bob_osu=$(short_path)
  start_game
  to_song_select
  key ctrl+u
  wait_for 60 "bob's upload did not reach the server" server_lists "$port" Click
  settle
  shot uploaded
  close_game
  game_dir=$alice_dir

  step "register on the online page"
  start_game
  wait_screen "main menu" 60 0
  # Online is the second item; its Register tab the second tab.
  menu_keys_to 1
  go online Return
  sleep 0.3
  xdotool mousemove 250 120 click 1
  settle
  xdotool type --delay 40 'alice'
  key Tab
  xdotool type --delay 40 'alice@example.org'
  key Tab
  xdotool type --delay 40 'correct horse battery'
  shot register-typed
  key Return
  wait_for 30 "the account was not created (no login.json)" test -s "$game_dir/login.json"
  # The Account tab comes once the server has answered about the account.
  settle 3000
  shot account
  [ "$(stat -c %a "$game_dir/login.json")" = 600 ] || fail "login.json is not the player's alone"
  local token
  token=$(sed -n 's/.*"token": *"\([^"]*\)".*/\1/p' "$game_dir/login.json")
  [ -n "$token" ] || fail "no token in login.json"
  grep -q '"username": *"alice"' "$game_dir/login.json" || fail "login.json is not alice's: $(cat "$game_dir/login.json")"
  # What was typed is what the server has: the e-mail signs in.
  answer=$(http_post_json "$port" /api/login '{"login":"alice@example.org","password":"correct horse battery"}')
  echo "$answer" | grep -q '^HTTP/1\.[01] 200' || fail "the typed e-mail and password do not sign in: $answer"

  step "download the set from the Downloads tab"
  xdotool mousemove $((40 + 152 * 2 + 70)) 120 click 1
  # The first row's Download button (violet) once the list is in.
  wait_for 30 "the Downloads tab lists no set to download" shows 1060 282 129 41 214
  shot downloads
  xdotool mousemove 1150 290 click 1
  wait_for 60 "the downloaded set is not in the library" short_path
  # "Installed" (green) once the library has reloaded with it.
  wait_for 60 "the row does not say Installed" shows 1060 282 40 110 70
  shot downloaded
  cmp -s "$bob_osu" "$(short_path)" || fail "the downloaded difficulty is not the one uploaded"
  ls -A "$game_dir/beatmaps" >"$out/library-after-download.txt"
  [ "$(wc -l <"$out/library-after-download.txt")" -eq 2 ] ||
    fail "the library holds more than the demo set and the download: $(cat "$out/library-after-download.txt")"

  step "play signed in"
  go "main menu" Escape
  menu_keys_to 0
  go select Return
  # The pointer steers the cursor along the lane: back to the middle, where
  # the notes fall.
  xdotool mousemove 640 360
  "$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
  shot song-select
  # The connection label at the bottom left reads "Connected" in green once
  # the first ping has come back.
  wait_for 60 "the connection label does not read online" "$QV_E2E_X" has-color 4 690 140 30 60 220 120 40
  shot online-label
  cp "$last_shot" "$work/before.png"
  play_with nofail
  play_along
  wait_results
  local results=$last_shot
  go select Return
  close_game
  check_taps "$results"
  local md5
  md5=$("$QV_TOOL" md5 "$(short_path)")
  local board
  board=$(http_get "$port" "/api/leaderboard/$md5")
  echo "$board" >"$out/server-leaderboard.txt"
  echo "$board" | grep -q '"username": *"alice"' || fail "the score did not reach the server under the account: $board"
  echo "$board" | grep -q '"verified": *true' || fail "the server did not judge the play again: $board"
  local score
  score=$(sed -n 's/^score //p' "$game_dir"/replays/*.qvr)
  echo "$board" | grep -q "\"score\": *$score\b" || fail "the server does not hold the replay's score $score: $board"
  grep -q "$token" "$out"/game-*.log && fail "the token went into the game's log"

  step "restart"
  start_game
  to_song_select
  # The panel fills once the server's answer is in.
  wait_differs "$work/before.png" 32 300 480 180 60
  shot leaderboard-after-restart
  # The information panel's leaderboard (left, under the difficulty figures) shows the score now.
  "$QV_E2E_X" match "$last_shot" "$work/before.png" 32 300 480 180 24 &&
    fail "song select's leaderboard panel looks as it did before the score"

  step "watch from song select's leaderboard"
  # Tab gives the row the focus; Enter fetches its replay and plays it.
  key Tab
  settle
  shot leaderboard-row-focused
  go playing Return
  sleep 1
  shot watching-server-replay
  go select Escape
  shot back-from-replay

  step "the Leaderboards tab"
  # The leaderboard row keeps the focus: the first Escape gives it back to
  # the list, the second leaves.
  key Escape
  go "main menu" Escape
  menu_keys_to 1
  go online Return
  xdotool mousemove $((40 + 152 * 3 + 70)) 120 click 1
  # The latest play's "Watch" (violet) at the right once the lists are in.
  wait_for 30 "the Leaderboards tab shows no play to watch" shows 1100 235 129 41 214
  settle
  shot leaderboards
  mark=$(log_mark)
  xdotool mousemove 900 242 click 1
  wait_screen playing
  sleep 1
  shot watching-from-leaderboards
  go online Escape
  shot back-to-leaderboards

  step "the account's best and sign out"
  xdotool mousemove $((40 + 152 * 4 + 70)) 120 click 1
  wait_for 30 "the account shows no best score" shows 880 483 129 41 214
  settle
  shot account-best
  key Return
  wait_for 30 "Sign Out left login.json" test ! -e "$game_dir/login.json"
  settle
  shot signed-out
  close_game
}

scenario_drop() {
  step "drop"
  start_game
  to_song_select
  cp "$out/$(printf %02d "$shots")-song-select.png" "$work/before.png"
  # A set of our own under another title, packed as an archive.
  "$QV_TOOL" demo "$work/src" >/dev/null
  local set="$work/src/Quorvel - First Light"
  sed -i 's/^Title:First Light/Title:Dropped Tune/; s/^TitleUnicode:First Light/TitleUnicode:Dropped Tune/' "$set"/*.osu
  "$QV_E2E_X" pack "$set" "$work/Dropped Tune.osz" || fail "cannot pack the archive"
  # And a set folder whose name holds what a file:// URI must escape ("%20"
  # read back unescaped would name another folder).
  local folder="$work/src/Clicks 100%20 #1 é"
  "$QV_E2E_BEAT" make "$folder" 12 3 0 >/dev/null || fail "cannot write the folder set"
  # Both dragged together from another X client onto the window, as from a
  # file manager: SDL's own drop support hands them to the game.
  "$QV_E2E_X" drop 640 360 "$work/Dropped Tune.osz" "$folder" | tee "$out/drop.txt" ||
    fail "the window did not take the drop: $(cat "$out/drop.txt")"
  wait_for 60 "the dropped archive was not imported" test -d "$game_dir/beatmaps/Dropped Tune"
  wait_for 60 "the dropped folder was not imported" test -f "$game_dir/beatmaps/Clicks 100%20 #1 é/audio.wav"
  grep -q '^Title:Dropped Tune' "$game_dir/beatmaps/Dropped Tune"/*.osu ||
    fail "the archive's set is not the one dropped"
  # The library reloads in the background; the list shows the sets after that.
  wait_differs "$work/before.png" 570 300 680 100 60
  "$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
  shot after-drop
  [ -e "$work/Dropped Tune.osz" ] && [ -d "$folder" ] || fail "the dropped files themselves were moved"
  "$QV_E2E_X" match "$out/$(printf %02d "$shots")-after-drop.png" "$work/before.png" 570 300 680 100 24 &&
    fail "the song list looks as before the drop"
  close_game
}

# The game on a PulseAudio server of its own (a null sink standing in for
# the speakers, its monitor recorded): a one-minute click track played
# through the real window, drawn at full cost, while a player with perfect
# ears presses on every click the moment it reaches the monitor. Every click
# must come at its distance (no gap, no underflow) and every press must be
# judged within a millisecond of its note.
scenario_sound_server() {
  step "sound server"
  command -v pulseaudio >/dev/null || fail "pulseaudio is needed (scripts/install-deps installs it)"
  local pa="$work/pulse"
  mkdir -p "$pa"
  HOME="$pa" XDG_RUNTIME_DIR="$pa" XDG_CONFIG_HOME="$pa/config" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --disallow-exit --log-target=stderr \
    -L "module-null-sink sink_name=quorvel_e2e rate=44100 format=float32le channels=2" \
    -L "module-native-protocol-unix socket=$pa/native auth-anonymous=1" >"$out/pulse.log" 2>&1 &
  server_pid=$!
  wait_for 20 "the sound server did not start" test -S "$pa/native"
  export PULSE_SERVER="unix:$pa/native"
  unset SDL_AUDIODRIVER QUORVEL_AUDIO
  "$QV_E2E_BEAT" make "$game_dir/beatmaps/Click Track" 64 >/dev/null || fail "cannot write the click track"
  # Hitsounds off: the monitor should carry the song alone.
  printf '{\n  "hitsound_volume": 0\n}\n' >"$game_dir/config.json"
  start_game
  to_song_select
  grep -q '\[audio\] output: PulseAudio' "$(game_log)" || fail "the game does not play through the sound server"
  play_with nofail
  "$QV_E2E_BEAT" run "$PULSE_SERVER" quorvel_e2e.monitor 64 "$out" | tee "$out/beat.txt" ||
    fail "the clicks did not reach the speaker at their distances: $(cat "$out/beat.txt")"
  shot playing-later
  wait_results
  go select Return
  close_game
  # Each broken distance must be one the server reported (the game counts
  # every underflow, also those of its first seconds, while the buffer
  # finds its size), and a minute of play breaks at most two: this is a
  # virtual machine, whose processors stop now and then.
  local broken underflows
  broken=$(cat "$out/broken.txt")
  underflows=$(sed -n 's/.*output closed: \([0-9]*\) underflows in all.*/\1/p' "$(game_log)" | tail -n 1)
  [ -n "$underflows" ] || fail "the game did not close its sound output"
  [ "$broken" -le "${underflows:-0}" ] ||
    fail "$broken click distances broken but ${underflows:-0} underflows reported: $(grep underflow "$(game_log)")"
  [ "$broken" -le 2 ] || fail "$broken click distances broken in a minute of play"
  local replay
  replay=$(ls "$game_dir"/replays/*.qvr | head -n 1) || fail "no replay of the play"
  "$QV_E2E_BEAT" check "$replay" "$out" | tee -a "$out/beat.txt" ||
    fail "the presses were not judged against what was heard: $(tail -n 1 "$out/beat.txt")"
  # The first note only tells the player where the play is: it is the one miss.
  grep -q "^perfect $(wc -l <"$out/sends.txt")\$" "$replay" && grep -q '^miss 1$' "$replay" ||
    fail "presses on the beat were not all judged perfect: $(grep -E '^(perfect|good|miss) ' "$replay")"
}

# make_big_library ROOT FIRST COUNT: sets FIRST..FIRST+COUNT-1 of ten
# difficulties each, every file long enough (a thousand notes) that a scan
# of thousands takes a while; all dated an hour back (a file written this
# very moment is read by every scan).
make_big_library() {
  awk -v root="$1" -v first="$2" -v count="$3" 'BEGIN {
    for (s = first; s < first + count; s++) {
      dir = sprintf("%s/%04d Generated Set", root, s)
      system("mkdir -p \"" dir "\"")
      for (d = 0; d < 10; d++) {
        f = sprintf("%s/Generated - Set %04d (e2e) [Level %d].osu", dir, s, d)
        printf "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nMode: 0\n\n" > f
        printf "[Metadata]\nTitle:Set %04d\nArtist:Generated\nCreator:e2e\nVersion:Level %d\n\n", s, d > f
        printf "[Difficulty]\nHPDrainRate:%d\nCircleSize:4\nOverallDifficulty:%d\nApproachRate:5\n\n", d, d > f
        printf "[TimingPoints]\n0,500,4,2,1,60,1,0\n\n[HitObjects]\n" > f
        for (n = 0; n < 1000; n++) printf "%d,192,%d,1,0,0:0:0:0:\n", (n * 37) % 512, 1000 + n * 250 > f
        close(f)
      }
    }
  }'
  find "$1" -name '*.osu' -newermt '-1 minute' -exec touch -d '1 hour ago' {} +
}

# scan_figure N WHAT: from this start's log line for a scan of N files, the
# number of files it read or parsed.
scan_figure() {
  sed -n "s/.*scan of $1 difficulty files: \([0-9]*\) read, \([0-9]*\) parsed.*/\1 \2/p" "$(game_log)" |
    tail -n 1 | { read -r r p; [ "$2" = read ] && echo "${r:-}" || echo "${p:-}"; }
}

# Closing loses nothing: a scan cut short by the close keeps its cache (and
# what it parsed) for the next start, settings saved just before the close
# are on disk, a play closed on its results has its score and replay
# written, and the main menu's Exit ends the same way.
scenario_close() {
  local marker="$work/cache/Quorvel/quorvel-cache.in-use"
  printf '{\n  "hitsound_volume": 0\n}\n' >"$game_dir/config.json"
  step "a library of 1,000 difficulties, scanned whole"
  make_big_library "$game_dir/beatmaps" 0 100
  start_game
  wait_for 120 "the first scan did not end" grep -q 'start-up scan of 1000 difficulty files' "$(game_log)"
  close_game
  step "first start: $(grep '\[library\]' "$(game_log)")"

  step "3,000 more, and SIGTERM while they are scanned"
  make_big_library "$game_dir/beatmaps" 100 300
  launch_game
  wait_for 60 "the scan did not open the cache" test -e "$marker"
  end_game_with kill -TERM "$game_pid"
  step "second start: $(grep '\[library\]\|\[shutdown\]' "$(game_log)" | tr '\n' ' ')"
  [ ! -e "$marker" ] || fail "the cache's in-use marker outlived the close"
  grep -q '\[library\] stopped scan of 4000' "$(game_log)" || fail "the close did not come during the scan"
  grep -q '\[shutdown\] closed in' "$(game_log)" || fail "no orderly shutdown in the log"
  local parsed read
  parsed=$(scan_figure 4000 parsed)

  step "the next start scans from the cache"
  start_game
  wait_for 120 "the third scan did not end" grep -q 'start-up scan of 4000 difficulty files' "$(game_log)"
  read=$(scan_figure 4000 read)
  step "third start: $(grep '\[library\]' "$(game_log)")"
  grep -qi 'set aside\|renamed' "$(game_log)" && fail "the cache was set aside: $(grep -i 'cache' "$(game_log)")"
  # The first thousand and whatever the stopped scan parsed come from the
  # cache unread.
  [ "$read" -le $((3000 - parsed)) ] || fail "the third start read $read files; the stopped scan had parsed $parsed"
  close_game

  step "settings saved just before the close"
  rm -rf "$game_dir/beatmaps"/*
  "$QV_E2E_BEAT" make "$game_dir/beatmaps/Click Track" 6 >/dev/null || fail "cannot write the click track"
  start_game
  wait_screen "main menu" 60 0
  # Settings is the third item; its Latency Correction row is the one above
  # Save and Back, the last.
  menu_keys_to 2
  go settings Return
  key Up Up Right Right Right Down
  settle
  shot settings-changed
  key Return
  close_game
  grep -q '"hit_offset": 3' "$game_dir/config.json" || fail "the saved offset is not in config.json: $(cat "$game_dir/config.json")"

  step "a play closed on its results"
  start_game
  to_song_select
  play_with nofail
  local i
  for i in $(seq 1 6); do
    tap z
    sleep 0.5
  done
  wait_screen results 60
  shot results
  # Closed by SIGTERM, as a session's end or a service manager closes it.
  end_game_with kill -TERM "$game_pid"
  [ "$(leaderboard_entries)" -eq 1 ] || fail "no score after a close on the results: $(cat "$game_dir/leaderboard.json")"
  ls "$game_dir"/replays/*.qvr >/dev/null 2>&1 || fail "no replay after a close on the results"

  step "the main menu's Exit"
  start_game
  wait_screen "main menu" 60 0
  menu_keys_to 3
  end_game_with key Return
  grep -q '\[shutdown\] closed in' "$(game_log)" || fail "Exit did not go through the orderly shutdown"
  step "closes: $(grep -h '\[shutdown\]' "$out"/game-*.log | tr '\n' ' ')"
}

case "$scenario" in
  first_start) scenario_first_start ;;
  autoplay) scenario_autoplay ;;
  online) scenario_online ;;
  drop) scenario_drop ;;
  pause_menu) scenario_pause_menu ;;
  sound_server) scenario_sound_server ;;
  close) scenario_close ;;
  *) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac
step "passed"
