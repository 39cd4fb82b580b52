#!/bin/bash
# Install benchmark under Wine, three whole processes side by side in one warm prefix, RUNS times
# each in turn, onto the disk (drive C: of the prefix) and onto a RAM drive (a tmpfs mounted as
# R:, where this machine lets the script mount one), so that the case where the decoder is the
# limit shows on any machine:
#   ours   qelbench_setup.exe /InstallSlience true: an installer carrying the bench payload
#          (packed like the product's, 7zz QEL_BENCH_SWITCHES, default -mx9 -ms=32m) whose install script
#          does what the peer's does: unpack, the same registry values and uninstall entry, two
#          Start-menu shortcuts, the uninstaller's files;
#   peer   peer-setup.exe /S, the NSIS installer of ../shared/bench with the same payload;
#   floor  qelbench_floor.exe: the same folders and files with the same sizes, written from memory
#          with CreateFileW, WriteFile and CloseHandle only (one thread; FLOOR_THREADS=2 for two).
# Then, to tell where the time goes: the decoder alone (every block decoded and checked in memory)
# with one thread, one per processor and four; the extraction alone onto each drive with the
# processor time of the decoding threads, of the writing thread and of the Wine server, and how
# long the writer waited for the first file of a block. Last an install over itself: the payload
# extracted over its own earlier copy with what it replaces set aside until the end (as every
# install does) and replaced in place, in turn, RUNS times each, to show what the backup costs:
# the time the extraction takes (what an install waits for before its next step) and the whole
# process (which also waits, at its end, for the backup's removal, which runs beside the rest of
# an install).
#   bash bench/extract-bench.sh [RUNS]     (default 5)
# Prints each run, the machine's load and disk, then per drive the medians, the ratios ours/peer
# and ours/floor with their goals, and each one's peak memory (max RSS of the process) beside the
# bound archive + decoding threads x largest solid block + 32 MB; the decoder's and the
# extraction's figures; the backup's cost; the baseline of an empty script host.
set -euo pipefail
. "$(dirname "$0")/bench-env.sh"
runs=${1:-5}
floor_threads=${FLOOR_THREADS:-1}

qel_bench_payload
qel_bench_peer
# The floor's list: every folder, then every file with its size, as the payload holds them.
(cd "$work/payload" && find . -mindepth 1 -type d -printf 'D %P\n' | sort && find . -type f -printf 'F %s %P\n' | sort -k3) \
  | tr '/' '\\' > "$work/manifest.txt"
qel_bench_build qelbench_setup qelbench_extract qelbench_floor qelscripthost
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
# The RAM drive is unmounted before the session's folder, which holds it, is removed.
ramdrive=$session/ramdrive
finish() {
  qel_wine_stop_server "$prefix"
  if mountpoint -q "$ramdrive"; then umount "$ramdrive"; fi
  qel_bench_end
}
trap finish EXIT
drives=C
mkdir -p "$ramdrive"
if mount -t tmpfs -o size=1g qel-bench-ram "$ramdrive" 2>/dev/null; then
  ln -s "$ramdrive" "$prefix/dosdevices/r:"
  drives="C R"
else
  echo "no tmpfs could be mounted on $ramdrive: the RAM drive's set is left out"
fi
cp "$build/bin/qelbench_setup.exe" "$build/bin/qelbench_extract.exe" "$build/bin/qelbench_floor.exe" \
   "$build/bin/qelscripthost.exe" "$work/peer-setup.exe" "$work/manifest.txt" "$prefix/drive_c/"
: > "$prefix/drive_c/empty.lua"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Bench App"

# The Unix folder behind drive C or R of the prefix.
unix_drive() { if [ "$1" = R ]; then echo "$ramdrive"; else echo "$prefix/drive_c"; fi; }
# Processor time of this prefix's Wine server so far, in clock ticks (summed over every server
# started for a folder of this name: one left over from an earlier run adds nothing to a difference).
server_ticks() {
  local pid ticks=0
  for pid in $(pgrep wineserver); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    fi
  done
  echo "$ticks"
}
ticks_per_second=$(getconf CLK_TCK)

