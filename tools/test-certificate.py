#!/usr/bin/python3
"""Makes the build's code-signing test certificates and their keys (PEM).

  test-certificate.py OUT_DIR            test-signing.crt, test-signing.key: what the build signs with
  test-certificate.py OUT_DIR other      other-signing.crt, other-signing.key: a second certificate
                                         of another name and key, for the tests that show that a
                                         library signed by someone else is refused

Each key is derived from a fixed seed and each certificate has fixed dates and serial number, so
every build makes the same certificates and two builds of the same sources sign to the same bytes.
The keys are therefore no secret: a test certificate never signs a release (see the README).
"""
import datetime
import os
import random
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# name: (key seed, common name, organisation, serial number)
CERTIFICATES = {
    "test": ("QELInstaller test code signing 1", "Tarvik Test Code Signing", "Tarvik", 0x5145_4C16),
    "other": ("QELInstaller other code signing 1", "Other Test Code Signing", "Other", 0x5145_4C17),
}
KEY_BITS = 2048
PUBLIC_EXPONENT = 65537


SMALL_PRIMES = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97)


def is_probable_prime(n):
    """Miller-Rabin with the small primes as fixed witnesses: enough for random candidates, and the
    candidates' stream from the seeded generator is all that decides the key."""
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for witness in SMALL_PRIMES:
        x = pow(witness, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def seeded_prime(rng, bits):
    while True:
        candidate = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if (candidate - 1) % PUBLIC_EXPONENT != 0 and is_probable_prime(candidate):
            return candidate


def seeded_key(seed):
    rng = random.Random(seed)
    p = seeded_prime(rng, KEY_BITS // 2)
    q = seeded_prime(rng, KEY_BITS // 2)
    while q == p:
        q = seeded_prime(rng, KEY_BITS // 2)
    d = pow(PUBLIC_EXPONENT, -1, (p - 1) * (q - 1))
    public = rsa.RSAPublicNumbers(PUBLIC_EXPONENT, p * q)
    return rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p), public).private_key()


def certificate(key, common_name, organisation, serial):
    name = x509.Name([
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, organisation),
    ])
    utc = datetime.timezone.utc
    return (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(serial)
            .not_valid_before(datetime.datetime(2026, 1, 1, tzinfo=utc))
            .not_valid_after(datetime.datetime(2056, 1, 1, tzinfo=utc))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                         crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
            .sign(key, hashes.SHA256()))


def write_if_changed(path, data):
    if os.path.exists(path) and open(path, "rb").read() == data:
        return
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) not in (1, 2) or (len(argv) == 2 and argv[1] not in CERTIFICATES):
        sys.exit(__doc__)
    name = argv[1] if len(argv) == 2 else "test"
    seed, common_name, organisation, serial = CERTIFICATES[name]
    key = seeded_key(seed)
    write_if_changed(os.path.join(argv[0], name + "-signing.key"), key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    write_if_changed(os.path.join(argv[0], name + "-signing.crt"),
                     certificate(key, common_name, organisation, serial).public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    main(sys.argv[1:])
