#!/bin/bash
# First-frame benchmark: the time from starting a process to the first painted frame of a window
# built from the real skin (qeltest_skinwindow.exe, init view, 100 %), under Wine.
#   bash bench/first-frame-bench.sh [RUNS]     (default 5)
# On an X display and in a prefix of its own: one warm-up run first (Wine's server and the prefix
# warm), then RUNS runs; prints each and the medians of three clocks: from the `wine` command to
# the frame (what a user waits for), from the Windows process's own creation to the frame (the
# program's share), and from the skin handed over to the frame (the toolkit's share: layout,
# images, fonts, the first paint). Goal: 0.5 s or less.
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-5}

qel_bench_build qeltest_skinwindow
host=$build/bin/qeltest_skinwindow.exe
qel_bench_prefix first-frame display

run() {
  local report=$session/report.txt
  rm -f "$report"
  local start
  start=$(date +%s%3N)
  wine "$host" --view init --report "$(winepath -w "$report")" --exit-after-paint >"$session/host.log" 2>&1
  sed -i -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$report"   # a byte-order mark, CR LF lines
  local clock own toolkit
  clock=$(awk '/^frameclock/ {print $2}' "$report")
  own=$(awk '/^firstframe/ {print $2}' "$report")
  toolkit=$(awk '/^phases/ {printf "%.1f", $4 - $2}' "$report")
  echo "$((clock - start)) $own $toolkit"
}

run >/dev/null   # warm-up
: >"$session/times"
for i in $(seq "$runs"); do
  read -r total own toolkit < <(run)
  printf 'run %d: %d ms from wine start, %s ms from process creation, %s ms from the skin handed over\n' \
    "$i" "$total" "$own" "$toolkit"
  echo "$total $own $toolkit" >>"$session/times"
done
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf 'median of %d: %s ms from wine start to the first frame, %s ms from process creation, %s ms from the skin handed over (goal: 500 ms)\n' \
  "$runs" "$(cut -d' ' -f1 "$session/times" | median)" "$(cut -d' ' -f2 "$session/times" | median)" \
  "$(cut -d' ' -f3 "$session/times" | median)"
