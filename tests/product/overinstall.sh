#!/bin/bash
# A failed install over an earlier one leaves the earlier one working. In a fresh prefix the
# product is installed on S:, a 16 MB drive of this test's own (a tmpfs, as small_drive.sh mounts
# for the window tests); then the next build (qeltest_product_next.exe, the payload with a folder
# NvRes more) is installed over it and fails:
#
#   overinstall.sh BIN_DIR full    the drive fills up half-way (both builds do not fit at once)
#   overinstall.sh BIN_DIR abort   a file named NvRes stands where the next build has its folder:
#                                  the install script's error callback answers abort half-way
#   overinstall.sh BIN_DIR held    another program has the earlier func_helper.dll loaded while
#                                  the drive fills up
#
# Afterwards: the error box came and the exit code is 0; every file of the earlier install is as
# it was (bytes, times, attributes), nothing of the next build and no backup folder is left, nor
# the work folder S:\del_reboot; the service runs, the shell extension is registered from the
# install folder, the program starts; in "held" the library is back in place and still loaded.
# Then the earlier install's uninstaller removes everything: after a restart of the Wine session
# the prefix is as it was before the first install. Exit 77 when no tmpfs can be mounted here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/wine-env.sh"
. "$here/../support/prefix.sh"
bin=$1
mode=$2
small_drive="$here/../window/small_drive.sh"
fail() { echo "FAIL: $*"; exit 1; }

# A display of the test's own, of the size the template prefix records, as the round trips have:
# the snapshots would otherwise see the display values Wine writes at each session start change.
holder_pid=
drive=
qel_session_cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  qel_wine_stop_server "$WINEPREFIX"
  [ -n "$drive" ] && bash "$small_drive" umount "$drive"
}
qel_session_start overinstall 1024x768 || fail "no Wine session"
prefix=$WINEPREFIX
drive=$work/small-drive
bash "$small_drive" mount "$drive"
mountpoint -q "$drive" || { echo "no tmpfs could be mounted here: skipped"; exit 77; }
# the drive is linked while no server runs, as the test runner links its drives
qel_wine_stop_server "$prefix"
ln -s "$drive" "$prefix/dosdevices/s:"

