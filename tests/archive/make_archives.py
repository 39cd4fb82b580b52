#!/usr/bin/python3
"""Makes the archive tests' fixtures with 7zz (nothing binary is kept in the repo).

  make_archives.py OUT_DIR

OUT_DIR/tree/      the files every method archive holds (the expected result of an extraction)
OUT_DIR/NAME.7z    the archives; NAME.7z.swapped the same with its first two bytes exchanged
Each archive's methods are checked with 7zz, so a fixture that does not exercise its coder fails
the build instead of passing a test for the wrong reason.
"""
import os
import random
import lzma
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from resources import exchange_payload_bytes  # noqa: E402

MTIME = 1614834367  # 2021-03-04 05:06:07 UTC
CHINESE = "\u4e2d\u6587\u6587\u4ef6.txt"  # 中文文件.txt


def x86_like(seed, size):
    """Bytes with many E8/E9 (call/jump) opcodes, so the branch converters have work to do."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += bytes((0xE8,)) + struct.pack("<i", rnd.randrange(-4096, 4096)) + bytes(rnd.randrange(256) for _ in range(3))
    return bytes(out[:size])


def number(n):
    """A 7z header number: the count of leading one bits of the first byte says how many bytes follow."""
    for extra in range(9):
        if extra == 8 or n < 1 << (8 * extra + 7 - extra):
            break
    first = (0xFF << (8 - extra)) & 0xFF
    if extra < 8:
        first |= n >> (8 * extra)
    return bytes([first]) + (n & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def bits(flags):
    out = bytearray((len(flags) + 7) // 8)
    for i, flag in enumerate(flags):
        if flag:
            out[i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def write_7z(path, entries):
    """A 7z archive with the entries in exactly the given order, which 7zz would not keep: one
    LZMA2 folder for the files with bytes, empty files and directories wherever they are listed.
    entries: (name, bytes) for a file, (name, None) for a directory."""
    streams = [data for _, data in entries if data]
    unpacked = b"".join(streams)
    packed = lzma.compress(unpacked, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA2, "preset": 1, "dict_size": 1 << 20}])
    prop = 16  # dictionary 1 MiB
    empty = [not data for _, data in entries]
    h = bytearray(b"\x01\x04")
    h += b"\x06" + number(0) + number(1) + b"\x09" + number(len(packed)) + b"\x00"
    h += b"\x07\x0b" + number(1) + b"\x00" + number(1) + bytes([0x21, 0x21]) + number(1) + bytes([prop])
    h += b"\x0c" + number(len(unpacked)) + b"\x00"
    h += b"\x08\x0d" + number(len(streams)) + b"\x09" + b"".join(number(len(d)) for d in streams[:-1])
    h += b"\x0a\x01" + b"".join(struct.pack("<I", zlib.crc32(d)) for d in streams) + b"\x00\x00"
    h += b"\x05" + number(len(entries))
    flags = bits(empty)
    h += b"\x0e" + number(len(flags)) + flags
    empty_files = bits([data is not None for _, data in entries if not data])
    h += b"\x0f" + number(len(empty_files)) + empty_files
    names = b"\x00" + b"".join(name.encode("utf-16-le") + b"\x00\x00" for name, _ in entries)
    h += b"\x11" + number(len(names)) + names
    filetime = (MTIME + 11644473600) * 10000000
    times = b"\x01\x00" + struct.pack("<Q", filetime) * len(entries)
    h += b"\x14" + number(len(times)) + times
    attributes = b"\x01\x00" + b"".join(struct.pack("<I", 0x10 if data is None else 0x20) for _, data in entries)
    h += b"\x15" + number(len(attributes)) + attributes
    h += b"\x00\x00"
    start = struct.pack("<QQI", len(packed), len(h), zlib.crc32(h))
    with open(path, "wb") as f:
        f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + h)
    listed = subprocess.run(["7zz", "l", "-slt", path], check=True, capture_output=True, text=True).stdout
    order = [line[7:] for line in listed.splitlines() if line.startswith("Path = ")][1:]
    if order != [name for name, _ in entries]:
        sys.exit("%s: 7zz lists %s" % (path, order))
    subprocess.run(["7zz", "t", "-bso0", "-bsp0", path], check=True)


def semi_random(seed, size):
    """Bytes that LZMA2 packs a little: random 4 KiB pieces, each used twice."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        piece = rnd.randbytes(4096)
        out += piece + piece
    return bytes(out[:size])


