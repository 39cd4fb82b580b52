#!/usr/bin/python3
"""Checks the imports of the built .exe and .dll files.

- Every binary imports only DLLs that are part of Windows. Wine ships DLLs of its own (zlib1.dll,
  libwinpthread...), so a program that needs one still runs under Wine and fails on Windows.
- The programs named with --program (the installer and the uninstaller) import directly only
  the system's known DLLs. Windows loads a program's direct imports before any of its code runs,
  and looks for every other DLL beside the program first, where a download folder may hold a file
  of the same name; all other libraries must be linked to load on first use, after start-up has
  limited the search to the system folder.
- Every function of a library linked to load on first use has its slot filled with the stub that
  loads it; an empty slot would make the first call jump to address 0.

usage: check_imports.py [--program EXE]... DIR [DIR...]
"""
import os
import struct
import sys

import pefile

SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "gdiplus.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll",
    "normaliz.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "secur32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll",
    "uxtheme.dll", "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll",
    "wtsapi32.dll", "dwmapi.dll", "shcore.dll", "wldap32.dll", "dbghelp.dll", "netapi32.dll",
    "mpr.dll", "wintrust.dll", "msi.dll", "oleacc.dll",
}

# The known DLLs of both Windows 7 and Windows 10/11 (HKLM\SYSTEM\CurrentControlSet\Control\
# Session Manager\KnownDLLs; ntdll.dll is mapped into every process before anything else):
# always taken from the system folder. gdiplus.dll and shcore.dll are known DLLs on Windows 10
# only, and Windows 7 has no shcore.dll at all.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}

# ImgDelayDescr with RVAs (grAttrs 1): attributes, name, module handle, IAT, name table, bound
# IAT, unload IAT, time stamp.
DELAY_DESCRIPTOR = struct.Struct("<8I")


def static_imports(pe):
    return [e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def delay_descriptors(pe):
    """The delay-load descriptors of the image. GNU ld does not enter them in the data directory,
    so they are found by their shape: RVA attributes and a name, handle, IAT and name table inside
    the image, the name a DLL's."""
    size = pe.OPTIONAL_HEADER.SizeOfImage
    found = []
    for section in pe.sections:
        data = section.get_data()
        offset = data.find(b"\x01\x00\x00\x00")
        while 0 <= offset <= len(data) - DELAY_DESCRIPTOR.size:
            start, offset = offset, data.find(b"\x01\x00\x00\x00", offset + 4)
            if start % 4:
                continue
            attributes, name, handle, iat, names, _, _, stamp = DELAY_DESCRIPTOR.unpack_from(data, start)
            if attributes != 1 or stamp != 0 or not all(0 < rva < size for rva in (name, handle, iat, names)):
                continue
            try:
                dll = pe.get_string_at_rva(name, 260).decode("ascii").lower()
            except (pefile.PEFormatError, UnicodeDecodeError):
                continue
            if dll.endswith(".dll"):
                found.append((dll, iat, names))
    return found


def empty_delay_slots(pe, descriptors):
    """'dll: slot n' for every delay-loaded function whose IAT slot does not point into the image."""
    base, size = pe.OPTIONAL_HEADER.ImageBase, pe.OPTIONAL_HEADER.SizeOfImage
    empty = []
    for dll, iat, names in descriptors:
        index = 0
        while pe.get_dword_at_rva(names + 4 * index):
            slot = pe.get_dword_at_rva(iat + 4 * index)
            if not base <= slot < base + size:
                empty.append("%s: slot %d" % (dll, index))
            index += 1
    return empty


def check(path, program):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    direct = static_imports(pe)
    descriptors = delay_descriptors(pe)
    problems = []
    foreign = [d for d in direct + [d for d, _, _ in descriptors] if d not in SYSTEM_DLLS]
    if foreign:
        problems.append("%s imports %s" % (path, ", ".join(sorted(set(foreign)))))
    if program:
        unknown = [d for d in direct if d not in KNOWN_DLLS]
        if unknown:
            problems.append("%s imports directly %s, which Windows looks for beside the program first" % (
                path, ", ".join(sorted(unknown))))
    empty = empty_delay_slots(pe, descriptors)
    if empty:
        problems.append("%s has empty delay-load slots: %s" % (path, ", ".join(empty)))
    return problems, descriptors


def main(argv):
    programs = []
    while len(argv) >= 2 and argv[0] == "--program":
        programs.append(os.path.abspath(argv[1]))
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    binaries = sorted(os.path.join(d, f) for d in argv for f in os.listdir(d) if f.lower().endswith((".exe", ".dll")))
    if not binaries:
        sys.exit("no binaries in %s" % ", ".join(argv))
    missing = [p for p in programs if p not in map(os.path.abspath, binaries)]
    if missing:
        sys.exit("the programs %s are not among the binaries" % ", ".join(missing))
    problems = []
    for path in binaries:
        program = os.path.abspath(path) in programs
        found, descriptors = check(path, program)
        problems += found
        if program:
            print("%s loads on first use: %s" % (path, ", ".join(sorted(d for d, _, _ in descriptors)) or "nothing"))
    print("checked %d binaries, %d of them programs held to the known DLLs" % (len(binaries), len(programs)))
    if problems:
        print("\n".join(problems))
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1:])
