#!/bin/bash
# An install and a silent uninstall in one fresh prefix, compared with the prefix before the
# install: the registry (HKLM in both views, HKCU) and the files of the drives.
#
#   roundtrip.sh BIN_DIR plain     the product installed and removed with its uninstall entry's
#                                  command (the quoted "...\Uninstall.exe") and /S, run as the
#                                  system runs it: the program read from the command line
#   roundtrip.sh BIN_DIR running   the same while the product runs (its window, its service)
#                                  and a program of the install folder holds its own image open
#   roundtrip.sh BIN_DIR window    through the uninstaller's window: two reasons ticked, a contact
#                                  text with spaces, a line break and quotes, then "确定卸载"; the
#                                  reason record the statistics library was given is checked too
#
# After the uninstall only the restart's list of files to delete may differ from the state before
# the install; after a restart of the Wine session (which carries that list out) nothing may.
#
# Each round trip has an X display of its own, as large as the one the template prefix records
# (1024 x 768, Wine's size without a display): every session start writes the display's monitor
# and work-area rectangles into the registry (Enum\DISPLAY\...\Properties), and on a display of
# another size, or one that other tests share, those values would differ between the snapshots.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/wine-env.sh"
. "$here/../support/prefix.sh"
bin=$1
mode=$2
fail() { echo "FAIL: $*"; exit 1; }
qel_session_start roundtrip 1024x768 || fail "no Wine session"
prefix=$WINEPREFIX

take before
qel_wine_start_server "$prefix"

folder='C:\Program Files (x86)\Tarvik\Navolo'
unix_folder="$prefix/drive_c/Program Files (x86)/Tarvik/Navolo"
wine "$bin/QELInstaller.exe" /InstallSlience true >"$work/install.out" 2>&1
[ -f "$unix_folder/Uninstall.exe" ] || fail "the install left no Uninstall.exe"
echo "installed: $(find "$unix_folder" -type f | wc -l) files"

if [ "$mode" = running ]; then
  cp "$bin/qeltest_imageholder.exe" "$unix_folder/NvHolder.exe"
  setsid wine "$folder\\Navolo.exe" /menu </dev/null >"$work/navolo.out" 2>&1 &
  setsid wine "$folder\\NvHolder.exe" </dev/null >"$work/holder.out" 2>&1 &
  for _ in $(seq 120); do
    [ -n "$(find "$prefix/drive_c/users" -name Navolo.trace)" ] && break
    sleep 1
  done
  runs 'Navolo\\Navolo.exe' || fail "the product did not start"
  runs 'NvHolder.exe' || fail "the holder did not start"
  wine sc query nvss >"$work/sc-before.txt" 2>&1
  grep -q RUNNING "$work/sc-before.txt" || fail "the service does not run: $(cat "$work/sc-before.txt")"
  echo "running: Navolo.exe, the service nvss, NvHolder.exe from the install folder"
fi