def make_tree(tree):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "emptydir"))
    os.makedirs(os.path.join(tree, "sub", "deeper"))
    files = {
        "readme.txt": b"plain text\r\n" * 40,
        "empty.bin": b"",
        "code.exe": x86_like(1, 24000),
        "sub/deeper/nested.txt": b"nested\n",
        CHINESE: "\u4e2d\u6587\u5185\u5bb9\n".encode("utf-8"),
        "ro.txt": b"read only\n",
    }
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    for root, dirs, names in os.walk(tree):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (MTIME, MTIME))
    os.chmod(os.path.join(tree, "ro.txt"), 0o444)


def sevenzip(cwd, archive, switches, *items):
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["7zz", "a", "-t7z", "-bd", "-bso0", "-bsp0", *switches, archive, *items], cwd=cwd, check=True)


def methods_of(archive, password=None):
    command = ["7zz", "l", "-slt", archive]
    if password:
        command.insert(2, "-p" + password)
    text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return {line.split(" = ", 1)[1] for line in text.splitlines() if line.startswith("Method = ")}


def expect_method(archive, word, password=None):
    found = methods_of(archive, password)
    if not any(word in m for m in found):
        sys.exit("%s: expected a %s coder, 7zz lists %s" % (archive, word, found))


def swapped(archive):
    with open(archive + ".swapped", "wb") as f:
        f.write(exchange_payload_bytes(open(archive, "rb").read()))


def patch_name(archive, out, old, new):
    """Renames an entry in an archive whose header is stored plain, and mends the header CRCs."""
    assert len(old) == len(new)
    data = bytearray(open(archive, "rb").read())
    offset, size = struct.unpack_from("<QQ", data, 12)
    start = 32 + offset
    header = bytes(data[start:start + size])
    old_bytes, new_bytes = old.encode("utf-16-le"), new.encode("utf-16-le")
    if header.count(old_bytes) != 1:
        sys.exit("%s: the name %s is not in the plain header once" % (archive, old))
    data[start:start + size] = header.replace(old_bytes, new_bytes)
    struct.pack_into("<I", data, 28, zlib.crc32(data[start:start + size]) & 0xFFFFFFFF)
    struct.pack_into("<I", data, 8, zlib.crc32(data[12:32]) & 0xFFFFFFFF)
    with open(out, "wb") as f:
        f.write(data)


