#!/usr/bin/env bash
# The operator's road under a real X server (Xvfb): with the camera simulator
# publishing a camera, File > New camera (Ctrl+N) and OK open a live window
# whose picture moves; the program then ends through File > Exit. With a third
# argument, a screenshot of the main window with the live window and the
# colour scale is written there. Every wait is bounded.
#
# Usage: xvfb_live_window.sh PROGRAM CAMSIM [SCREENSHOT.png]
set -euo pipefail

program=$1
camsim=$2
shot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_common.sh"
need_tools Xvfb xdotool import

begin_work app_pid sim_pid


# Xvfb chooses a free display.
start_xvfb "$work"

mkdir -p "$work/home" "$work/run" "$work/devices"
chmod 700 "$work/run" "$work/devices"
export QT_QPA_PLATFORM=xcb HOME="$work/home" \
       XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
       PYRAVELLE_DEVICE_DIR="$work/devices" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
       LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"

# Two simulated cameras: the first model and the ninth, each on instance 0.
"$camsim" --camera 0 --camera 8 --no-net --fps 30 >"$work/camsim.log" 2>&1 &
sim_pid=$!
wait_until 300 grep -q '^published' "$work/camsim.log" || { echo "the simulator did not publish" >&2; cat "$work/camsim.log" >&2; exit 1; }

"$program" >"$work/program.log" 2>&1 &
app_pid=$!
wid=$(timeout 90 xdotool search --sync --onlyvisible --name '^Pyravelle$' | head -n1) || true
if [ -z "$wid" ]; then
  echo "the main window did not map" >&2; cat "$work/program.log" >&2; exit 1
fi
xdotool windowsize --sync "$wid" 1100 760 || true
visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l; }
xdotool windowfocus --sync "$wid"
before=$(visible_windows)

# File > New camera: the dialog opens with the camera found and the table
# chosen; OK opens the live window. $1 is how many models down the list to go.
new_camera() {
  local before before_ids
  before=$(visible_windows)
  before_ids=$(window_ids)
  # The key is pressed again while the dialog has not come (the program may
  # still be settling); a late one meets the open dialog, which blocks the
  # main window, and does nothing.
  local tries=0
  until [ "$(visible_windows)" -gt "$before" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 20 ] || { echo "the new-camera dialog did not open" >&2; cat "$work/program.log" >&2; exit 1; }
    xdotool windowfocus --sync "$wid" || true
    xdotool key --clearmodifiers ctrl+n
    wait_until 30 test "$(visible_windows)" -gt "$before" || true
  done
  local dialog
  dialog=$(comm -13 <(echo "$before_ids") <(window_ids) | head -n1)
  xdotool windowfocus --sync "$dialog" || true
  sleep 0.5
  for _ in $(seq "$1"); do xdotool key --window "$dialog" --clearmodifiers Down; done
  # Return is pressed again only while this dialog is still open.
  dialog_gone() { ! window_ids | grep -qx "$dialog"; }
  tries=0
  until dialog_gone; do
    tries=$((tries + 1))
    [ "$tries" -le 10 ] || { echo "the new-camera dialog did not close with OK" >&2; cat "$work/program.log" >&2; exit 1; }
    xdotool key --window "$dialog" --clearmodifiers Return 2>/dev/null || true
    wait_until 100 dialog_gone || true
  done
}
new_camera 0

# The live window shows a moving picture: two grabs of the main window differ.
grab() { import -window "$wid" "$1" 2>/dev/null; }
moving() {
  grab "$work/a.png" && sleep 0.3 && grab "$work/b.png" && ! cmp -s "$work/a.png" "$work/b.png"
}
wait_until 300 moving || { echo "no moving picture in the main window" >&2; cat "$work/program.log" >&2; exit 1; }

if [ -n "$shot" ]; then
  # A second camera, the colour scale moved beside the windows and the cross
  # cursor over the first picture.
  new_camera 8
  sleep 1
  # The live windows are dragged by their title bars to the right of the
  # colour scale (the second one first, so the first has room).
  drag() {
    xdotool mousemove --window "$wid" "$1" "$2" mousedown 1
    xdotool mousemove --window "$wid" "$3" "$4"
    xdotool mousemove --window "$wid" "$(( $3 + 1 ))" "$4" mouseup 1
  }
  drag 400 70 680 70 || true
  drag 60 70 300 70 || true
  # The first camera stopped when the second was opened: the toolbox's
  # camera button starts it again (its window active first).
  xdotool mousemove --window "$wid" 300 70 click 1 || true
  sleep 0.3
  xdotool mousemove --window "$wid" 37 97 click 1 || true
  sleep 0.5
  xdotool mousemove --window "$wid" 420 200 || true
  sleep 1.5
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/shot.png"
  cp "$work/shot.png" "$shot"
  echo "screenshot written to $shot"
fi

# File > Exit: the live windows close with the program, which ends cleanly;
# the settings each offers to save as it closes are declined.
exit_through_file_menu "$wid" "$app_pid" || {
  echo "the program did not end through File > Exit within $XVFB_EXIT_SECONDS s" >&2; cat "$work/program.log" >&2; exit 1
}
rc=0
wait "$app_pid" || rc=$?
app_pid=""
if [ "$rc" -ne 0 ]; then
  echo "the program ended with $rc" >&2; cat "$work/program.log" >&2; exit 1
fi
ini="$work/data/Quorin/Pyravelle/Pyravelle.ini"
grep -q '^TableName=' "$ini" || { echo "the dialog's choice was not remembered in $ini" >&2; exit 1; }
grep -q '^Offset=' "$ini" || { echo "the live window did not write its table offset" >&2; exit 1; }
echo "a live window opened from the menu showed a moving picture and closed with the program through its normal exit"
