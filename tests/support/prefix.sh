# Sourced by the test scripts that run a Wine prefix of their own: $prefix is the prefix, $work
# the test's folder. Gives ${snapshot[@]}, the command of tests/uninstall/snapshot.py.
snapshot=("/usr/bin/python3" "$(cd "$(dirname "${BASH_SOURCE[0]}")/../uninstall" && pwd)/snapshot.py")

# runs TEXT: whether a program of this prefix runs whose command line contains TEXT (any letter case).
runs() {
  local pid
  for pid in $(pgrep -f -i -- "$1"); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && return 0
  done
  return 1
}

# take NAME: ends the server (the registry files are current only then) and takes a snapshot
# into $work/NAME.txt.
take() {
  qel_wine_stop_server "$prefix"
  "${snapshot[@]}" take "$prefix" "$work/$1.txt"
}
