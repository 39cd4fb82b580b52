#!/usr/bin/python3
"""Snapshots of a Wine prefix and their differences, for the uninstall round trips.

usage: snapshot.py take PREFIX OUT          the registry (HKLM both views, HKCU) and the files of
                                             drives C:, D: and, where the prefix has it, S:
       snapshot.py diff BEFORE AFTER [--allow-pending] [--allow-user-data]
                                             prints every difference; exit 1 when there is one that
                                             is not allowed

A snapshot holds "K key", "V key|name=data" and "F type path" lines. Wine's own bookkeeping in the
registry files (key times, "#" lines) is left out. With --allow-pending, the restart's list of
files to delete ("PendingFileRenameOperations") and the files it names may differ; with --allow-user-data, the product's
user data folder (kept unless the user asks for its removal) may remain.
"""
import os
import re
import sys

# Keys that Wine itself writes, whatever ran in it: at every session start, or (the console host)
# when a program first has a console.
WINE_NOISE = [
    re.compile(r"^HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment\|"),
    re.compile(r"^HKCU\\Volatile Environment"),
    re.compile(r"^HKCU\\Console([|]|$)"),
    re.compile(r"^HKCU\\Software\\Wine\\"),  # Wine's own settings (its debugger's, after a crash of a tool)  # the console host's defaults, first written when a console shows
    re.compile(r"^HKLM\\System\\CurrentControlSet\\Control\\Class\\"),
    # Wine's 32-bit win32u makes the 32-bit view's font key at a 32-bit program's first font
    # set-up in the prefix; the registry files hold it once the server has saved them, so a
    # snapshot before and one after a session's end can differ by it, whatever program drew text.
    re.compile(r"^HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Fonts([|]|$)"),
]
USER_DATA = re.compile(r"^[fd] c:/users/[^/]+/AppData/Local/Tarvik(/Navolo(/Navolo\.trace)?)?$")
PENDING = re.compile(r"^HKLM\\System\\CurrentControlSet\\Control\\Session Manager\|PendingFileRenameOperations=")


def registry_lines(path, root):
    lines = []
    key = None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    text = text.replace("\\\n  ", "")  # continued values
    for raw in text.split("\n"):
        line = raw.rstrip("\r")
        if not line or line.startswith("#") or line.startswith(";") or line.startswith("WINE REGISTRY"):
            continue
        if line.startswith("["):
            end = line.rfind("]")
            key = root + "\\" + line[1:end].replace("\\\\", "\\")
            lines.append("K " + key)
            continue
        if key is not None:
            name, _, data = line.partition("=")
            lines.append("V %s|%s=%s" % (key, name.strip('"'), data))
    return lines


def file_lines(prefix):
    lines = []
    drives = [("c", os.path.join(prefix, "drive_c")), ("d", os.path.join(prefix, "drive_d"))]
    own = os.path.join(prefix, "dosdevices", "s:")  # a test's own drive S:, where it has one
    if os.path.islink(own):
        drives.append(("s", own))
    for letter, top in drives:
        for folder, dirs, files in os.walk(top):
            rel = os.path.relpath(folder, top)
            for name in dirs:
                lines.append("F d %s:/%s" % (letter, os.path.normpath(os.path.join(rel, name))))
            for name in files:
                lines.append("F f %s:/%s" % (letter, os.path.normpath(os.path.join(rel, name))))
    return lines


def take(prefix, out):
    lines = registry_lines(os.path.join(prefix, "system.reg"), "HKLM")
    lines += registry_lines(os.path.join(prefix, "user.reg"), "HKCU")
    lines += file_lines(prefix)
    with open(out, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(sorted(set(lines))) + "\n")


def load(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return set(line for line in f.read().split("\n") if line)


def noise(line):
    body = line[2:]
    return any(p.search(body) for p in WINE_NOISE)


def scheduled_paths(lines):
    """The files of the restart's list, as "c:/..." paths in lower case."""
    paths = set()
    for line in lines:
        if not line.startswith("V ") or not PENDING.search(line[2:]):
            continue
        data = line.split("=", 1)[1]
        if data.startswith('str(7):"'):
            entries = data[len('str(7):"'):-1].replace("\\\\", "\\").split("\\0")
        elif data.startswith("hex(7):"):
            raw = bytes(int(b, 16) for b in data[len("hex(7):"):].split(",") if b)
            entries = raw.decode("utf-16-le", "replace").split("\0")
        else:
            continue
        for entry in entries:
            if entry.startswith("\\??\\"):
                entry = entry[4:]
            if len(entry) > 2 and entry[1] == ":":
                paths.add((entry[0] + ":/" + entry[3:].replace("\\", "/")).lower())
    return paths


def diff(before_path, after_path, allow_pending, allow_user_data):
    before, after = load(before_path), load(after_path)
    scheduled = scheduled_paths(after) if allow_pending else set()
    bad = 0
    for sign, lines in (("+", sorted(after - before)), ("-", sorted(before - after))):
        for line in lines:
            allowed = noise(line) or (allow_pending and PENDING.search(line[2:])) or \
                (line.startswith("F ") and line[4:].lower() in scheduled) or \
                (allow_user_data and line.startswith("F ") and USER_DATA.search(line[2:]))
            print("%s %s%s" % (sign, line, "   (allowed)" if allowed else ""))
            if not allowed:
                bad += 1
    print("%d difference(s) not allowed" % bad)
    return 1 if bad else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "take":
        take(argv[2], argv[3])
        return 0
    if len(argv) >= 4 and argv[1] == "diff":
        return diff(argv[2], argv[3], "--allow-pending" in argv[4:], "--allow-user-data" in argv[4:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
