#!/bin/bash
# Window benchmark: the bench payload installed through the installer's window on a virtual
# display. Prints, per run, the time from the start to the first painted frame and the intervals
# of the 300 ms progress ticks while the worker extracts (goals: first frame 0.5 s or less when
# warm; no interval of 400 ms or more, i.e. the window's thread never stalls).
#   bash bench/window-bench.sh [RUNS]     (default 3)
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-3}

qel_bench_payload
qel_bench_build qelbench_window_installer qelbench_window
qel_bench_prefix window display
cp "$build/bin/qelbench_window_installer.exe" "$build/bin/qelbench_window.exe" "$prefix/drive_c/"

echo "== window benchmark: $(du -sb "$work/payload" | cut -f1) bytes of bench payload, $runs runs (the first one cold)"
wine 'C:\qelbench_window.exe' 'C:\qelbench_window_installer.exe' "$runs" 2>/dev/null | tr -d '\r'
