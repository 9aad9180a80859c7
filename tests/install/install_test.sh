#!/usr/bin/env bash
# The Debian package as a player gets it: built with cpack from this build,
# its control data, files and metadata checked, unpacked into a clean
# prefix, and the game run from there under Xvfb with HOME in a temporary
# folder: the first start writes the demo set under the XDG data folder and
# reaches the main menu; a second start with an .osz hands it to the first,
# which imports it into its song list; a game killed outright leaves its
# socket behind and the next start replaces it.
#
# Figures (printed, and kept in $QV_INSTALL_OUT/figures.txt): the package's
# size, and the time from a second start with an .osz to the set showing in
# the running game's song list.
#
# The test registration (tests/install/CMakeLists.txt) sets QV_BUILD,
# QV_VERSION, QV_E2E_X and QV_INSTALL_OUT.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || {
    echo "install test: xvfb-run and xdotool are needed (scripts/install-deps installs them)" >&2
    exit 1
  }
  exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" --inside
fi

# No session bus: SDL's video start would reach for one through libdbus,
# which keeps blocks of its own that a sanitizer build's leak checker
# reports (the screenshots are drawn before the game runs).
export DBUS_SESSION_BUS_ADDRESS=disabled:
out=$QV_INSTALL_OUT
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
pids=()
game_pid=""

cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ $rc -ne 0 ]; then
    echo "install test failed; logs and screenshots in $out" >&2
    for f in "$out"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "[$(date +%T)] $*"; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
figure() { echo "$*" | tee -a "$out/figures.txt"; }

# ---- the package ----
step "cpack -G DEB"
(cd "$QV_BUILD" && cpack -G DEB -B "$work/pkg" -D CPACK_OUTPUT_FILE_PREFIX="$work/pkg") >"$out/cpack.log" 2>&1 || fail "cpack failed (cpack.log)"
deb="$work/pkg/quorvel_${QV_VERSION}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/pkg")"
size=$(stat -c %s "$deb")
figure "package: $(basename "$deb"), $size bytes ($(( (size + 524288) / 1048576 )) MiB)"

dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends >"$out/control.txt"
grep -qx 'Package: quorvel' "$out/control.txt" || fail "package name: $(cat "$out/control.txt")"
grep -qx "Version: $QV_VERSION" "$out/control.txt" || fail "version: $(cat "$out/control.txt")"
grep -qx 'Architecture: amd64' "$out/control.txt" || fail "architecture: $(cat "$out/control.txt")"
# Computed from the programs' libraries, not written by hand.
for lib in libc6 libsdl2-2.0-0 libsdl2-ttf-2.0-0 libzip4 libcurl4 libsqlite3-0 libmicrohttpd12; do
  grep -q "^Depends:.*\b$lib\b" "$out/control.txt" || fail "Depends lacks $lib: $(grep Depends "$out/control.txt")"
done
# Every dependency, with its version, is met on this machine, where the
# programs were built and linked.
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-checkbuilddeps -d "$depends" /dev/null >"$out/dependencies.log" 2>&1 ||
  fail "dependencies not met here: $(cat "$out/dependencies.log")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$out/contents.txt"
for f in /usr/bin/quorvel /usr/bin/quorvel-tool /usr/bin/quorvel-server \
  /usr/share/applications/org.quorvel.Quorvel.desktop /usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml \
  /usr/share/mime/packages/org.quorvel.Quorvel.xml /usr/lib/systemd/system/quorvel-server.service \
  /usr/share/doc/quorvel/README.md; do
  grep -qx "$f" "$out/contents.txt" || fail "the package lacks $f"
done
for s in 16 22 24 32 48 64 128 256 512; do
  grep -qx "/usr/share/icons/hicolor/${s}x${s}/apps/org.quorvel.Quorvel.png" "$out/contents.txt" ||
    fail "the package lacks the ${s}x${s} icon"
done
dpkg-deb -I "$deb" postinst prerm postrm >/dev/null || fail "the maintainer scripts are missing"