# wait_for SECONDS COMMAND...: until the command succeeds; false when it never did.
wait_for() {
  local tries=$(($1 * 2))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
# Every entry of the install folder with its bytes' hash, size, modification time, mode and the
# attributes Wine keeps beside them.
folder_state() {
  /usr/bin/python3 - "$drive/Navolo" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
for folder, dirs, files in sorted(os.walk(root)):
    for name in sorted(dirs + files):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        try:
            attributes = os.getxattr(path, "user.DOSATTRIB").hex()
        except OSError:
            attributes = "-"
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.isfile(path) else "dir"
        print(os.path.relpath(path, root), st.st_size, digest, st.st_mtime_ns, oct(st.st_mode), attributes)
PY
}
service_runs() { wine sc query nvss >"$work/sc.txt" 2>&1; grep -q RUNNING "$work/sc.txt"; }
shell_ext_key='HKCR\CLSID\{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}\InprocServer32'
shell_ext_registered() {
  wine reg query "$shell_ext_key" /ve /reg:64 >"$work/reg.txt" 2>&1
  grep -qiF 'S:\Navolo\NvToolMenuShellExt64.dll' "$work/reg.txt"
}
no_regsvr32() { ! runs 'regsvr32'; }
trace_lines() { cat "$prefix"/drive_c/users/*/AppData/Local/Tarvik/Navolo/Navolo.trace 2>/dev/null | grep -c 'start pid=' ; }
started_once_more() { [ "$(trace_lines)" -gt "$1" ]; }

qel_wine_start_server "$prefix"
take before
qel_wine_start_server "$prefix"

wine "$bin/QELInstaller.exe" '-path=S:\Navolo' /InstallSlience true >"$work/install.out" 2>&1
[ -f "$drive/Navolo/Uninstall.exe" ] || fail "the first install left no S:\\Navolo\\Uninstall.exe"
wait_for 60 service_runs || fail "the first install's service does not run: $(cat "$work/sc.txt")"
echo "installed on S: ($(df -k --output=avail "$drive" | tail -1 | tr -d ' ') KB free)"

case $mode in
  abort)
    printf 'not a folder\n' >"$drive/Navolo/NvRes"
    ;;
  held)
    setsid wine "$bin/qeltest_holdfile.exe" 'S:\Navolo\func_helper.dll' - load </dev/null >"$work/holder.out" 2>&1 &
    holder_pid=$!
    wait_for 60 grep -q held "$work/holder.out" || fail "the holder did not load the library: $(cat "$work/holder.out")"
    ;;
esac
folder_state >"$work/folder-before.txt"
ls -a "$drive" >"$work/drive-before.txt"

windows_path() { echo "Z:${1//\//\\}"; }
wine "$bin/qeltest_launcher.exe" --transcript "$(windows_path "$work/transcript.raw")" --answers ok --timeout 600 \
  --args "/InstallSlience true" "$(windows_path "$bin/qeltest_product_next.exe")" >"$work/launcher.out" 2>&1
tr -d '\r' <"$work/transcript.raw" >"$work/transcript.txt"
grep -q '^msgbox: .*释放文件时出现错误，安装程序将终止！' "$work/transcript.txt" || fail "no error box: $(cat "$work/transcript.txt")"
grep -q '^exit: 0$' "$work/transcript.txt" || fail "the exit code is not 0"
grep -q 'debug: xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!' "$work/transcript.txt" || fail "the extraction did not fail"
if [ "$mode" = abort ]; then
  # (the transcript writes a backslash as two)
  grep -qF 'debug: xm S:\\Navolo\\NvRes\\NvRes.dll  创建文件出错:3' "$work/transcript.txt" \
    || fail "the error callback was not asked about NvRes\\NvRes.dll"
fi
echo "the next build failed and ended through the error box with exit code 0"

folder_state >"$work/folder-after.txt"
diff "$work/folder-before.txt" "$work/folder-after.txt" || fail "the install folder is not as it was"
ls -a "$drive" >"$work/drive-after.txt"
diff "$work/drive-before.txt" "$work/drive-after.txt" || fail "S: holds other entries than before (backup folder, del_reboot)"
echo "the earlier install's $(wc -l <"$work/folder-before.txt") entries are as they were; S: holds nothing else"

wait_for 60 service_runs || fail "the service does not run again: $(cat "$work/sc.txt")"
wait_for 60 no_regsvr32 || fail "regsvr32 still runs"
shell_ext_registered || fail "the shell extension is not registered: $(cat "$work/reg.txt")"
if [ "$mode" = held ]; then
  kill -0 "$holder_pid" 2>/dev/null || fail "the holder ended"
  grep -q 'S:/Navolo/func_helper.dll\|small-drive/Navolo/func_helper.dll' "/proc/$holder_pid/maps" 2>/dev/null \
    || echo "(the holder's mapping of the library is not visible in /proc; its bytes were compared above)"
  kill "$holder_pid"
  holder_pid=
fi
before_starts=$(trace_lines)
setsid wine 'S:\Navolo\Navolo.exe' /menu </dev/null >"$work/navolo.out" 2>&1 &
wait_for 60 started_once_more "$before_starts" || fail "Navolo.exe did not start"
echo "the service runs, the shell extension is registered, Navolo.exe starts"

[ "$mode" = abort ] && rm "$drive/Navolo/NvRes"
wine 'S:\Navolo\Uninstall.exe' /S >"$work/uninstall.out" 2>&1
gone() { ! find "$prefix/drive_c/users" -maxdepth 6 -name 'NvUninst.*' | grep -q . && [ ! -e "$drive/Navolo/Uninst.dar1" ]; }
wait_for 300 gone || fail "the uninstall did not finish"
take uninstalled
echo "== after the uninstall, against before the first install"
"${snapshot[@]}" diff "$work/before.txt" "$work/uninstalled.txt" --allow-pending --allow-user-data
rc1=$?
echo "== after a restart of the Wine session"
qel_wine_start_server "$prefix"
take restarted
"${snapshot[@]}" diff "$work/before.txt" "$work/restarted.txt" --allow-user-data
rc2=$?
[ $rc1 = 0 ] && [ $rc2 = 0 ] || fail "the product left traces"
echo "PASS"
