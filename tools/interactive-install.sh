#!/bin/bash
# An interactive install of an installer on a virtual display, clicked through as a user would:
# the install button on the init view, then the start button on the completion view. Saves a
# screenshot of each of the three views in OUT (init-view.png, install-view.png,
# complete-view.png) and prints what happened (exit code, listener messages, the launch).
#
#   interactive-install.sh BUILD TEMPLATE_PREFIX OUT [INSTALLER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 template=$2 out=$3
installer_path=${4:-$build/bin/QELInstaller.exe}
. "$here/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qel-interactive.XXXXXX")
prefix=$work/prefix
xvfb_pid=
cleanup() {
  qel_wine_stop_server "$prefix"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

qel_xvfb_start "$work/xvfb.log"
export WINEPREFIX=$prefix
qel_wine_copy_prefix "$template" "$prefix"
qel_wine_start_server "$prefix"
mkdir -p "$out"

installer=$(winepath -w "$installer_path")
transcript=$work/transcript.txt
wine "$build/bin/qeltest_launcher.exe" --transcript "$(winepath -w "$transcript")" --listen --timeout 900 \
  "$installer" >"$work/launcher.out" 2>&1 &
launcher=$!

window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '安装$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the installer window did not appear" >&2; cat "$transcript" >&2; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
scale=$(( WIDTH * 100 / 600 ))

# click X Y: a point of the 600 x 460 layout, scaled to the window.
click() {
  xdotool mousemove --sync $(( X + $1 * scale / 100 )) $(( Y + $2 * scale / 100 ))
  sleep 0.2
  xdotool click 1
}
shot() { import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"; }
wait_for() {
  for _ in $(seq 1800); do grep -q "$1" "$transcript" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

shot init-view
click 300 250            # BtnInstall
# The install view while the worker runs: right after the first event of the install.
wait_for '^debug: xm event \|^debug: xm pid:' || true
sleep 0.3
shot install-view
wait_for '^message: 3014 ' || { echo "the install did not complete" >&2; cat "$transcript" >&2; exit 1; }
sleep 1.5
shot complete-view
click 300 379            # BtnStart
wait "$launcher" || true
sleep 2

echo "== interactive install on a virtual display: $installer"
echo "window: ${WIDTH} x ${HEIGHT} at ${X},${Y}; clicked the install button, then the start button"
grep -E '^(exit|message): ' "$transcript" | sed 's/^/  /'
grep -E '^debug: xm (welcome number|ProcessLauncherExplorerLevel|install worker done)' "$transcript" | sed 's/^/  /'
trace=$(find "$prefix/drive_c/users" -name Navolo.trace 2>/dev/null | head -1)
if [ -n "$trace" ]; then echo "  the product started: $(wc -l <"$trace") line(s) in its trace"; else echo "  the product's trace was not found"; fi
echo "screenshots: $out/init-view.png $out/install-view.png $out/complete-view.png"