# ---- unpacked into a clean prefix ----
root="$work/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"

step "screenshots"
cmake --build "$QV_BUILD" --target quorvel_screenshots >"$out/screenshots.log" 2>&1 ||
  fail "the screenshots were not drawn (screenshots.log)"
for name in playing song-select main-menu; do
  png="$QV_BUILD/packaging/screenshots/$name.png"
  grep -q "screenshots/$name.png</image>" "$root/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml" ||
    fail "the metadata does not name $name.png"
  [ -f "$png" ] && [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "$(printf '%08x%08x' 1280 720)" ] ||
    fail "no 1280 x 720 screenshot $png"
done

step "validators"
desktop-file-validate "$share/applications/org.quorvel.Quorvel.desktop" >"$out/desktop-file-validate.log" 2>&1 ||
  fail "desktop-file-validate: $(cat "$out/desktop-file-validate.log")"
appstreamcli validate --no-net "$share/metainfo/org.quorvel.Quorvel.metainfo.xml" >"$out/appstreamcli.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$out/appstreamcli.log")"
for s in 16 48 512; do
  png="$share/icons/hicolor/${s}x${s}/apps/org.quorvel.Quorvel.png"
  [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "$(printf '%08x%08x' "$s" "$s")" ] ||
    fail "the ${s}x${s} icon is not ${s} x ${s} pixels"
done

# A file manager's view: the MIME database built from the package's entry
# names .osz files, and the desktop database opens that type with the game.
cp -r "$share/mime" "$work/mime"
update-mime-database "$work/mime" || fail "update-mime-database refused the entry"
grep -q 'application/x-osz:\*\.osz' "$work/mime/globs2" || fail "no *.osz glob in the MIME database"
cp -r "$share/applications" "$work/applications"
update-desktop-database "$work/applications"
grep -qx 'application/x-osz=org.quorvel.Quorvel.desktop;' "$work/applications/mimeinfo.cache" ||
  fail "the desktop database does not open .osz files with the game: $(cat "$work/applications/mimeinfo.cache")"

