#!/usr/bin/env bash
# The operator's day under a real X server (Xvfb): the first day, then the
# next start, each a process of the test program on the same display and the
# same fresh home folders. Screenshots of the main steps go to SHOTS.
#
# Usage: xvfb_day.sh TEST_PROGRAM SHOTS_FOLDER
set -euo pipefail

program=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../smoke/xvfb_common.sh"
need_tools Xvfb python3 identify ffprobe

begin_work

start_xvfb "$work"

rm -rf "$shots"
mkdir -p "$shots" "$work/home" "$work/run" "$work/devices"
chmod 700 "$work/run" "$work/devices"
export QT_QPA_PLATFORM=xcb HOME="$work/home" \
       XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
       PYRAVELLE_DEVICE_DIR="$work/devices" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
       PYRAVELLE_E2E_WORK="$work" PYRAVELLE_E2E_SHOTS="$shots" \
       LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../smoke/lsan.supp"

for phase in FirstDay NextStart; do
  if ! "$program" --gtest_filter="OperatorsDay.$phase" --gtest_brief=1 >"$work/$phase.log" 2>&1; then
    echo "OperatorsDay.$phase failed:" >&2
    cat "$work/$phase.log" >&2
    echo "screenshots: $shots" >&2
    exit 1
  fi
  grep -q '\[  PASSED  \] 1 test' "$work/$phase.log" || { echo "OperatorsDay.$phase did not run:" >&2; cat "$work/$phase.log" >&2; exit 1; }
done
echo "the operator's day passed; screenshots in $shots"
