# Shared by the Xvfb scripts (sourced): bounded waiting and a private X server.

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  "$@"
}

# Starts Xvfb on a free display, logging into $1/xvfb.log; sets xvfb_pid and
# DISPLAY. Exits the script when the server does not come up.
start_xvfb() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 100 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Every visible window of the display, sorted.
window_ids() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }

# File > Exit through the keyboard (Alt+F, X) on main window $1 of process $2.
# Windows that come up while the program closes (dialogs offered on the way)
# are declined with Escape. The menu is tried again while the program runs on:
# a busy machine may drop a key, or show the menu only after the wait. The
# menu counts as open when a window appears that was not there before the
# key: a menu that came late is still open at the next try, and Alt+F then
# closes it and opens it again as a new window, so a count of windows would
# never see it again.
exit_through_file_menu() {
  local wid=$1 pid=$2 known before
  known=$(window_ids)
  decline_and_check() {
    kill -0 "$pid" 2>/dev/null || return 0
    for w in $(comm -13 <(echo "$known") <(window_ids)); do
      xdotool windowfocus "$w" 2>/dev/null || true
      xdotool key --window "$w" --clearmodifiers Escape 2>/dev/null || true
    done
    return 1
  }
  for _ in $(seq 10); do
    kill -0 "$pid" 2>/dev/null || return 0
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    before=$(window_ids)
    xdotool key --window "$wid" --clearmodifiers alt+f 2>/dev/null || true
    menu_opened() { [ -n "$(comm -13 <(echo "$before") <(window_ids))" ]; }
    wait_until 20 menu_opened || continue
    xdotool key --clearmodifiers x 2>/dev/null || true
    if wait_until 100 decline_and_check; then return 0; fi
  done
  ! kill -0 "$pid" 2>/dev/null
}
