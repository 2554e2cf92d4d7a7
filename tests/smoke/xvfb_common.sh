# Shared by the Xvfb scripts (sourced): bounded waiting, a private X server,
# and leaving the program as its user does. Every wait is bounded; the bounds
# are generous, so a busy machine only makes a script slower.

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  "$@"
}

# Exits the script when one of the named tools is not installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

# Makes the script's scratch folder ($work). When the script ends, the
# processes whose ids the named variables then hold are ended, then the X
# server (xvfb_pid), and the folder is removed. The variables start empty.
begin_work() {
  local v
  work=$(mktemp -d)
  xvfb_pid=""
  _work_pid_vars="$*"
  for v in "$@"; do printf -v "$v" '%s' ""; done
  trap _end_work EXIT
}
_end_work() {
  local v
  for v in $_work_pid_vars xvfb_pid; do
    if [ -n "${!v:-}" ]; then kill "${!v}" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}

# Starts Xvfb on a free display, logging into $1/xvfb.log, with a screen of
# $2 (width x height x depth, default 1280x1024x24); sets xvfb_pid and
# DISPLAY. Exits the script when the server does not come up.
start_xvfb() {
  local work=$1 screen=${2:-1280x1024x24}
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 300 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Every visible window of the display, sorted.
window_ids() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }

# True when window $1 is a popup menu (the toolkit marks its menus so).
is_menu_window() {
  xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -Eq '_NET_WM_WINDOW_TYPE_(DROPDOWN|POPUP)_MENU'
}

# How long exit_through_file_menu waits in all, in seconds.
: "${XVFB_EXIT_SECONDS:=150}"

# Ends the program whose main window is $1 and process $2 the way its user
# does: File > Exit through the keyboard (Alt+F opens the File menu, X
# chooses Exit). A key is sent again only when it is known to be lost: Alt+F
# only while no menu and no dialog of the program is open, X only while the
# menu it was meant for is still open, so a late key never lands in another
# window. Should the menu not come up after several tries, the main window is
# closed as a window manager's close button closes it (WM_DELETE_WINDOW,
# through the helper that $PYR_X_CLOSE_WINDOW names, when it is set): the
# same close that File > Exit runs. Windows that come up on the way out
# (dialogs the program offers as its windows close) are declined with
# Escape. Says on stderr how the program was left; false when it did not end
# within XVFB_EXIT_SECONDS.
exit_through_file_menu() {
  local wid=$1 pid=$2 known deadline chosen=0 chosen_at=0 tries=0 w menus others
  known=$(window_ids)
  deadline=$((SECONDS + XVFB_EXIT_SECONDS))
  _xc_alive() { kill -0 "$pid" 2>/dev/null; }
  # New windows since the start, split into open menus and the others.
  _xc_scan() {
    menus="" others=""
    for w in $(comm -13 <(echo "$known") <(window_ids)); do
      if is_menu_window "$w"; then menus="$menus $w"; else others="$others $w"; fi
    done
  }
  _xc_menu_open() { _xc_scan; [ -n "$menus" ]; }
  _xc_menu_gone() { ! _xc_alive || { _xc_scan; [ -z "$menus" ]; }; }
  _xc_decline_others() {
    for w in $others; do
      xdotool windowfocus --sync "$w" 2>/dev/null || true
      xdotool key --window "$w" --clearmodifiers Escape 2>/dev/null || true
    done
  }
  while _xc_alive && [ "$SECONDS" -lt "$deadline" ]; do
    _xc_scan
    if [ -n "$menus" ]; then
      if [ "$chosen" -eq 0 ]; then
        # The File menu is open and holds the keyboard: X chooses Exit; it
        # is sent again only while this menu stays open.
        xdotool key --clearmodifiers x 2>/dev/null || true
        if wait_until 100 _xc_menu_gone; then chosen=1 chosen_at=$SECONDS; echo "leaving through File > Exit" >&2; fi
      else
        # A menu after Exit was chosen is not ours: closed again.
        xdotool key --clearmodifiers Escape 2>/dev/null || true
        sleep 0.5
      fi
      continue
    fi
    if [ -n "$others" ]; then
      _xc_decline_others
      sleep 1
      continue
    fi
    if [ "$chosen" -eq 1 ]; then
      # Exit was chosen and nothing is open: the program is on its way out.
      # Should it still run long after with nothing to decline, the X meant
      # for the menu went astray: the menu is tried again.
      if [ $((SECONDS - chosen_at)) -ge 30 ]; then chosen=0; fi
      sleep 0.2
      continue
    fi
    tries=$((tries + 1))
    if [ "$tries" -le 4 ] || [ -z "${PYR_X_CLOSE_WINDOW:-}" ]; then
      # Alt+F to the main window, then up to 10 s for its menu to open
      # before it is pressed again.
      xdotool windowfocus --sync "$wid" 2>/dev/null || true
      xdotool key --window "$wid" --clearmodifiers alt+f 2>/dev/null || true
      wait_until 100 _xc_menu_open || true
    else
      # The menu did not open: the main window is closed through the window
      # manager protocol instead.
      ASAN_OPTIONS=detect_leaks=0 "$PYR_X_CLOSE_WINDOW" "$wid" || true
      chosen=1 chosen_at=$SECONDS tries=0
      echo "leaving through the main window's close (the File menu did not open)" >&2
    fi
  done
  ! _xc_alive
}