def main(out):
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    make_tree(tree)
    cases = {
        "lzma": (["-m0=LZMA"], "LZMA:"),
        "lzma2": (["-m0=LZMA2"], "LZMA2"),
        "bcj": (["-m0=LZMA2", "-mf=BCJ"], "BCJ"),
        "bcj2": (["-mf=BCJ2"], "BCJ2"),
        "arm": (["-m0=LZMA2", "-mf=ARM"], "ARM"),
        "copy": (["-m0=Copy"], "Copy"),
        "ppmd": (["-m0=PPMd"], "PPMD"),
    }
    for name, (switches, word) in cases.items():
        archive = os.path.join(out, name + ".7z")
        sevenzip(tree, archive, ["-mtm=on", "-mtc=off", "-mta=off", *switches], ".")
        expect_method(archive, word)
    aes = os.path.join(out, "aes.7z")
    sevenzip(tree, aes, ["-pSecret"], ".")
    expect_method(aes, "AES", "Secret")

    # Only the file a/b/c.txt, without entries for a and a/b.
    loose = os.path.join(out, "loose")
    shutil.rmtree(loose, ignore_errors=True)
    os.makedirs(os.path.join(loose, "a", "b"))
    open(os.path.join(loose, "a", "b", "c.txt"), "wb").write(b"c\n")
    sevenzip(loose, os.path.join(out, "nodirs.7z"), [], "a/b/c.txt")

    # Entries ordered 1.txt, 2.txt, 3.txt in one solid block, for the output-file error cases.
    numbered = os.path.join(out, "numbered")
    shutil.rmtree(numbered, ignore_errors=True)
    os.makedirs(numbered)
    for i in (1, 2, 3):
        open(os.path.join(numbered, "%d.txt" % i), "wb").write(b"new %d\n" % i)
    sevenzip(numbered, os.path.join(out, "numbered.7z"), [], "1.txt", "2.txt", "3.txt")

    # Archives whose second entry would leave the destination (the first is harmless).
    bait = os.path.join(out, "bait")
    shutil.rmtree(bait, ignore_errors=True)
    os.makedirs(os.path.join(bait, "zz"))
    open(os.path.join(bait, "first.txt"), "wb").write(b"first\n")
    for n in ("zz/e.txt", "zzqe.txt", "Cz/e.txt", "Xzz/e.txt", "zzz/e.txt"):
        os.makedirs(os.path.dirname(os.path.join(bait, n)) or bait, exist_ok=True)
    plain = os.path.join(out, "bait.7z")
    for old, new, tag in (("zz/e.txt", "../e.txt", "dotdot"), ("zzqe.txt", "..\\e.txt", "backslash"),
                          ("Cz/e.txt", "C:/e.txt", "drive"), ("Xzz/e.txt", "/zz/e.txt", "absolute"),
                          ("zzz/e.txt", ".. /e.txt", "dotspace")):
        path = os.path.join(bait, *old.split("/"))
        open(path, "wb").write(b"escaped\n")
        sevenzip(bait, plain, ["-mhc=off", "-m0=Copy"], "first.txt", old)
        patch_name(plain, os.path.join(out, "escape_%s.7z" % tag), old, new)
    os.remove(plain)

    # One block whose files arrive while others are written: two large files with an empty
    # folder and an empty file between them, a small file, and the largest file last.
    overlap = [
        ("big1.bin", semi_random(1, 1500000)),
        ("between", None),
        ("empty.txt", b""),
        ("big2.bin", semi_random(2, 2000000)),
        ("small.txt", b"small\n"),
        ("largest.bin", semi_random(3, 3000000)),
    ]
    write_7z(os.path.join(out, "overlap.7z"), overlap)
    overlap_tree = os.path.join(out, "overlap_tree")
    shutil.rmtree(overlap_tree, ignore_errors=True)
    os.makedirs(overlap_tree)
    for name, data in overlap:
        if data is not None:
            open(os.path.join(overlap_tree, name), "wb").write(data)

    # One name twice, as an archive may hold it: the second copy is what stays.
    write_7z(os.path.join(out, "duplicate.7z"), [("dup.txt", b"first\n"), ("dup.txt", b"second\n")])

    # The same files in several solid blocks, so that the next block decodes while the one
    # before is written.
    blocks = os.path.join(out, "blocks.7z")
    sevenzip(overlap_tree, blocks, ["-m0=LZMA2", "-ms=1m"], ".")
    listed = subprocess.run(["7zz", "l", "-slt", blocks], check=True, capture_output=True, text=True).stdout
    if len({line for line in listed.splitlines() if line.startswith("Block = ") and line != "Block = "}) < 3:
        sys.exit("%s: fewer than three solid blocks" % blocks)

    # Solid blocks decoded at once: the method tree with each file in a block of its own, and
    # four files of 6 MB in four blocks, large enough that a block is still being decoded when
    # the first one's files are written.
    nonsolid = os.path.join(out, "nonsolid.7z")
    sevenzip(tree, nonsolid, ["-mtm=on", "-mtc=off", "-mta=off", "-m0=LZMA2", "-ms=off"], ".")
    parts = os.path.join(out, "parts")
    shutil.rmtree(parts, ignore_errors=True)
    os.makedirs(parts)
    for n in range(1, 5):
        open(os.path.join(parts, "part%d.bin" % n), "wb").write(semi_random(10 + n, 6000000))
    blocks4 = os.path.join(out, "blocks4.7z")
    sevenzip(parts, blocks4, ["-m0=LZMA2", "-ms=6m"], ".")
    for archive, least in ((nonsolid, 4), (blocks4, 4)):
        listed = subprocess.run(["7zz", "l", "-slt", archive], check=True, capture_output=True, text=True).stdout
        if len({line for line in listed.splitlines() if line.startswith("Block = ") and line != "Block = "}) < least:
            sys.exit("%s: fewer than %d solid blocks" % (archive, least))

    # BCJ2 and BCJ whose main stream has a dictionary much smaller than the stream, so that the
    # converter runs while the main stream is still being decoded.
    smalldict = os.path.join(out, "smalldict")
    shutil.rmtree(smalldict, ignore_errors=True)
    os.makedirs(smalldict)
    open(os.path.join(smalldict, "code.exe"), "wb").write(x86_like(2, 1000000))
    for name, switches, word in (("bcj2_smalldict", ["-mf=BCJ2", "-md=64k"], "BCJ2"),
                                 ("bcj_smalldict", ["-m0=LZMA2", "-mf=BCJ", "-md=64k"], "BCJ")):
        archive = os.path.join(out, name + ".7z")
        sevenzip(smalldict, archive, switches, "code.exe")
        expect_method(archive, word)

    for name in ("lzma2", "bcj2"):
        swapped(os.path.join(out, name + ".7z"))


if __name__ == "__main__":
    main(sys.argv[1])
