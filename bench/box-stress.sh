#!/bin/bash
# Stress of the launcher's box answering: RUNS times a script that shows three message boxes runs
# under qeltest_launcher, which answers them; a run counts as hung when the launcher had to end it
# (its time-out), and as wrong when the boxes or the answers are not the three expected. With
# BUSY=1 a busy loop occupies one core the whole time. Prints the counts.
#   bash bench/box-stress.sh [BUILD_DIR] [RUNS]     (defaults: build, 100)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-100}
. "$root/tools/wine-env.sh"

template_file=$(mktemp)
bash "$root/tools/make-wine-template.sh" "$template_file"
export QEL_TEMPLATE_PREFIX
QEL_TEMPLATE_PREFIX=$(<"$template_file")
rm -f "$template_file"
qel_session_start box-stress || exit 1
busy=
if [ "${BUSY:-0}" = 1 ]; then
  (while :; do :; done) &
  busy=$!
  trap 'kill "$busy" 2>/dev/null; qel_wine_stop_server "$WINEPREFIX"; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
fi

script=$(winepath -w "$root/tests/scriptapi/msgbox.lua")
transcript=$work/transcript.txt
hung=0 wrong=0
start=$(date +%s)
for run in $(seq "$runs"); do
  rm -f "$transcript"
  wine "$build/bin/qeltest_launcher.exe" --transcript "$(winepath -w "$transcript")" --timeout 120 \
    --answers yes,ok,ok --args "$script" "$build/bin/qelscripthost.exe" >"$work/launcher.out" 2>&1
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
