#!/bin/bash
# Configures a build folder: Ninja, the MinGW toolchain, the dependency prefix and the settings
# given. A folder already configured so is left as it is; one that is new, or whose dependency
# prefix or one of the given settings differs from its cache, is configured again.
# usage: configure.sh BUILD DEPS_PREFIX [-DNAME=VALUE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$1
deps=$2
shift 2

# cached NAME VALUE: whether the build's cache holds NAME (of any type) with that value.
cached() {
  awk -v name="$1" -v value="$2" '
    index($0, name ":") == 1 && substr($0, index($0, "=") + 1) == value { found = 1 }
    END { exit !found }' "$build/CMakeCache.txt"
}

configured() {
  [ -f "$build/build.ninja" ] && cached QEL_DEPS_PREFIX "$deps" || return 1
  local setting name
  for setting in "$@"; do
    name=${setting#-D}
    name=${name%%=*}
    cached "${name%%:*}" "${setting#*=}" || return 1
  done
}

configured "$@" && exit 0
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
  -DQEL_DEPS_PREFIX="$deps" "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