# run NAME DRIVE DIR COMMAND...: one timed run from a clean state onto DRIVE, "seconds kilobytes
# user system" appended to $work/NAME-DRIVE.times; the run must leave as many files as the
# payload holds in DRIVE:\Bench\DIR.
payload_files=$(grep -c '^F ' "$work/manifest.txt")
run() {
  local name=$1 drive=$2 dir=$3 target
  shift 3
  target=$(unix_drive "$drive")/Bench
  rm -rf "$target" "$menu"
  mkdir -p "$target"
  sync
  /usr/bin/time -f '%e %M %U %S' -o "$work/$name.last" "$@" >"$work/$name.out" 2>&1 || { cat "$work/$name.out"; exit 1; }
  local count
  count=$(find "$target/$dir" -type f | wc -l)
  [ "$count" -ge "$payload_files" ] || { echo "$name left $count files on $drive:, the payload has $payload_files" >&2; exit 1; }
  cat "$work/$name.last" >> "$work/$name-$drive.times"
  printf '%s: %-5s %s s, %s KB max RSS, %s s user, %s s system  %s\n' "$drive" "$name" $(cat "$work/$name.last") \
    "$(tr -d '\r' < "$work/$name.out" | head -1)"
}
echo "machine: $(nproc) cores; disk under the prefix: $(df -h --output=source,fstype,size,avail "$prefix" | tail -1)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)"
for drive in $drives; do
  rm -f "$work"/ours-$drive.times "$work"/peer-$drive.times "$work"/floor-$drive.times
  for i in $(seq "$runs"); do
    run floor "$drive" Floor wine 'C:\qelbench_floor.exe' 'C:\manifest.txt' "$drive:\\Bench\\Floor" "$floor_threads"
    run peer "$drive" Peer wine 'C:\peer-setup.exe' /S "/D=$drive:\\Bench\\Peer"
    run ours "$drive" Ours env QEL_BENCH_DEST="$drive:\\Bench\\Ours" wine 'C:\qelbench_setup.exe' /InstallSlience true
  done
  [ -f "$menu/Bench App.lnk" ] && [ -f "$menu/Uninstall.lnk" ] && [ -f "$(unix_drive "$drive")/Bench/Ours/Uninst.dar1" ] \
    || { echo "our install left no shortcuts or no uninstaller files" >&2; exit 1; }
  echo "load after the $drive: set: $(cut -d' ' -f1-3 /proc/loadavg)"
done
rm -rf "$(unix_drive R)/Bench" "$prefix/drive_c/Bench"

# The decoder alone, with one thread, one per processor (0) and four, in turn.
rm -f "$work"/decode-*.times
for i in $(seq "$runs"); do
  for threads in 1 0 4; do
    wine 'C:\qelbench_extract.exe' --decode-only "$threads" >"$work/decode.out" 2>&1 || { cat "$work/decode.out"; exit 1; }
    tr -d '\r' <"$work/decode.out" | tee -a "$work/decode-$threads.times" | sed 's/^/decoder alone: /'
  done
done

# The extraction alone onto each drive, with its processor times and the Wine server's.
for drive in $drives; do
  rm -f "$work/extract-$drive.times"
  for i in $(seq "$runs"); do
    rm -rf "$(unix_drive "$drive")/Stats"
    mkdir -p "$(unix_drive "$drive")/Stats"
    sync
    before=$(server_ticks)
    wine 'C:\qelbench_extract.exe' --extract "$drive:\\Stats" >"$work/extract.out" 2>&1 || { cat "$work/extract.out"; exit 1; }
    after=$(server_ticks)
    line="$(tr -d '\r' <"$work/extract.out"), Wine server $(echo "scale=2; ($after - $before) / $ticks_per_second" | bc) s"
    echo "$line" >> "$work/extract-$drive.times"
    echo "$drive: $line"
  done
  rm -rf "$(unix_drive "$drive")/Stats"
done

# replace_runs WINDOWS_FOLDER: the install over itself, RUNS times with the backup and in place.
replace_runs() {
  local folder=$1 kind
  wine 'C:\qelbench_extract.exe' --replace "$folder" in-place >"$work/replace.out" 2>&1 || { cat "$work/replace.out"; exit 1; }
  rm -f "$work/replace-backup.times" "$work/replace-in-place.times"
  for i in $(seq "$runs"); do
    for kind in backup in-place; do
      sync
      /usr/bin/time -f '%e' -o "$work/replace.last" wine 'C:\qelbench_extract.exe' --replace "$folder" "$kind" \
        >"$work/replace.out" 2>&1 || { cat "$work/replace.out"; exit 1; }
      echo "$(cat "$work/replace.last") $(tr -d '\r' < "$work/replace.out" | sed -n 's/^extract \([0-9.]*\) s.*/\1/p')" \
        >> "$work/replace-$kind.times"
      printf 'over itself, %-8s process %s s, %s\n' "$kind" "$(cat "$work/replace.last")" "$(tr -d '\r' < "$work/replace.out")"
    done
  done
}
mkdir -p "$prefix/drive_c/Over"
replace_runs 'C:\Over'

