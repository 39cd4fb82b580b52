#!/bin/bash
# Input fuzzing: damaged archives through Lua_UnCompress7z, random and over-long command lines
# through the command-line parser and the single-instance guard's name, damaged skin packages
# (zip structure, layout XML, images) through the toolkit's package reader, layout builder and
# painting, under Wine (the skin mode on a virtual display of its own), seeded and repeatable.
# Prints, per mode, the cases run, crashes, files written outside the destination, heap errors
# (overruns before or after a block, bad frees: qelbench_fuzz runs on a guarded heap whose blocks
# end at a no-access page, so an overrun faults and counts as a crash), wrong results of the
# parser or the name builder, and the time taken.
#   bash bench/fuzz-inputs.sh [CASES] [SEED] [MODES]
#   (defaults: 10000, 20261212, "archive cmdline skin")
# "wrong results" also counts, in the archive mode, destinations the installer's recursive
# delete (Lua_DeleteFile's) could not empty; in the skin mode, entries the package reader gives
# back wrongly. "succeeded" counts archives extracted, or skin windows built and painted.
# A mode is one function of qelbench_fuzz (bench/FuzzInputs.cpp, bench/FuzzSkin.cpp) plus one
# entry in mode_args below. Any case can be run alone again: qelbench_fuzz MODE SEED CASE 1 ...
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
cases=${1:-10000}
seed=${2:-20261212}
modes=${3:-archive cmdline skin}

qel_bench_build qelbench_fuzz
# The skin mode opens windows: on a display of its own.
qel_bench_prefix fuzz "$([[ " $modes " == *" skin "* ]] && echo display)"

# The undamaged archives: the archive tests' fixtures (every coder the decoder takes, names that
# would escape, a tree of files and folders) and, with headers left uncompressed so that damaged
# header fields reach the parser, the same tree as LZMA2, BCJ2, Copy and non-solid BCJ.
python3 - "$root/tests/archive" "$session/bases" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
import make_archives as m
out = sys.argv[2]
m.main(out)
tree = os.path.join(out, "tree")
for name, switches in (("plain_lzma2", ["-m0=LZMA2"]), ("plain_bcj2", ["-mf=BCJ2"]), ("plain_copy", ["-m0=Copy"]),
                       ("plain_nonsolid", ["-m0=LZMA2", "-mf=BCJ", "-ms=off"])):
    m.sevenzip(tree, os.path.join(out, name + ".7z"), ["-mhc=off", "-mtm=on", "-mtc=off", "-mta=off", *switches], ".")
for name in os.listdir(out):
    if name.endswith(".swapped"):
        os.remove(os.path.join(out, name))
PY
bases=$(winepath -w "$session/bases")
fuzz=$build/bin/qelbench_fuzz.exe

mode_args() {
  case $1 in
    archive) echo "$bases" 'C:\qelfuzz\sandbox' ;;
    cmdline) ;;
    skin) winepath -w "$build/bench/fuzz-skins" ;;
    *) echo "unknown mode $1" >&2; return 1 ;;
  esac
}

# The guarded heap must catch an overrun, or its zero means nothing.
heapcheck=$(wine "$fuzz" heapcheck 2>&1 | tr -d '\r' || true)
if ! grep -q '^slack write counted: yes' <<<"$heapcheck" || ! grep -q '^crash case -1 code 0xC0000005' <<<"$heapcheck"; then
  printf 'the guarded heap does not catch overruns:\n%s\n' "$heapcheck" >&2
  exit 1
fi
echo "guarded heap: a write into a block's slack is counted, a read past its end faults"
echo "seed $seed, $cases cases per mode, $(ls "$session/bases" | grep -c '\.7z$') base archives, $(ls "$build/bench/fuzz-skins" | grep -c '\.zip$') base skin packages"
for mode in $modes; do
  args=$(mode_args "$mode")
  first=0 crashes=0 outside=0 heap=0 wrong=0 succeeded=0 done_cases=0 runs=0 seconds=0
  SECONDS=0
  while [ "$first" -lt "$cases" ]; do
    runs=$((runs + 1))
    # shellcheck disable=SC2086
    wine "$fuzz" "$mode" "$seed" "$first" $((cases - first)) $args >"$session/out.txt" 2>>"$session/$mode-stderr.txt" || true
    tr -d '\r' <"$session/out.txt" >"$session/run.txt"
    grep -E '^(case|crash) ' "$session/run.txt" >>"$session/$mode-findings.txt" || true
    summary=$(grep '^mode ' "$session/run.txt" | tail -1 || true)
    crash=$(sed -n 's/^crash case \([0-9]*\).*/\1/p' "$session/run.txt" | tail -1)
    restart=$(sed -n 's/^restart case \([0-9]*\).*/\1/p' "$session/run.txt" | tail -1)
    if [ -n "$summary" ]; then
      read -r _ _ _ _ _ n _ o _ h _ w _ s _ t <<<"$summary"
      done_cases=$((done_cases + n)); outside=$((outside + o)); heap=$((heap + h))
      wrong=$((wrong + w)); succeeded=$((succeeded + s)); seconds=$(python3 -c "print($seconds + $t)")
    fi
    if [ -n "$crash" ]; then
      crashes=$((crashes + 1)); done_cases=$((done_cases + 1)); first=$((crash + 1))
    elif [ -n "$restart" ]; then
      first=$restart
    elif [ -n "$summary" ] && grep -q '^case .*cannot be' "$session/run.txt"; then
      echo "qelbench_fuzz $mode stopped: $(grep '^case .*cannot be' "$session/run.txt")" >&2
      exit 1
    elif [ -n "$summary" ]; then
      first=$cases
    else
      echo "qelbench_fuzz $mode ended without a report at case $first" >&2
      crashes=$((crashes + 1)); first=$((first + 1))
    fi
  done
  printf '%-8s cases %d  crashes %d  outside %d  heap errors %d  wrong results %d  succeeded %d  time %d s (%.0f s in the cases, %d runs)\n' \
    "$mode" "$done_cases" "$crashes" "$outside" "$heap" "$wrong" "$succeeded" "$SECONDS" "$seconds" "$runs"
  if [ -s "$session/$mode-findings.txt" ]; then
    head -20 "$session/$mode-findings.txt"
  fi
done
