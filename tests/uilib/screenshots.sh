#!/bin/bash
# Screenshots of the skin window host's three views at 100 % and 150 % on an X display of its
# own (no other test's window or box can cover the host's), kept in OUT_DIR, and probe points
# checked against the layout: the install button's rectangle differs from the background around
# it, and the text labels hold text pixels. Then the init view at every scale with the install
# button focused as by the keyboard (focus-100.png to focus-200.png): its focus ring must stand out
# from the background below the button.
# usage: screenshots.sh HOST_EXE OUT_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/wine-env.sh"
host=$1
out=$2
qel_session_start screenshots || exit 1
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

# probe NAME VIEW PNG REPORT: what the screenshot shows wrong, one line each; nothing when right
probe() {
  local name=$1 view=$2 png=$3 report=$4 wl wt wr wb l t r b cx cy edge gap inside above n label ring below
  read -r _ wl wt wr wb < <(grep '^window ' "$report")
  if [ "$view" = init ]; then
    read -r l t r b < <(control "$report" BtnInstall)
    cx=$((wl + (l + r) / 2))
    cy=$((wt + (t + b) / 2))
    edge=$(((r - l) / 3))
    gap=$((6 * scale / 100))
    inside=$(pixel "$png" $((cx - edge)) $cy)
    above=$(pixel "$png" $cx $((wt + t - gap)))
    [ "$inside" != "$above" ] || echo "$name: the install button ($inside) looks like the background above it ($above)"
    for label in CheckLicence CheckDesktopLaunch; do
      read -r l t r b < <(control "$report" $label)
      n=$(distinct "$png" $((wl + l + 17 * scale / 100)) $((wt + t)) $((wl + r)) $((wt + b)))
      [ "$n" -ge 4 ] || echo "$name: no text in $label ($n colours)"
    done
  elif [ "$view" = install ]; then
    read -r l t r b < <(control "$report" LabelInstallValue)
    n=$(distinct "$png" $((wl + l)) $((wt + t)) $((wl + r)) $((wt + b)))
    [ "$n" -ge 4 ] || echo "$name: no text in LabelInstallValue ($n colours)"
  elif [ "$view" = focus ]; then
    read -r l t r b < <(control "$report" BtnInstall)
    cx=$((wl + (l + r) / 2))
    ring=$(pixel "$png" $cx $((wt + b + 3 * scale / 100)))
    below=$(pixel "$png" $cx $((wt + b + 8 * scale / 100)))
    awk -F, -v ring="$ring" -v below="$below" 'BEGIN {
        split(ring, a); split(below, c)
        for (i = 1; i <= 3; i++) if (a[i] - c[i] < 100) exit 1 }' ||
      echo "$name: the focus ring ($ring) hardly stands out from the background ($below)"
  else
    read -r l t r b < <(control "$report" BtnStart)
    n=$(distinct "$png" $((wl + l)) $((wt + t)) $((wl + r)) $((wt + b)))
    [ "$n" -ge 4 ] || echo "$name: no text on BtnStart ($n colours)"
  fi
}

# shoot NAME PROBE HOST_ARGS...: runs the host with a report and, once it has painted its first
# frame, takes the screenshot NAME.png until the probe finds nothing wrong (the X server may show
# the frame a moment later); false when no frame came. Leaves the report's window rectangle in
# wl wt wr wb.
shoot() {
  local name=$1 view=$2 problems runner
  shift 2
  report=$out/$name.txt
  rm -f "$report"
  wine "$host" "$@" --report "$(winepath -w "$report")" >"$out/$name.log" 2>&1 &
  runner=$!
  while [ ! -s "$report" ] && kill -0 "$runner" 2>/dev/null; do
    sleep 0.1
  done
  if [ ! -s "$report" ]; then
    fail "$name: the window reported no frame"
    return 1
  fi
  sed -i -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$report"   # a byte-order mark, CR LF lines
  read -r _ wl wt wr wb < <(grep '^window ' "$report")
  for _ in $(seq 40); do
    import -display "$DISPLAY" -window root "$out/$name.png"
    problems=$(probe "$name" "$view" "$out/$name.png" "$report")
    [ -z "$problems" ] && break
    sleep 0.5
  done
  while read -r problem; do
    [ -n "$problem" ] && fail "$problem"
  done <<<"$problems"
  kill "$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
  return 0
}

for dpi in 96 144; do
  scale=$((dpi * 100 / 96))
  for view in init install complete; do
    name=$view-$scale
    shoot "$name" "$view" --view "$view" --dpi "$dpi" || continue
    echo "$name: window $wl,$wt-$wr,$wb, first frame $(awk '/^firstframe/ {print $2}' "$report") ms"
    [ $((wr - wl)) -eq $((600 * scale / 100)) ] || fail "$name: window width $((wr - wl))"
  done
done

for dpi in 96 120 144 168 192; do
  scale=$((dpi * 100 / 96))
  shoot "focus-$scale" focus --view init --dpi "$dpi" --focus BtnInstall && echo "focus-$scale: ring checked"
done
echo "screenshots in $out"
[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