# What any 32-bit program of ours costs under this Wine before it does anything.
/usr/bin/time -f '%e %M' -o "$work/baseline.last" wine 'C:\qelscripthost.exe' 'C:\empty.lua' >"$work/baseline.out" 2>&1
read -r baseline_s baseline_kb < "$work/baseline.last"

echo
echo "baseline (script host, empty script): $baseline_s s, $baseline_kb KB max RSS"
echo "payload: $(head -1 "$work/payload.txt"); packed with $switches: archive $archive_bytes bytes, $block_count solid blocks, largest $largest_block bytes, $methods"
echo "load after all: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
python3 - "$work" "$archive_bytes" "$largest_block" "$drives" <<'PY'
import re, statistics, sys
work, archive, largest, drives = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
def rows(name):
    return [tuple(map(float, l.split())) for l in open("%s/%s.times" % (work, name)) if l.strip()]
def field(line, pattern):
    return float(re.search(pattern, line).group(1))
names = {"C": "the disk (C:)", "R": "the RAM drive (R:)"}
decode = {t: [l for l in open("%s/decode-%s.times" % (work, t)) if l.strip()] for t in ("1", "0", "4")}
threads = int(field(decode["0"][0], r"(\d+) thread"))
for drive in drives:
    table = {}
    for name in ("ours", "peer", "floor"):
        r = rows("%s-%s" % (name, drive))
        table[name] = (statistics.median(x[0] for x in r), max(x[1] for x in r) / 1024, statistics.median(x[2] + x[3] for x in r))
    ours, peer, floor = table["ours"], table["peer"], table["floor"]
    goal = "0.35" if drive == "R" else "0.5"
    print("== onto %s, medians of %d" % (names[drive], len(rows("ours-" + drive))))
    print("wall: ours %.2f s, peer %.2f s, floor %.2f s; ratio to the peer %.2f (goal <= %s), to the floor %.2f"
          % (ours[0], peer[0], floor[0], ours[0] / peer[0], goal, ours[0] / floor[0]))
    print("processor time (the process only): ours %.2f s, peer %.2f s, floor %.2f s" % (ours[2], peer[2], floor[2]))
    print("peak memory: ours %.1f MB, peer %.1f MB, floor %.1f MB; bound archive + %d x largest block + 32 MB = %.1f MB"
          % (ours[1], peer[1], floor[1], threads, (archive + threads * largest) / 1048576 + 32))
    lines = [l for l in open("%s/extract-%s.times" % (work, drive)) if l.strip()]
    med = lambda p: statistics.median(field(l, p) for l in lines)
    print("extraction alone: %.2f s; processor time: decoders %.2f s, writer %.2f s, Wine server %.2f s; "
          "writer waited %.0f time(s) for a block's first file, %.2f s in all; peak working set %.1f MB"
          % (med(r"extract ([\d.]+) s"), med(r"decoders ([\d.]+) s"), med(r"writer ([\d.]+) s"), med(r"Wine server ([\d.]+) s"),
             med(r"waited (\d+) time"), med(r"block's first file, ([\d.]+) s"), med(r"peak working set ([\d.]+) MB")))
one = statistics.median(field(l, r"decode ([\d.]+) s") for l in decode["1"])
many = statistics.median(field(l, r"decode ([\d.]+) s") for l in decode["0"])
four = statistics.median(field(l, r"decode ([\d.]+) s") for l in decode["4"])
print("== the decoder alone, medians of %d" % len(decode["1"]))
print("1 thread %.2f s; %d threads (one per processor) %.2f s = %.2f x one (goal <= 0.6 with 2); 4 threads %.2f s = %.2f x %d"
      % (one, threads, many, many / one, four, four / many, threads))
peaks = [statistics.median(field(l, r"peak working set ([\d.]+) MB") for l in decode[t]) for t in ("1", "0", "4")]
print("peak working set: 1 thread %.1f MB, %d threads %.1f MB, 4 threads %.1f MB" % (peaks[0], threads, peaks[1], peaks[2]))
def replace(kind):
    r = [tuple(map(float, l.split())) for l in open("%s/replace-%s.times" % (work, kind)) if l.strip()]
    return statistics.median(x[1] for x in r), statistics.median(x[0] for x in r)
backup_call, backup_process = replace("backup")
in_place_call, in_place_process = replace("in-place")
print("== install over itself onto the disk, medians of %d" % len(decode["1"]))
print("the extraction: with the backup %.2f s, in place %.2f s; the backup costs %+.1f %% (goal <= 5 %%)"
      % (backup_call, in_place_call, (backup_call / in_place_call - 1) * 100))
print("the whole process, with the backup's removal at its end: with the backup %.2f s, in place %.2f s (%+.1f %%)"
      % (backup_process, in_place_process, (backup_process / in_place_process - 1) * 100))
PY
