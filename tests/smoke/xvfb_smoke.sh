#!/usr/bin/env bash
# Runs the program under a real X server (Xvfb): its main window maps, and the
# program ends through File > Exit, writing its settings with the main
# window's placement. Every wait is bounded.
set -euo pipefail

program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_common.sh"
need_tools Xvfb xdotool

begin_work app_pid

# Xvfb chooses a free display.
start_xvfb "$work"

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export QT_QPA_PLATFORM=xcb HOME="$work/home" \
       XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
       LANG=C.UTF-8 LC_ALL=C.UTF-8 \
       LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
"$program" >"$work/program.log" 2>&1 &
app_pid=$!

# The main window maps.
wid=$(timeout 90 xdotool search --sync --onlyvisible --name '^Pyravelle$' | head -n1) || true
if [ -z "$wid" ]; then
  echo "the main window did not map" >&2; cat "$work/program.log" >&2; exit 1
fi

# File > Exit through the keyboard: Alt+F opens the menu, X chooses Exit.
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
for section in MainWindow ColorBox; do
  grep -q "^\[$section\]" "$ini" || { echo "no $section placement in $ini" >&2; exit 1; }
done
echo "main window mapped; the program ended through its normal exit"
