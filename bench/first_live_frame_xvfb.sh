#!/usr/bin/env bash
# The real program from process start to its first live frame under a real X
# server (Xvfb), read from the program's start-up trace
# (PYRAVELLE_STARTUP_TRACE): the simulator publishes its cameras (30 frames
# per second, as scripts/run starts it), the program starts on a fresh home,
# xdotool presses Ctrl+N as soon as the main window is shown and Return as
# soon as the dialog is ready (again when a press is dropped; the figure is
# the press that worked). Each run prints its stages in milliseconds;
# the last line gives the median of every stage over the runs.
#
# Every stage is the time the program wrote into its trace; the script only
# stamps its own moments (the start, each key press) with the same clock.
# It follows the trace with one reader per run, which wakes when the program
# writes a line, so how soon it sees a stage changes no figure, and waits
# are bounded in seconds of the clock, however busy the machine.
#
#   start->shown   process start to the main window's first paint
#   key->dialog    Ctrl+N sent to the dialog ready (devices probed)
#   key->chosen    Return sent to the dialog accepted
#   chosen->opened the live window made and its camera started
#   opened->frame  the first camera frame painted in the live window
#   program        the sum without the two key deliveries: start->shown +
#                  chosen->opened + opened->frame
#
# Usage: bench/first_live_frame_xvfb.sh [BUILD_FOLDER] [RUNS]
#        (default build/release, 10 runs)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
runs=${2:-10}
program="$build/bin/Pyravelle"
camsim="$build/bin/pyravelle-camsim"
. "$here/../tests/smoke/xvfb_common.sh"
need_tools Xvfb xdotool
[ -x "$program" ] && [ -x "$camsim" ] || { echo "no program in $build/bin (build it first)" >&2; exit 1; }

begin_work app_pid sim_pid follow_pid

start_xvfb "$work"
mkdir -p "$work/run"
chmod 700 "$work/run"
unset PYRAVELLE_DEVICE_DIR XDG_DATA_HOME XDG_CONFIG_HOME
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 LC_ALL=C.UTF-8

"$camsim" --no-net >"$work/camsim.log" 2>&1 &
sim_pid=$!
wait_until 100 grep -q 'running until interrupted' "$work/camsim.log" || { cat "$work/camsim.log" >&2; exit 1; }

# Wall-clock microseconds since 1970, as the trace writes them, in $now
# (the shell's own clock: no process is started to read it).
take_now() { now=${EPOCHREALTIME//[!0-9]/}; }

# The stages of this run's trace that came so far: name -> microseconds.
declare -A stage_at
# Follows $work/trace (made empty first) from its first line on $trace_fd.
follow_trace() {
  : >"$work/trace"
  stage_at=()
  exec {trace_fd}< <(exec tail -n +1 -s 0.01 -f "$work/trace")
  follow_pid=$!
}
stop_following() {
  kill "$follow_pid" 2>/dev/null || true
  exec {trace_fd}<&-
  follow_pid=""
}
# Waits up to $2 seconds (default 30) for a stage of the trace, reading the
# lines the program writes meanwhile (each stage is kept at its first line).
wait_stage() {
  local stage=$1 end name at rest left
  take_now
  end=$(( now + ${2:-30} * 1000000 ))
  while [ -z "${stage_at[$stage]:-}" ]; do
    take_now
    left=$(( end - now ))
    [ "$left" -gt 0 ] || return 1
    printf -v left '%d.%06d' $(( left / 1000000 )) $(( left % 1000000 ))
    if read -r -t "$left" -u "$trace_fd" name at rest; then
      if [ -n "$name" ] && [ -z "${stage_at[$name]:-}" ]; then stage_at[$name]=$at; fi
    elif [ $? -le 128 ]; then
      return 1  # the reader ended
    fi
  done
}
# Presses a key in a window (focused first) until the stage comes; the time
# of the last press is left in pressed. A key may be dropped while the
# program settles; the figure is then taken from the press that worked.
press_until() {
  local window=$1 key=$2 stage=$3
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    take_now
    pressed=$now
    xdotool key --clearmodifiers "$key"
    wait_stage "$stage" 2 && return 0
  done
  echo "stage $stage did not come" >&2
  return 1
}
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000.0 }'; }

results="$work/results"
printf '%-4s %13s %12s %12s %14s %13s %9s\n' run start-\>shown key-\>dialog key-\>chosen chosen-\>opened opened-\>frame program
for run in $(seq "$runs"); do
  rm -rf "$work/home"
  mkdir -p "$work/home"
  follow_trace
  take_now
  start=$now
  HOME="$work/home" PYRAVELLE_STARTUP_TRACE="$work/trace" "$program" >"$work/program.log" 2>&1 &
  app_pid=$!
  wait_stage main-window-shown || { echo "the main window was not shown" >&2; cat "$work/program.log" >&2; exit 1; }
  wid=$(xdotool search --onlyvisible --name '^Pyravelle$' | head -n1)
  press_until "$wid" ctrl+n new-camera-dialog-ready
  key1=$pressed
  dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^New camera$' | head -n1)
  press_until "$dialog" Return camera-chosen
  key2=$pressed
  wait_stage first-live-frame-shown || { echo "no live frame was shown" >&2; exit 1; }
  shown=${stage_at[main-window-shown]}
  ready=${stage_at[new-camera-dialog-ready]}
  chosen=${stage_at[camera-chosen]}
  opened=${stage_at[live-window-opened]}
  frame=${stage_at[first-live-frame-shown]}
  line=$(printf '%-4s %13s %12s %12s %14s %13s %9s' "$run" "$(ms "$start" "$shown")" "$(ms "$key1" "$ready")" \
    "$(ms "$key2" "$chosen")" "$(ms "$chosen" "$opened")" "$(ms "$opened" "$frame")" \
    "$(ms 0 $(( (shown - start) + (frame - chosen) )))")
  echo "$line"
  echo "$line" >>"$results"
  # SIGTERM closes the program through its normal exit, asking nothing.
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
  stop_following
done

# The median of every column.
widths=(13 12 12 14 13 9)
printf '%-4s' median
for i in 0 1 2 3 4 5; do
  median=$(awk -v c=$((i + 2)) '{ print $c }' "$results" | sort -n |
           awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  printf ' %*s' "${widths[$i]}" "$median"
done
echo
