#!/bin/bash
# Runs every test: sets up and builds (tools/setup.sh), then runs ctest with the Wine server of
# a shared prefix kept warm and an X display for the windows and message boxes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-test.XXXXXX")
cleanup() {
  qel_wine_stop_server "$QEL_RUN_PREFIX"
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bash "$here/setup.sh" "$work/build"
build=$(<"$work/build")
bash "$here/make-wine-template.sh" "$work/template"
export QEL_TEMPLATE_PREFIX
QEL_TEMPLATE_PREFIX=$(<"$work/template")
export QEL_RUN_PREFIX=$work/prefix

qel_xvfb_start "$work/xvfb.log"
qel_wine_copy_prefix "$QEL_TEMPLATE_PREFIX" "$QEL_RUN_PREFIX"
qel_wine_start_server "$QEL_RUN_PREFIX"

cd "$build"
ctest --output-on-failure --timeout 1200 -j "$(nproc)" "$@"
