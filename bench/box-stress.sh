#!/bin/bash
# Stress of the launcher's box answering: RUNS times a script that shows three message boxes runs
# under qeltest_launcher, which answers them; a run counts as hung when the launcher had to end it
# (its time-out), and as wrong when the boxes or the answers are not the three expected. With
# BUSY=1 a busy loop occupies one core the whole time. Prints the counts.
#   bash bench/box-stress.sh [RUNS]     (default 100)
set -uo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-100}

qel_bench_build qeltest_launcher qelscripthost || exit 1
qel_bench_prefix box-stress display || exit 1
busy=
if [ "${BUSY:-0}" = 1 ]; then
  (while :; do :; done) &
  busy=$!
  trap 'kill "$busy" 2>/dev/null; qel_bench_end' EXIT
fi

script=$(winepath -w "$root/tests/scriptapi/msgbox.lua")
transcript=$session/transcript.txt
hung=0 wrong=0
start=$(date +%s)
for run in $(seq "$runs"); do
  rm -f "$transcript"
  wine "$build/bin/qeltest_launcher.exe" --transcript "$(winepath -w "$transcript")" --timeout 120 \
    --answers yes,ok,ok --args "$script" "$build/bin/qelscripthost.exe" >"$session/launcher.out" 2>&1
  if grep -q '^timeout' "$transcript"; then
    hung=$((hung + 1))
    echo "run $run: hung"
  elif [ "$(grep -c '^msgbox: ' "$transcript")" != 3 ] || [ "$(grep -c '^debug: xm answer ' "$transcript")" != 3 ]; then
    wrong=$((wrong + 1))
    echo "run $run: wrong"
    sed 's/^/    /' "$transcript"
  fi
done
echo "$runs runs in $(($(date +%s) - start)) s: $hung hung, $wrong wrong$([ -n "$busy" ] && echo ", one core busy")"
