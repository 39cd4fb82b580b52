#!/bin/bash
# Screenshots of the skin window host's three views at 100 % and 150 % under the test run's X
# display, kept in OUT_DIR, and probe points checked against the layout: the install button's
# rectangle differs from the background around it, and the text labels hold text pixels. Then the
# init view at every scale with the install button focused as by the keyboard (focus-100.png to
# focus-200.png): its focus ring must stand out from the background below the button.
# usage: screenshots.sh HOST_EXE OUT_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/wine-env.sh"
host=$1
out=$2
: "${DISPLAY:?the screenshots need the X display of the test run}"
: "${QEL_RUN_PREFIX:?run the tests through tools/test.sh}"
export WINEPREFIX=$QEL_RUN_PREFIX
mkdir -p "$out"
failures=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# pixel FILE X Y: the colour at a point as "r,g,b"
pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)],%[fx:int(255*p{'"$2,$3"'}.g)],%[fx:int(255*p{'"$2,$3"'}.b)]' info:
}

# distinct FILE L T R B: how many different colours a rectangle holds
distinct() {
  convert "$1" -crop "$(($4 - $2))x$(($5 - $3))+$2+$3" +repage -unique-colors -format '%w' info:
}

# control REPORT NAME: "L T R B" of a named control (client pixels)
control() {
  awk -v n="$2" '$1 == "control" && $2 == n {print $4, $5, $6, $7}' "$1"
}

# shoot NAME HOST_ARGS...: runs the host with a report, takes the screenshot NAME.png once the
# window has painted, and reads the window's rectangle into wl wt wr wb; false when no frame came.
shoot() {
  local name=$1
  shift
  report=$out/$name.txt
  rm -f "$report"
  wine "$host" "$@" --report "$(winepath -w "$report")" --close-after 4000 >"$out/$name.log" 2>&1 &
  runner=$!
  for _ in $(seq 100); do
    [ -s "$report" ] && break
    sleep 0.2
  done
  sleep 1.5   # the edit's background follows the first frame
  import -display "$DISPLAY" -window root "$out/$name.png"
  if [ ! -s "$report" ]; then
    fail "$name: the window reported no frame"
    kill "$runner" 2>/dev/null
    return 1
  fi
  sed -i -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$report"   # a byte-order mark, CR LF lines
  read -r _ wl wt wr wb < <(grep '^window ' "$report")
}

for dpi in 96 144; do
  for view in init install complete; do
    name=$view-$((dpi * 100 / 96))
    shoot "$name" --view "$view" --dpi "$dpi" || continue
    echo "$name: window $wl,$wt-$wr,$wb, first frame $(awk '/^firstframe/ {print $2}' "$report") ms"
    scale=$((dpi * 100 / 96))
    [ $((wr - wl)) -eq $((600 * scale / 100)) ] || fail "$name: window width $((wr - wl))"
    if [ "$view" = init ]; then
        read -r l t r b < <(control "$report" BtnInstall)
        cx=$((wl + (l + r) / 2))
        cy=$((wt + (t + b) / 2))
        edge=$(((r - l) / 3))
        gap=$((6 * scale / 100))
        inside=$(pixel "$out/$name.png" $((cx - edge)) $cy)
        above=$(pixel "$out/$name.png" $cx $((wt + t - gap)))
        [ "$inside" != "$above" ] || fail "$name: the install button ($inside) looks like the background above it ($above)"
        for label in CheckLicence CheckDesktopLaunch; do
          read -r l t r b < <(control "$report" $label)
          n=$(distinct "$out/$name.png" $((wl + l + 17 * scale / 100)) $((wt + t)) $((wl + r)) $((wt + b)))
          [ "$n" -ge 4 ] || fail "$name: no text in $label ($n colours)"
        done
    elif [ "$view" = install ]; then
        read -r l t r b < <(control "$report" LabelInstallValue)
        n=$(distinct "$out/$name.png" $((wl + l)) $((wt + t)) $((wl + r)) $((wt + b)))
        [ "$n" -ge 4 ] || fail "$name: no text in LabelInstallValue ($n colours)"
    else
        read -r l t r b < <(control "$report" BtnStart)
        n=$(distinct "$out/$name.png" $((wl + l)) $((wt + t)) $((wl + r)) $((wt + b)))
        [ "$n" -ge 4 ] || fail "$name: no text on BtnStart ($n colours)"
    fi
    wait "$runner" 2>/dev/null
  done
done

for dpi in 96 120 144 168 192; do
  scale=$((dpi * 100 / 96))
  shoot "focus-$scale" --view init --dpi "$dpi" --focus BtnInstall || continue
  read -r l t r b < <(control "$report" BtnInstall)
  cx=$((wl + (l + r) / 2))
  ring=$(pixel "$out/focus-$scale.png" $cx $((wt + b + 3 * scale / 100)))
  below=$(pixel "$out/focus-$scale.png" $cx $((wt + b + 8 * scale / 100)))
  echo "focus-$scale: ring $ring over the background $below"
  awk -F, -v ring="$ring" -v below="$below" 'BEGIN {
      split(ring, a); split(below, c)
      for (i = 1; i <= 3; i++) if (a[i] - c[i] < 100) exit 1 }' ||
    fail "focus-$scale: the focus ring ($ring) hardly stands out from the background ($below)"
  wait "$runner" 2>/dev/null
done
echo "screenshots in $out"
[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