# The product's user data (its trace of the start) is kept unless the user asks otherwise.
allow_user_data=
[ "$mode" = running ] && allow_user_data=--allow-user-data
start=$(date +%s.%N)
if [ "$mode" = window ]; then
  [ -n "${QEL_SHOTS:-}" ] && mkdir -p "$QEL_SHOTS"
  journal=$work/journal.txt
  KVSTAT_JOURNAL="Z:${journal//\//\\}" setsid wine "$folder\\Uninstall.exe" </dev/null >"$work/uninstall.out" 2>&1 &
  window=
  for _ in $(seq 240); do
    window=$(xdotool search --onlyvisible --name 'Navolo 卸载' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || fail "the uninstaller's window did not come up"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The display is black behind a window that has not painted yet; every view's background is not.
  painted() { [ "$(import -display "$DISPLAY" -window root -crop 1x1+$((X + 60))+$((Y + 200)) -depth 8 txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}')" != '#000000' ]; }
  for _ in $(seq 240); do painted && break; sleep 0.25; done
  painted || fail "the uninstaller's window did not paint"
  # Points of the layout at 100 %: the second and the sixth reason, the contact, the button. The
  # X server hands the window the pointer and key events in the order they are made.
  click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1; }
  click 327 141
  click 327 197
  click 300 242
  xdotool type --delay 30 'Li Lei "QQ" 12345'
  xdotool key Return
  xdotool type --delay 30 'tel 138'
  [ -n "${QEL_SHOTS:-}" ] && import -display "$DISPLAY" -window root "$QEL_SHOTS/uninstall-confirm.png"
  click 220 382
  [ -n "${QEL_SHOTS:-}" ] && import -display "$DISPLAY" -window root "$QEL_SHOTS/uninstall-progress.png"
  # The done view is painted once its caption icon, its shield and "完成" are all bright: the
  # progress view has no icon, the confirmation no shield. The screenshot waits for that, as the
  # work takes about a second and a click at "完成" can meet the done view before it is painted.
  green() {
    import -display "$DISPLAY" -window root -crop 1x1+$((X + $1))+$((Y + $2)) -depth 8 txt:- | tail -1 \
      | sed -n 's/.*(\([0-9]*\),\([0-9]*\),.*/\2/p'
  }
  finish_painted() { [ "$(green 28 22)" -gt 128 ] && [ "$(green 300 200)" -gt 128 ] && [ "$(green 300 390)" -gt 128 ]; } 2>/dev/null
  for _ in $(seq 1200); do finish_painted && break; sleep 0.25; done
  finish_painted || fail "the done view did not come"
  [ -n "${QEL_SHOTS:-}" ] && import -display "$DISPLAY" -window root "$QEL_SHOTS/uninstall-done.png"
  for _ in $(seq 600); do
    click 300 390
    xdotool search --onlyvisible --name 'Navolo 卸载' >/dev/null 2>&1 || break
    sleep 0.5
  done
else
  uninstall=$(wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Navolo' /v UninstallString /reg:32 \
    | tr -d '\r' | sed -n 's/^ *UninstallString *REG_SZ *//p')
  [ "$uninstall" = "\"$folder\\Uninstall.exe\"" ] || fail "UninstallString is not the quoted uninstaller: $uninstall"
  wine "$bin/qeltest_launcher.exe" --transcript "$(winepath -w "$work/uninstall-transcript.txt")" --timeout 600 \
    --command "$uninstall /S" >"$work/uninstall.out" 2>&1
  echo "$uninstall /S returned $?"
fi
# The copy in the temporary folder does the work and removes its folder when it is done.
for _ in $(seq 600); do
  if ! find "$prefix/drive_c/users" -maxdepth 6 -name 'NvUninst.*' | grep -q . && [ ! -f "$unix_folder/Uninst.dar1" ]; then
    break
  fi
  sleep 0.5
done
end=$(date +%s.%N)
echo "uninstall and its clean-up done after $(echo "$end - $start" | bc) s"
if [ "$mode" = running ]; then
  runs 'Navolo\\Navolo.exe' && fail "Navolo.exe still runs"
  runs 'NvSS.exe' && fail "NvSS.exe still runs"
  runs 'NvHolder.exe' || fail "the holder ended before the check"
  qel_wine_stop_server "$prefix"   # ends the holder, which the uninstall does not know
fi
if [ "$mode" = window ]; then
  xdotool search --onlyvisible --name 'Navolo 卸载' >/dev/null 2>&1 && fail "the window is still open after 完成"
  echo "reason record given to the statistics library:"
  grep 'UninstallReport' "$journal" || fail "no reason record: $(cat "$journal")"
  grep -qF '{\"uninstreasonid\":34, \"uninstsuggest\":\"\",\"contact\":\"LiLei\\\"QQ\\\"12345tel138\"}' "$journal" \
    || fail "the record is not the one the window was given"
  grep -q '^stat_install 2' "$journal" || fail "no uninstall report"
fi
take uninstalled
echo "== after the uninstall, against before the install"
"${snapshot[@]}" diff "$work/before.txt" "$work/uninstalled.txt" --allow-pending $allow_user_data
rc1=$?
if [ "$mode" = running ]; then
  grep -q 'PendingFileRenameOperations' "$work/uninstalled.txt" || fail "nothing was scheduled for the restart"
  grep -q 'Temp/JsZ' "$work/uninstalled.txt" || fail "the held program was not moved aside"
fi

echo "== after a restart of the Wine session"
qel_wine_start_server "$prefix"
take restarted
"${snapshot[@]}" diff "$work/before.txt" "$work/restarted.txt" $allow_user_data
rc2=$?
[ $rc1 = 0 ] && [ $rc2 = 0 ] || fail "the product left traces"
echo "PASS"
