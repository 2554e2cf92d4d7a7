#!/usr/bin/env bash
# Eight live windows of the real program (bench_eight_live_windows) in one
# sitting on both display paths: Qt's offscreen platform (the paint ends in a
# backing store in memory) and a real X server (Xvfb through the xcb
# platform, the paint going to the server through its shared-memory images,
# as on the operator's screen). Under Xvfb the server's own busy share over
# the measured 10 s is reported beside the user-interface thread's.
#
# Usage: bench/eight_live_windows_xvfb.sh [BUILD_FOLDER] [BENCHMARK ARGUMENTS...]
#        (default build/release, configured with -DPYRAVELLE_BENCH=ON)
# With BENCH_OUT_BASE set, each display's results are also written as JSON to
# $BENCH_OUT_BASE-offscreen.json and $BENCH_OUT_BASE-xvfb.json.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
bench="$build/bench/bench_eight_live_windows"
. "$here/../tests/smoke/xvfb_common.sh"
need_tools Xvfb
[ -x "$bench" ] || { echo "no $bench (configure with -DPYRAVELLE_BENCH=ON and build it)" >&2; exit 1; }

begin_work

# --benchmark_out for one display's run, when BENCH_OUT_BASE asks for it.
out_for() {
  out=()
  [ -n "${BENCH_OUT_BASE:-}" ] && out=(--benchmark_out="$BENCH_OUT_BASE-$1.json" --benchmark_out_format=json)
  return 0
}

mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset PYRAVELLE_DEVICE_DIR XDG_DATA_HOME XDG_CONFIG_HOME

echo "== offscreen"
out_for offscreen
QT_QPA_PLATFORM=offscreen "$bench" "$@" "${out[@]}"

# The benchmark's main window holds four by two live windows of a whole
# 640 x 480 picture each (about 2600 x 1100): the screen holds it whole.
start_xvfb "$work" 2800x1280x24
echo "== Xvfb (xcb, display $DISPLAY)"
out_for xvfb
QT_QPA_PLATFORM=xcb PYRAVELLE_BENCH_DISPLAY_PID="$xvfb_pid" "$bench" "$@" "${out[@]}"
