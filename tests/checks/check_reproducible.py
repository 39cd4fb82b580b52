#!/usr/bin/python3
"""Builds the installer and the payload a second time, from a copy of the sources in another
folder into another build folder, and fails unless every shipped binary comes out byte for byte
the same as in the first build, and unless none of them holds a source, build or dependency-build
folder (as 8-bit or UTF-16 text).

usage: check_reproducible.py SOURCE_DIR BUILD_DIR DEPS_PREFIX SIGNING_TIME [-DNAME=VALUE...]

Only the shipped targets are built the second time (the installer, the payload's programs and
libraries); the cross-built dependencies are shared. The -D settings are the first build's
settings that reach the binaries; they are handed to the second configure unchanged.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

TARGETS = ["QELInstaller", "qel_payload"]


def shipped_files(build):
    files = [os.path.join("bin", "QELInstaller.exe")]
    stage = os.path.join(build, "payload-stage")
    for folder, _, names in os.walk(stage):
        files += [os.path.relpath(os.path.join(folder, n), build) for n in names]
    return sorted(files)


def copy_sources(source, destination):
    """The files git knows (tracked and not ignored), or, outside a repository, the tree without
    build folders."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        names = [n for n in listed.stdout.decode().split("\0") if n and os.path.isfile(os.path.join(source, n))]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(destination, name))
        return len(names)
    shutil.copytree(source, destination, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("build", "build-*", "out", ".git", "__pycache__"))
    return sum(len(f) for _, _, f in os.walk(destination))


def build_again(source, build, deps, signing_time, settings):
    env = dict(os.environ, SOURCE_DATE_EPOCH=signing_time, QEL_DEPS_PREFIX=deps)
    toolchain = os.path.join(source, "cmake", "toolchain-i686-mingw.cmake")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                    "-DQEL_DEPS_PREFIX=" + deps, *settings], env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", *TARGETS], env=env, check=True, stdout=subprocess.DEVNULL)


def folders_in(data, folders):
    found = []
    for folder in folders:
        for form in (folder.encode(), folder.encode("utf-16-le")):
            if form in data:
                found.append(folder)
    return found


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, build, deps = (os.path.realpath(a) for a in argv[:3])
    signing_time = argv[3]
    settings = argv[4:]
    work = tempfile.mkdtemp(prefix="qel-repro.")
    try:
        source2, build2 = os.path.join(work, "src"), os.path.join(work, "build")
        started = time.monotonic()
        copied = copy_sources(source, source2)
        build_again(source2, build2, deps, signing_time, settings)
        print("second build: %d source files, targets %s, %.0f s" % (copied, " ".join(TARGETS), time.monotonic() - started))

        # Folders that must not appear: both source and build folders, and the folder the
        # dependencies were built in (the cache root holds their work folders).
        folders = [source, build, source2, build2, os.path.dirname(deps)]
        failures = []
        files = shipped_files(build)
        if shipped_files(build2) != files:
            failures.append("the two builds ship different files: %s / %s" % (files, shipped_files(build2)))
        for name in files:
            first = open(os.path.join(build, name), "rb").read()
            second_path = os.path.join(build2, name)
            second = open(second_path, "rb").read() if os.path.exists(second_path) else b""
            same = first == second
            print("%s %s %d bytes %s" % ("same" if same else "DIFFERENT", name, len(first),
                                         hashlib.sha256(first).hexdigest()[:16]))
            if not same:
                failures.append("%s differs between the builds" % name)
            leaked = folders_in(first, folders)
            if leaked:
                failures.append("%s holds the folder %s" % (name, ", ".join(leaked)))
        if failures:
            print("\n".join(failures))
            sys.exit(1)
        print("%d files byte-identical" % len(files))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
