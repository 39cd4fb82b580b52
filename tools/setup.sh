#!/bin/bash
# Sets up this machine (as root) and builds the project: Debian packages, 32-bit support for
# Wine, the cross-built dependencies, the template Wine prefix, then the build in build/.
# Warm runs skip every step whose result is already there.
# usage: setup.sh [RESULT_FILE]   writes the build folder into RESULT_FILE (prints it without one)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/paths.sh"
build=${QEL_BUILD_DIR:-$root/build}
result_file=${1:-}
results=$(mktemp -d "${TMPDIR:-/tmp}/qel-setup.XXXXXX")
trap 'rm -rf "$results"' EXIT

step() { printf '== %s\n' "$*" >&2; }

step "packages"
bash "$here/install-packages.sh" >&2
step "32-bit support"
bash "$here/enable-i386.sh" >&2
step "dependencies"
bash "$here/build-deps.sh" "$results/deps"
export QEL_DEPS_PREFIX
QEL_DEPS_PREFIX=$(<"$results/deps")
step "template Wine prefix"
bash "$here/make-wine-template.sh" "$results/template"
step "build"
# A new dependency prefix (its key changed) needs the configure step again.
bash "$here/configure.sh" "$build" "$QEL_DEPS_PREFIX"
cmake --build "$build" >&2
qel_result "$result_file" "$build"
