#!/bin/bash
# A small file system for the free-space check: "mount DIR" puts a 16 MB tmpfs on DIR, "umount DIR"
# takes it away again. The window tests see it as drive S: (QEL_TEST_DRIVE_S, tools/wine-test.sh).
# Where mounting is not allowed, DIR stays a plain folder and the test that needs it is skipped.
set -u
dir=$2
case $1 in
  mount)
    mkdir -p "$dir"
    mountpoint -q "$dir" || mount -t tmpfs -o size=16m qel-small-drive "$dir" ||
      echo "no tmpfs could be mounted on $dir; the small-drive case will be skipped" >&2
    ;;
  umount)
    mountpoint -q "$dir" && umount "$dir"
    ;;
esac
exit 0
