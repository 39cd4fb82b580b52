# Sourced first by every benchmark script (bench/*.sh), with the script's own arguments. Sets up
# the Wine environment (tools/wine-env.sh) and:
#   root      the repository;
#   work      QEL_BENCH_WORK, /tmp/qel-bench unless set: the bench payload, the peer installer,
#             the benchmarks' build folder and the figures of the last runs, kept between runs;
#   build     $work/build, the benchmarks' own build folder (qel_bench_build): the user's build/
#             is never configured or built by a benchmark;
#   switches  QEL_BENCH_SWITCHES, the 7zz switches the bench payload is packed with.
# A script's first argument, when given, is a count (of runs or cases).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/tools/wine-env.sh"
work=${QEL_BENCH_WORK:-/tmp/qel-bench}
build=$work/build
switches=${QEL_BENCH_SWITCHES:--mx9 -ms=32m}
case ${1:-} in
  *[!0-9]*)
    echo "$(basename "$0"): the first argument is a count, not \"$1\" (the benchmarks build in $build)" >&2
    exit 2 ;;
esac
mkdir -p "$work"

# The recipe of the bench payload and the peer installer: ../shared/bench beside the repository.
qel_bench_shared() {
  cd "$root/../shared/bench" 2>/dev/null || cd /work/shared/bench || return
  pwd
}

# qel_bench_payload: the bench payload in $work/payload (made once; its summary line in
# $work/payload.txt).
qel_bench_payload() {
  [ -f "$work/payload.done" ] && return
  bash "$(qel_bench_shared)/build-payload.sh" "$work/payload" | tee "$work/payload.txt"
  touch "$work/payload.done"
}

# qel_bench_peer: the peer's NSIS installer of the bench payload, $work/peer-setup.exe (made once).
qel_bench_peer() {
  [ -f "$work/peer-setup.exe" ] && return
  local shared
  shared=$(qel_bench_shared)
  cp "$shared/peer-nsis.nsi" "$shared/license.txt" "$work/"
  (cd "$work" && makensis -V2 -DPAYLOAD="$work/payload" peer-nsis.nsi)
}

# qel_bench_build TARGET...: builds the targets in $build, which is configured first (once, and
# again when a setting changed) with every benchmark's settings: the bench installers' payloads
# ($work/payload, and $work/product-payload for the uninstall benchmark's product installer) and
# QEL_BENCH_SWITCHES.
qel_bench_build() {
  bash "$root/tools/build-deps.sh" "$work/deps-prefix"
  bash "$root/tools/configure.sh" "$build" "$(<"$work/deps-prefix")" \
    -DQEL_BENCH_PAYLOAD="$work/payload" -DQEL_BENCH_WINDOW_PAYLOAD="$work/payload" \
    -DQEL_BENCH_PRODUCT_PAYLOAD="$work/product-payload" -DQEL_BENCH_SWITCHES="$switches"
  cmake --build "$build" --target "$@" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
}

# qel_bench_prefix NAME [display]: a Wine prefix of this run's own, a copy of the template prefix
# in a fresh folder under $work (session; the prefix as prefix and WINEPREFIX) with its server
# started, and with "display" an X display of its own (qel_xvfb_start). All of it is ended and
# removed when the script exits (qel_bench_end; a script that sets its own EXIT trap calls it).
qel_bench_prefix() {
  session=$(mktemp -d "$work/$1.XXXXXX")
  prefix=$session/prefix
  export WINEPREFIX=$prefix
  xvfb_pid=
  trap qel_bench_end EXIT
  bash "$root/tools/make-wine-template.sh" "$session/template"
  if [ "${2:-}" = display ]; then
    qel_xvfb_start "$session/xvfb.log" || return 1
  fi
  qel_wine_copy_prefix "$(<"$session/template")" "$prefix"
  qel_wine_start_server "$prefix"
}

qel_bench_end() {
  qel_wine_stop_server "$prefix"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$session"
}