unit="$root/usr/lib/systemd/system/quorvel-server.service"
grep -q '^ExecStart=/usr/bin/quorvel-server ' "$unit" || fail "the unit does not run the installed server"
for setting in DynamicUser=yes StateDirectory=quorvel-server ProtectSystem=strict NoNewPrivileges=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  # verify also wants the program the unit runs: a copy of the unit names
  # the unpacked one.
  sed "s|/usr/bin/quorvel-server|$root/usr/bin/quorvel-server|" "$unit" >"$work/quorvel-server.service"
  systemd-analyze verify "$work/quorvel-server.service" >"$out/systemd-analyze.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$out/systemd-analyze.log")"
  exposure=$(systemd-analyze security --offline=yes "$work/quorvel-server.service" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: //p')
  figure "server unit: systemd-analyze verify passed; exposure ${exposure:-unknown}"
fi

# ---- the installed programs ----
game="$root/usr/bin/quorvel"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME QUORVEL_SERVER_URL
mkdir -p "$HOME" "$work/cwd"
mkdir -m 700 "$XDG_RUNTIME_DIR"
data="$HOME/.local/share/quorvel"
cd "$work/cwd"

step "--version and --help"
"$game" --version | grep -q '^Quorvel [0-9]' || fail "--version: $("$game" --version)"
"$game" --help | grep -q -- '--data-dir DIR' || fail "--help does not name --data-dir"
[ -z "$(ls -A "$HOME")" ] || fail "--version or --help wrote files: $(ls -A "$HOME")"

export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy QV_LOG_SCREENS=1 DBUS_SESSION_BUS_ADDRESS=disabled:
starts=0
launch() {
  starts=$((starts + 1))
  "$game" "$@" >"$out/game-$starts.log" 2>&1 &
  game_pid=$!
  pids+=("$game_pid")
}
# wait_line PATTERN [LIMIT_S]: until the running game's log has the line.
wait_line() {
  local deadline=$((SECONDS + ${2:-60}))
  until grep -q -- "$1" "$out/game-$starts.log"; do
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for: $1"
    [ "$SECONDS" -lt "$deadline" ] || fail "no '$1' after ${2:-60} s"
    sleep 0.05
  done
}
shots=0
shot() {
  shots=$((shots + 1))
  last_shot="$out/$(printf %02d "$shots")-$1.png"
  "$QV_E2E_X" grab "$last_shot"
}

step "first start"
launch
wait_line 'screen: main menu$'
shot main-menu
ls "$data/beatmaps/Quorvel - First Light/"*.osu >/dev/null 2>&1 || fail "no demo set in $data/beatmaps"
[ -f "$HOME/.config/quorvel/config.json" ] || fail "no settings in $HOME/.config/quorvel"
[ ! -e "$data/config.json" ] || fail "the settings went to the data folder"
[ -z "$(ls -A "$work/cwd")" ] || fail "the game wrote into the folder it was started from: $(ls -A "$work/cwd")"
first_pid=$game_pid

# To song select, where a new set shows in the list.
xdotool mousemove 640 360
xdotool key Return
wait_line 'screen: select$'
"$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
shot song-select
before=$last_shot

step "second start with an .osz"
"$root/usr/bin/quorvel-tool" demo "$work/src" >/dev/null
set_dir="$work/src/Quorvel - First Light"
sed -i 's/^Title:First Light/Title:Handed Tune/; s/^TitleUnicode:First Light/TitleUnicode:Handed Tune/' "$set_dir"/*.osu
"$QV_E2E_X" pack "$set_dir" "$work/Handed Tune.osz" || fail "cannot pack the archive"
t0=$(ms)
"$game" "$work/Handed Tune.osz" >"$out/second-start.log" 2>&1 || fail "the second start failed: $(cat "$out/second-start.log")"
t_exit=$(ms)
grep -q 'already running' "$out/second-start.log" || fail "the second start did not hand over: $(cat "$out/second-start.log")"
# The list changes where the sets are listed once the library has reloaded.
seen=""
while [ $(($(ms) - t0)) -lt 60000 ]; do
  "$QV_E2E_X" grab "$work/probe.png"
  if ! "$QV_E2E_X" match "$work/probe.png" "$before" 570 300 680 100 24 >/dev/null; then
    seen=$(ms)
    break
  fi
done
[ -n "$seen" ] || fail "the song list did not change within 60 s of the second start"
[ -d "$data/beatmaps/Handed Tune" ] || fail "the archive was not imported into $data/beatmaps"
grep -q '^Title:Handed Tune' "$data/beatmaps/Handed Tune"/*.osu || fail "the imported set is not the one handed over"
[ -f "$work/Handed Tune.osz" ] || fail "the handed archive itself was moved"
"$QV_E2E_X" wait-stable 570 40 700 600 400 5000 >/dev/null || true
shot after-hand-over
figure "second start with an .osz: ended after $((t_exit - t0)) ms; the set in the running game's song list after $((seen - t0)) ms"

step "a killed game's socket is replaced"
sock=$(ls "$XDG_RUNTIME_DIR"/quorvel-*.sock)
kill -9 "$first_pid"
wait "$first_pid" 2>/dev/null || true
[ -S "$sock" ] || fail "the killed game's socket is not there to be replaced"
launch
wait_line 'screen: main menu$'
grep -q "replaced $sock" "$out/game-$starts.log" || fail "the new game did not say it replaced the socket"
# A start without files raises the running game and ends.
"$game" >"$out/third-start.log" 2>&1 || fail "a start without files failed: $(cat "$out/third-start.log")"
grep -q 'already running' "$out/third-start.log" || fail "a start without files did not find the game: $(cat "$out/third-start.log")"
"$QV_E2E_X" close 'Quorvel!' || fail "cannot close the window"
rc=0
timeout 60 tail --pid="$game_pid" -f /dev/null || fail "the game did not end after its window closed"
wait "$game_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "the game exited with status $rc"
[ ! -e "$sock" ] || fail "the socket outlived the game"
step "passed"
