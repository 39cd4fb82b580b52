# Sourced by the tool scripts: the machine-wide cache outside the work tree (QEL_CACHE), the one
# lock every apt-get of ours takes, and how a script hands its result to its caller.
QEL_CACHE=${QEL_CACHE:-/var/cache/qelsetup}
QEL_APT_LOCK=${QEL_APT_LOCK:-/var/lock/qelsetup-apt.lock}

# qel_result FILE VALUE: a script's result goes into the file its caller named (its first
# argument); without one it is printed for a person at a terminal.
qel_result() {
  if [ -n "$1" ]; then
    printf '%s\n' "$2" >"$1"
  else
    printf '%s\n' "$2"
  fi
}
