# Sourced by the scripts that run Wine: one environment for the build's tools, the tests and the
# main job. The product's users run a zh_CN system, so the ANSI code page is 936.
. "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
export WINEDEBUG=${WINEDEBUG:--all,err+module}
# QEL_EXTRA_DLL_OVERRIDES adds overrides of a test's own ("a,b=n,b"): Wine takes them from the
# environment its processes start with, not from one a program sets for its children.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${QEL_EXTRA_DLL_OVERRIDES:+;$QEL_EXTRA_DLL_OVERRIDES}"
export LC_ALL=zh_CN.UTF-8
export WINEARCH=win64
# Set up by enable-i386.sh when this machine runs 32-bit code only through an emulator.
if [ -f "$QEL_CACHE/wine-i386.env" ]; then
  set -a
  . "$QEL_CACHE/wine-i386.env"
  set +a
fi

# qel_wine_start_server PREFIX: a persistent wineserver with Wine's services already up, started
# detached so that no service inherits the caller's output. With a display, the desktop window
# is brought up too (rundll32 makes a window), so a program's first window or message box never
# waits for the desktop to start, which under load can fail.
qel_wine_start_server() {
  WINEPREFIX=$1 wineserver -p
  WINEPREFIX=$1 setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  if [ -n "${DISPLAY:-}" ]; then
    WINEPREFIX=$1 setsid wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
  fi
}

qel_wine_stop_server() {
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  WINEPREFIX=$1 wineserver -w 2>/dev/null || true
}

# qel_wine_copy_prefix TEMPLATE DEST: a cheap copy that shares the big system files with the
# template; what Wine rewrites in place (the registry files, the users' folders) is copied.
qel_wine_copy_prefix() {
  local template=$1 dest=$2
  mkdir -p "$dest"
  cp -al "$template/." "$dest/"
  local f
  for f in system.reg user.reg userdef.reg; do
    cp --remove-destination "$template/$f" "$dest/$f"
  done
  rm -rf "$dest/drive_c/users"
  cp -a "$template/drive_c/users" "$dest/drive_c/users"
}

# qel_xvfb_start FIRST LOG: an X display of our own, the first free number from FIRST on (a run
# beside this one takes another). Sets DISPLAY and xvfb_pid (the caller kills it); fails, with
# Xvfb's output, when no display can be started.
qel_xvfb_start() {
  local first=$1 log=$2 display
  xvfb_pid=
  for display in $(seq "$first" 300); do
    [ -e "/tmp/.X$display-lock" ] && continue
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$xvfb_pid" 2>/dev/null && break
    xvfb_pid=
  done
  if [ -z "$xvfb_pid" ]; then
    echo "no X display could be started" >&2
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
