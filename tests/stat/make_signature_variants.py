#!/usr/bin/python3
"""Makes the signature cases of the statistics library for the statistics module's tests.

usage: make_signature_variants.py OSSLSIGNCODE KVSTAT.dll HOST.exe OTHER_CERT OTHER_KEY OUT_DIR

Into OUT_DIR/<case>/:
  unsigned/kvstat.dll            the library without its signature
  other/kvstat.dll               signed with another certificate (OTHER_CERT, OTHER_KEY)
  changed/kvstat.dll             one byte of its code changed after signing
  rewritten/kvstat.dll           changed the same way, with the file hash in its signature rewritten
                                 to the changed file's, so that the file matches the signed content
                                 but the signer never signed that content
  unsigned-host/<HOST.exe>       the statistics host without its signature
and OUT_DIR/stamp when all are made.
"""
import hashlib
import os
import shutil
import subprocess
import sys

import pefile

SECURITY_DIRECTORY = 4


def authenticode_sha256(data):
    """The Authenticode hash of a PE file: everything but the checksum field, the security
    directory entry and the certificate table."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    checksum = pe.OPTIONAL_HEADER.get_file_offset() + 64
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
    directory = entry.get_file_offset()
    table, size = entry.VirtualAddress, entry.Size
    pe.close()
    if table == 0:
        table, size = len(data), 0
    digest = hashlib.sha256()
    digest.update(data[:checksum])
    digest.update(data[checksum + 4:directory])
    digest.update(data[directory + 8:table])
    digest.update(data[table + size:])
    return digest.digest()


def change_code(data):
    """The same file with one byte of its first code section flipped."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    code = next(s for s in pe.sections if s.Characteristics & 0x20000000)
    offset = code.PointerToRawData + 0x100
    pe.close()
    changed = bytearray(data)
    changed[offset] ^= 0xFF
    return changed


def rewrite_signed_hash(signed, changed):
    old, new = authenticode_sha256(signed), authenticode_sha256(changed)
    if changed.count(old) != 1:
        sys.exit("the signed file hash is not found once in the signature")
    return changed.replace(old, new)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    osslsigncode, library, host, other_cert, other_key, out = argv
    signed = bytearray(open(library, "rb").read())
    if os.path.isdir(out):
        shutil.rmtree(out)
    unsigned = os.path.join(out, "unsigned", "kvstat.dll")
    os.makedirs(os.path.dirname(unsigned))
    subprocess.run([osslsigncode, "remove-signature", "-in", library, "-out", unsigned], check=True, capture_output=True)
    other = os.path.join(out, "other", "kvstat.dll")
    os.makedirs(os.path.dirname(other))
    subprocess.run([osslsigncode, "sign", "-certs", other_cert, "-key", other_key, "-h", "sha256", "-n", "Navolo",
                    "-time", "1767225600", "-in", unsigned, "-out", other], check=True, capture_output=True)
    changed = change_code(signed)
    write(os.path.join(out, "changed", "kvstat.dll"), changed)
    write(os.path.join(out, "rewritten", "kvstat.dll"), rewrite_signed_hash(signed, changed))
    unsigned_host = os.path.join(out, "unsigned-host", os.path.basename(host))
    os.makedirs(os.path.dirname(unsigned_host))
    subprocess.run([osslsigncode, "remove-signature", "-in", host, "-out", unsigned_host], check=True, capture_output=True)
    write(os.path.join(out, "stamp"), b"")


if __name__ == "__main__":
    main(sys.argv[1:])
