#!/bin/bash
# Uninstall benchmark: the bench payload installed by our installer (with the product's own
# files) and removed by the product's "Uninstall.exe /S", side by side with the peer NSIS
# installer's "uninst.exe /S" of the same files, under Wine.
#   bash bench/uninstall-bench.sh [RUNS]     (default 5)
# Each run installs first (not timed), then times the uninstall from its start until its work is
# done: both uninstallers copy themselves into the temporary folder and return once the copy has
# taken over, so the clock stops when the install folder is gone (and, for ours, the copy's own
# folder too).
# Prints each run, the medians and their ratio (goal: ours <= 0.8 of the peer's).
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-5}

qel_bench_payload
qel_bench_peer
# Our installer carries the bench payload beside the product's programs.
qel_bench_build qel_payload
product=$work/product-payload
rm -rf "$product"
cp -al "$work/payload" "$product"
cp "$build"/payload-stage/* "$product/"
qel_bench_build qelbench_product

qel_bench_prefix uninstall
cp "$build/bin/qelbench_product.exe" "$work/peer-setup.exe" "$prefix/drive_c/"
ours_dir="$prefix/drive_c/Program Files (x86)/Tarvik/Navolo"
peer_dir="$prefix/drive_c/Bench/Peer"
temp_dirs="$prefix/drive_c/users"

# gone DIR [PATTERN]: true when DIR is gone and no folder named PATTERN is left in the users' folders
gone() {
  [ ! -e "$1" ] || return 1
  [ -z "${2:-}" ] || ! find "$temp_dirs" -maxdepth 6 -name "$2" | grep -q .
}

# timed NAME DIR PATTERN COMMAND...: runs COMMAND and waits until its work is done
timed() {
  local name=$1 dir=$2 pattern=$3
  shift 3
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/$name.out" 2>&1 || { cat "$work/$name.out"; exit 1; }
  until gone "$dir" "$pattern"; do sleep 0.05; done
  end=$(date +%s.%N)
  echo "$end - $start" | bc >> "$work/$name-uninstall.times"
  printf '%-5s %.2f s\n' "$name" "$(echo "$end - $start" | bc)"
}

rm -f "$work/ours-uninstall.times" "$work/peer-uninstall.times"
for i in $(seq "$runs"); do
  wine 'C:\qelbench_product.exe' /InstallSlience true >"$work/ours-install.out" 2>&1
  [ -f "$ours_dir/Uninstall.exe" ] || { echo "our install failed"; exit 1; }
  timed ours "$ours_dir" 'NvUninst.*' wine "C:\\Program Files (x86)\\Tarvik\\Navolo\\Uninstall.exe" /S
  wine 'C:\peer-setup.exe' /S '/D=C:\Bench\Peer' >"$work/peer-install.out" 2>&1
  timed peer "$peer_dir" '' wine 'C:\Bench\Peer\uninst.exe' /S
done
echo "payload: $(head -1 "$work/payload.txt"), plus the product's $(ls "$build/payload-stage" | wc -l) files"
python3 - "$work/ours-uninstall.times" "$work/peer-uninstall.times" <<'PY'
import statistics, sys
ours = statistics.median(float(l) for l in open(sys.argv[1]) if l.strip())
peer = statistics.median(float(l) for l in open(sys.argv[2]) if l.strip())
print("median uninstall: ours %.2f s, peer %.2f s, ratio %.2f (goal <= 0.80)" % (ours, peer, ours / peer))
PY
