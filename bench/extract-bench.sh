#!/bin/bash
# Install benchmark under Wine, three whole processes side by side in one warm prefix, RUNS times
# each in turn:
#   ours   qelbench_setup.exe /InstallSlience true: an installer carrying the bench payload
#          (packed like the product's, 7zz QEL_BENCH_SWITCHES, default -mx9 -ms=32m) whose install script
#          does what the peer's does: unpack, the same registry values and uninstall entry, two
#          Start-menu shortcuts, the uninstaller's files;
#   peer   peer-setup.exe /S, the NSIS installer of ../shared/bench with the same payload;
#   floor  qelbench_floor.exe: the same folders and files with the same sizes, written from memory
#          with CreateFileW, WriteFile and CloseHandle only (one thread; FLOOR_THREADS=2 for two).
#   bash bench/extract-bench.sh [RUNS]     (default 5)
# Prints each run, then the medians, the ratios ours/peer and ours/floor with their goals, and each
# one's peak memory (max RSS of the process) beside the bound archive + largest solid block + 32 MB;
# also the decoder alone and an empty script host, to tell where the time goes.
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-5}
floor_threads=${FLOOR_THREADS:-1}

qel_bench_payload
qel_bench_peer
# The floor's list: every folder, then every file with its size, as the payload holds them.
(cd "$work/payload" && find . -mindepth 1 -type d -printf 'D %P\n' | sort && find . -type f -printf 'F %s %P\n' | sort -k3) \
  | tr '/' '\\' > "$work/manifest.txt"
qel_bench_build qelbench_setup qelbench_extract qelbench_floor
archive=$build/bench/qelbench_setup.resources/APP.7Z

# The archive's size, its largest folder's unpacked size and its methods, from its own listing.
python3 - "$archive" > "$work/blocks.txt" <<'PY'
import subprocess, sys, tempfile, os
data = bytearray(open(sys.argv[1], "rb").read())
data[0], data[1] = data[1], data[0]
with tempfile.NamedTemporaryFile(suffix=".7z", delete=False) as f:
    f.write(data)
text = subprocess.run(["7zz", "l", "-slt", f.name], capture_output=True, text=True, check=True).stdout
os.remove(f.name)
blocks, size, block = {}, 0, None
for line in text.splitlines() + [""]:
    if line.startswith("Size = "):
        size = int(line[7:] or 0)
    elif line.startswith("Block = "):
        block = line[8:]
    elif line == "" and block:
        blocks[block] = blocks.get(block, 0) + size
        block, size = None, 0
methods = [l[9:].replace(" ", "+") for l in text.splitlines() if l.startswith("Method = ")][0]
print(len(data), max(blocks.values()), len(blocks), methods)
PY
read -r archive_bytes largest_block block_count methods < "$work/blocks.txt"

qel_bench_prefix extract
cp "$build/bin/qelbench_setup.exe" "$build/bin/qelbench_extract.exe" "$build/bin/qelbench_floor.exe" \
   "$build/bin/qelscripthost.exe" "$work/peer-setup.exe" "$work/manifest.txt" "$prefix/drive_c/"
: > "$prefix/drive_c/empty.lua"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Bench App"

# run NAME CHECK-DIR COMMAND...: one timed run from a clean state, "seconds kilobytes" appended
# to $work/NAME.times; the run must leave as many files as the payload holds.
payload_files=$(grep -c '^F ' "$work/manifest.txt")
run() {
  local name=$1 dir=$2
  shift 2
  rm -rf "$prefix/drive_c/Bench" "$menu"
  mkdir -p "$prefix/drive_c/Bench"
  sync
  /usr/bin/time -f '%e %M %U %S' -o "$work/$name.last" "$@" >"$work/$name.out" 2>&1 || { cat "$work/$name.out"; exit 1; }
  local count
  count=$(find "$prefix/drive_c/Bench/$dir" -type f | wc -l)
  [ "$count" -ge "$payload_files" ] || { echo "$name left $count files, the payload has $payload_files" >&2; exit 1; }
  cat "$work/$name.last" >> "$work/$name.times"
  printf '%-5s %s s, %s KB max RSS, %s s user, %s s system  %s\n' "$name" $(cat "$work/$name.last") "$(tr -d '\r' < "$work/$name.out" | head -1)"
}
rm -f "$work/ours.times" "$work/peer.times" "$work/floor.times"
for i in $(seq "$runs"); do
  run floor Floor wine 'C:\qelbench_floor.exe' 'C:\manifest.txt' 'C:\Bench\Floor' "$floor_threads"
  run peer Peer wine 'C:\peer-setup.exe' /S '/D=C:\Bench\Peer'
  run ours Ours wine 'C:\qelbench_setup.exe' /InstallSlience true
done
[ -f "$menu/Bench App.lnk" ] && [ -f "$menu/Uninstall.lnk" ] && [ -f "$prefix/drive_c/Bench/Ours/Uninst.dar1" ] \
  || { echo "our install left no shortcuts or no uninstaller files" >&2; exit 1; }

# What any 32-bit program of ours costs under this Wine before it does anything, and the decoder
# alone (every folder into memory, nothing written).
/usr/bin/time -f '%e %M' -o "$work/baseline.last" wine 'C:\qelscripthost.exe' 'C:\empty.lua' >"$work/baseline.out" 2>&1
read -r baseline_s baseline_kb < "$work/baseline.last"
decode=$(wine 'C:\qelbench_extract.exe' --decode-only 2>/dev/null | tr -d '\r')
echo "baseline (script host, empty script): $baseline_s s, $baseline_kb KB max RSS"
echo "decoder alone: $decode"
echo "payload: $(head -1 "$work/payload.txt"); packed with $switches: archive $archive_bytes bytes, $block_count solid blocks, largest $largest_block bytes, $methods"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
python3 - "$work" "$archive_bytes" "$largest_block" <<'PY'
import statistics, sys
work = sys.argv[1]
def load(name):
    rows = [tuple(map(float, l.split())) for l in open("%s/%s.times" % (work, name)) if l.strip()]
    return statistics.median(r[0] for r in rows), max(r[1] for r in rows) / 1024, statistics.median(r[2] + r[3] for r in rows)
ours, ours_mb, ours_cpu = load("ours")
peer, peer_mb, peer_cpu = load("peer")
floor, floor_mb, floor_cpu = load("floor")
bound = (int(sys.argv[2]) + int(sys.argv[3])) / 1048576 + 32
print("median wall: ours %.2f s, peer %.2f s, floor %.2f s" % (ours, peer, floor))
print("median processor time (user + system, the process only, not the wineserver): ours %.2f s, peer %.2f s, floor %.2f s"
      % (ours_cpu, peer_cpu, floor_cpu))
print("ratio to the peer: %.2f (goal <= 0.55); ratio to the floor: %.2f (goal <= 1.15)" % (ours / peer, ours / floor))
print("peak memory: ours %.1f MB, peer %.1f MB, floor %.1f MB; bound archive + largest block + 32 MB = %.1f MB"
      % (ours_mb, peer_mb, floor_mb, bound))
PY
