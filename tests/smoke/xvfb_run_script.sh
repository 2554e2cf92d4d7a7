#!/usr/bin/env bash
# scripts/run as a new operator meets it, under a real X server (Xvfb), on a
# fresh home and runtime folder, started from another folder, with the
# programs of a build folder as they are (PYRAVELLE_RUN_PREBUILT). Two keys
# reach a live picture: Ctrl+N, then Return on the dialog as it is offered;
# the start-up trace shows the first live frame painted. Ending the program
# ends the script.
#
#   running   a simulator already serves the cameras (a second scripts/run):
#             the script says so, the program uses it, and it keeps running
#   leftover  a simulator killed outright left its devices behind: the
#             script's own simulator publishes over them, and goes with the
#             program
#   noscreen  no display at all: the script says so at once and starts
#             nothing
#
# Usage: xvfb_run_script.sh REPOSITORY BUILD_FOLDER running|leftover|noscreen
set -euo pipefail

repo=$1
build=$2
case_name=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_common.sh"
need_tools Xvfb xdotool

begin_work run_pid other_pid

start_xvfb "$work"

# A fresh machine: an empty home, the device folder in the runtime folder.
mkdir -p "$work/home" "$work/run" "$work/elsewhere"
chmod 700 "$work/run"
unset PYRAVELLE_DEVICE_DIR XDG_DATA_HOME XDG_CONFIG_HOME
export QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
       LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
devices="$work/run/pyravelle-devices"
camsim="$build/bin/pyravelle-camsim"

fail() { echo "$1" >&2; for f in "$work"/*.log; do echo "== $f" >&2; cat "$f" >&2; done; exit 1; }

# The other simulator: the first model only, no network cameras.
start_other_simulator() {
  "$camsim" --camera 0 --no-net >"$work/other.log" 2>&1 &
  other_pid=$!
  wait_until 600 grep -q 'running until interrupted' "$work/other.log" || fail "the other simulator did not publish"
}

case "$case_name" in
  noscreen)
    rc=0
    (cd "$work/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PYRAVELLE_RUN_PREBUILT=1 \
       PYRAVELLE_RUN_BUILD="$build" "$repo/scripts/run") >"$work/run.log" 2>&1 || rc=$?
    [ "$rc" -eq 1 ] || fail "scripts/run without a screen ended with $rc"
    grep -q 'no screen' "$work/run.log" || fail "scripts/run did not say that there is no screen"
    [ -z "$(find "$work/run" -type s 2>/dev/null)" ] || fail "scripts/run published devices without a screen"
    echo "scripts/run (noscreen): told at once that there is no screen"
    exit 0
    ;;
  running)
    start_other_simulator
    ;;
  leftover)
    start_other_simulator
    kill -9 "$other_pid"
    wait "$other_pid" 2>/dev/null || true
    other_pid=""
    [ -S "$devices/DvikK30-0" ] || fail "the killed simulator left no device behind"
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

cd "$work/elsewhere"
PYRAVELLE_RUN_PREBUILT=1 PYRAVELLE_RUN_BUILD="$build" PYRAVELLE_STARTUP_TRACE="$work/trace" \
  "$repo/scripts/run" >"$work/run.log" 2>&1 &
run_pid=$!

wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Pyravelle$' | head -n1) || true
[ -n "$wid" ] || fail "the main window did not map"
app_pid=$(pgrep -P "$run_pid" -x Pyravelle | head -n1) || true
[ -n "$app_pid" ] || fail "scripts/run did not start the program"
traced() { grep -q "^$1 " "$work/trace" 2>/dev/null; }
wait_until 600 traced main-window-shown || fail "the main window was not shown"

# Key one: Ctrl+N, pressed again while the dialog has not come (a busy
# machine may drop it).
for _ in $(seq 20); do
  traced new-camera-dialog-ready && break
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" --clearmodifiers ctrl+n 2>/dev/null || true
  wait_until 10 traced new-camera-dialog-ready || true
done
traced new-camera-dialog-ready || fail "the new-camera dialog did not open"
dialog=$(timeout 60 xdotool search --sync --onlyvisible --name '^New camera$' | head -n1) || true
[ -n "$dialog" ] || fail "the new-camera dialog is not on the screen"

# Key two: Return takes the camera as offered.
for _ in $(seq 20); do
  traced camera-chosen && break
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key --window "$dialog" --clearmodifiers Return 2>/dev/null || true
  wait_until 10 traced camera-chosen || true
done
traced camera-chosen || fail "Return did not take the offered camera"
wait_until 600 traced first-live-frame-shown || fail "no live frame was shown"

# The program is ended as a terminal's Ctrl+C or a logout ends it (SIGTERM):
# it leaves through its normal exit, and scripts/run with it.
kill -TERM "$app_pid"
ended() { ! kill -0 "$run_pid" 2>/dev/null; }
wait_until 300 ended || fail "scripts/run did not end with the program"
rc=0
wait "$run_pid" || rc=$?
run_pid=""
[ "$rc" -eq 0 ] || fail "scripts/run ended with $rc"

case "$case_name" in
  running)
    grep -q 'already running' "$work/run.log" || fail "scripts/run did not say that a simulator was running"
    kill -0 "$other_pid" 2>/dev/null || fail "the other simulator did not keep running"
    ;;
  leftover)
    # The script's simulator went with the program, and took its devices.
    gone() { [ -z "$(find "$devices" -type s 2>/dev/null)" ]; }
    wait_until 50 gone || fail "devices were left behind: $(ls "$devices")"
    ;;
esac
echo "scripts/run ($case_name): Ctrl+N and Return showed a live picture; the script ended with the program"
