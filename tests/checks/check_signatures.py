#!/usr/bin/python3
"""Verifies the Authenticode signature of the installer and of every program and library of the
payload with osslsigncode, and that the check is real: a copy of the installer with one byte
changed must fail it.

usage: check_signatures.py CA_FILE|- INSTALLER.exe PAYLOAD_DIR      (- : osslsigncode's default CAs)
"""
import os
import shutil
import subprocess
import sys
import tempfile


def verify(path, ca):
    command = ["osslsigncode", "verify", "-in", path]
    if ca != "-":
        command += ["-CAfile", ca]
    run = subprocess.run(command, capture_output=True, text=True)
    return run.returncode == 0 and "Succeeded" in run.stdout, run.stdout + run.stderr


def binaries(installer, payload):
    found = [installer]
    for folder, _, names in os.walk(payload):
        found += [os.path.join(folder, n) for n in names if n.lower().endswith((".exe", ".dll"))]
    return sorted(found)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    ca, installer, payload = argv
    failures = []
    checked = binaries(installer, payload)
    for path in checked:
        ok, output = verify(path, ca)
        print("%s %s" % ("verified" if ok else "FAILED", path))
        if not ok:
            failures.append("%s:\n%s" % (path, output))
    with tempfile.TemporaryDirectory() as tmp:
        tampered = os.path.join(tmp, "tampered.exe")
        shutil.copyfile(installer, tampered)
        with open(tampered, "r+b") as f:
            f.seek(0x400)
            byte = f.read(1)
            f.seek(0x400)
            f.write(bytes([byte[0] ^ 0xFF]))
        ok, _ = verify(tampered, ca)
        if ok:
            failures.append("a changed copy of %s still verifies" % installer)
    if len(checked) < 2:
        failures.append("no payload binaries in %s" % payload)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("%d signatures verified, the changed copy rejected" % len(checked))


if __name__ == "__main__":
    main(sys.argv[1:])
