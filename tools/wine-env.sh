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

# qel_xvfb_start LOG [GEOMETRY]: an X display of our own (GEOMETRY as WIDTHxHEIGHT, 1280x1024
# unless given). Xvfb takes the first free display number itself and tells it once it accepts
# clients (-displayfd), so runs and tests side by side never share a display. Sets DISPLAY and
# xvfb_pid (the caller kills it); fails, with Xvfb's output, when no display can be started.
qel_xvfb_start() {
  local log=$1 geometry=${2:-} number
  [ -n "$geometry" ] || geometry=1280x1024
  number=$(mktemp "${TMPDIR:-/tmp}/qel-display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp 3>"$number" >"$log" 2>&1 &
  xvfb_pid=$!
  while [ ! -s "$number" ] && kill -0 "$xvfb_pid" 2>/dev/null; do
    sleep 0.05
  done
  if [ ! -s "$number" ]; then
    rm -f "$number"
    xvfb_pid=
    echo "no X display could be started" >&2
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$number")"
  rm -f "$number"
}

# qel_session_start NAME [GEOMETRY]: a Wine session of a script's own: a fresh work folder (set as
# work), an X display (qel_xvfb_start, GEOMETRY) and a copy of the test run's template prefix as
# WINEPREFIX, with its server started. Ended, and the work folder removed, when the script exits;
# a script that defines qel_session_cleanup has it called first.
qel_session_start() {
  : "${QEL_TEMPLATE_PREFIX:?run the tests through tools/test.sh}"
  work=$(mktemp -d "${TMPDIR:-/tmp}/qel-$1.XXXXXX")
  export WINEPREFIX=$work/prefix
  xvfb_pid=
  trap 'declare -F qel_session_cleanup >/dev/null && qel_session_cleanup; qel_wine_stop_server "$WINEPREFIX";
        [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
  qel_xvfb_start "$work/xvfb.log" "${2:-}" || return 1
  qel_wine_copy_prefix "$QEL_TEMPLATE_PREFIX" "$WINEPREFIX"
  qel_wine_start_server "$WINEPREFIX"
}
