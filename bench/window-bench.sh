#!/bin/bash
# Window benchmark: the bench payload installed through the installer's window on a virtual
# display. Prints, per run, the time from the start to the first painted frame and the intervals
# of the 300 ms progress ticks while the worker extracts (goals: first frame 0.5 s or less when
# warm; no interval of 400 ms or more, i.e. the window's thread never stalls).
#   bash bench/window-bench.sh [BUILD_DIR] [RUNS]     (defaults: build, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
shared=$(cd "$root/../shared/bench" 2>/dev/null && pwd || cd /work/shared/bench && pwd)
work=${QEL_BENCH_WORK:-/tmp/qel-bench}
. "$root/tools/wine-env.sh"
mkdir -p "$work"

if [ ! -f "$work/payload.done" ]; then
  bash "$shared/build-payload.sh" "$work/payload" | tee "$work/payload.txt"
  touch "$work/payload.done"
fi
cmake -DQEL_BENCH_WINDOW_PAYLOAD="$work/payload" "$build" >/dev/null
cmake --build "$build" --target qelbench_window_installer qelbench_window >/dev/null

prefix=$work/window-prefix
rm -rf "$prefix"
bash "$root/tools/make-wine-template.sh" "$work/template"
qel_wine_copy_prefix "$(<"$work/template")" "$prefix"
export WINEPREFIX=$prefix
qel_xvfb_start "$work/xvfb.log"
qel_wine_start_server "$prefix"
trap 'qel_wine_stop_server "$prefix"; kill "$xvfb_pid" 2>/dev/null' EXIT
cp "$build/bin/qelbench_window_installer.exe" "$build/bin/qelbench_window.exe" "$prefix/drive_c/"

echo "== window benchmark: $(du -sb "$work/payload" | cut -f1) bytes of bench payload, $runs runs (the first one cold)"
wine 'C:\qelbench_window.exe' 'C:\qelbench_window_installer.exe' "$runs" 2>/dev/null | tr -d '\r'
