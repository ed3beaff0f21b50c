#!/usr/bin/env python3
"""Packs a release archive again so that the same sources always give the
same bytes, as Debian's reproducible-builds practice asks: members sorted by
name, every time stamp SOURCE_DATE_EPOCH, owners root (0), permissions
0755 for folders and programs and 0644 for the rest, and no name or time in
the gzip header.

Usage: repack.py zip|tgz ARCHIVE  (the archive is replaced in place)
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        sys.exit("repack.py: SOURCE_DATE_EPOCH is not set")
    return int(value)


def mode_of(name, mode):
    executable = mode & 0o111 or name.endswith(".exe") or name.endswith("/")
    return 0o755 if executable else 0o644


def repack_zip(path):
    # A zip's times are local and from 1980 on, in two-second steps.
    stamp = time.gmtime(max(epoch(), 315532800))[:6]
    with zipfile.ZipFile(path) as old:
        members = sorted(old.infolist(), key=lambda info: info.filename)
        contents = [(info, old.read(info)) for info in members]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as new:
        for info, data in contents:
            fresh = zipfile.ZipInfo(info.filename, stamp)
            fresh.create_system = 3  # Unix, so that the modes below hold
            fresh.external_attr = (mode_of(info.filename, info.external_attr >> 16) | (0o040000 if info.is_dir() else 0o100000)) << 16
            fresh.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            new.writestr(fresh, data, compresslevel=9)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def repack_tgz(path):
    stamp = epoch()
    with tarfile.open(path, "r:gz") as old:
        members = sorted(old.getmembers(), key=lambda info: info.name)
        contents = [(info, old.extractfile(info).read() if info.isfile() else None) for info in members]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as new:
        for info, data in contents:
            info.mtime = min(info.mtime, stamp)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = mode_of(info.name + ("/" if info.isdir() else ""), info.mode)
            new.addfile(info, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as packed:
            packed.write(raw.getvalue())


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("zip", "tgz"):
        sys.exit(__doc__)
    (repack_zip if sys.argv[1] == "zip" else repack_tgz)(sys.argv[2])


main()
