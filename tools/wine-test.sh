#!/bin/bash
# ctest's runner for the test programs: runs a Windows program under Wine and strips the CR of
# its console lines. With --fresh-prefix the program runs in its own copy of the template
# prefix, with a server and an X display of its own (its windows, boxes, pointer and keys meet
# no other test's), all removed afterwards; otherwise in the run's shared prefix, on the run's
# display. Both prefixes come from tools/test.sh (QEL_TEMPLATE_PREFIX, QEL_RUN_PREFIX).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

fresh=0
if [ "${1:-}" = --fresh-prefix ]; then
  fresh=1
  shift
fi
case " $* " in *" --gtest_list_tests "*) fresh=0 ;; esac

: "${QEL_RUN_PREFIX:?run the tests through tools/test.sh}"
prefix=$QEL_RUN_PREFIX
xvfb_pid=
if [ $fresh = 1 ]; then
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/qel-prefix.XXXXXX")
  trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
  if [ -n "${DISPLAY:-}" ]; then
    qel_xvfb_start "$prefix.xvfb.log" || exit 1
  fi
  qel_wine_copy_prefix "$QEL_TEMPLATE_PREFIX" "$prefix"
  # A test's own drive S: (a small file system for the free-space check, for example).
  [ -n "${QEL_TEST_DRIVE_S:-}" ] && ln -s "$QEL_TEST_DRIVE_S" "$prefix/dosdevices/s:"
  qel_wine_start_server "$prefix"
fi

out=$(mktemp "${TMPDIR:-/tmp}/qel-out.XXXXXX")
WINEPREFIX=$prefix wine "$@" >"$out" 2>&1
rc=$?
tr -d '\r' <"$out"
rm -f "$out"

if [ $fresh = 1 ]; then
  qel_wine_stop_server "$prefix"
  rm -rf "$prefix" "$prefix.xvfb.log"
fi
exit $rc
