#!/usr/bin/env python3
"""Writes the ZIP fixtures of the profile tests into this folder.

Run it from anywhere; it needs Info-ZIP's `zip`. The archives are committed, so the tests do not
depend on this script; it documents how each one was made.
"""
import os
import struct
import subprocess
import tempfile
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
stamp = (2021, 6, 15, 12, 30, 42)


def out(name):
    return os.path.join(here, name)


def info_zip(name, extra_args):
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "src", "sub"))
        files = {
            "hello.txt": b"Hallo Welt\n" * 40,
            "sub/data.bin": bytes(range(256)) * 64,
            "sub/empty.txt": b"",
        }
        for rel, data in files.items():
            path = os.path.join(tmp, "src", rel)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (1623760242, 1623760242))
        target = out(name)
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-X", "-r"] + extra_args + [target, "."],
                       cwd=os.path.join(tmp, "src"), check=True)


def python_zip(name, entries, **kwargs):
    with zipfile.ZipFile(out(name), "w") as z:
        for entry_name, data, compress in entries:
            info = zipfile.ZipInfo(entry_name, stamp)
            info.compress_type = compress
            z.writestr(info, data, **kwargs)


def zip64():
    # Python switches to ZIP64 records above these limits; lowered, every size, offset and
    # count of this small archive goes through the ZIP64 extra fields and end records.
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 16, 1
    try:
        zip64_archive()
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved


def zip64_archive():
    with zipfile.ZipFile(out("zip-python-zip64.zip"), "w") as z:
        for entry_name, data in (("eins.txt", b"eins " * 1000), ("zwei.txt", b"zwei " * 10)):
            info = zipfile.ZipInfo(entry_name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)


def zip64_markers():
    """The same archive with the end record's count, size and offset all set to their ZIP64
    markers, so that only the ZIP64 end record tells where the directory is."""
    with open(out("zip-python-zip64.zip"), "rb") as f:
        data = bytearray(f.read())
    end = len(data) - 22
    struct.pack_into("<HHII", data, end + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    with open(out("zip-zip64-end-markers.zip"), "wb") as f:
        f.write(data)


def stored_archive(name, data, crc=None, method=0, declared_size=None):
    """One stored entry, built by hand so that its fields can lie."""
    entry = b"eintrag.txt"
    crc = zlib.crc32(data) if crc is None else crc
    size = len(data) if declared_size is None else declared_size
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x52CF, crc, size,
                        len(data), len(entry), 0) + entry + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x52CF, crc,
                          size, len(data), len(entry), 0, 0, 0, 0, 0, 0) + entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(out(name), "wb") as f:
        f.write(local + central + end)


def truncated_deflate():
    """A deflated entry whose compressed size ends before the deflate stream does."""
    data = os.urandom(0) + bytes((i * 7) % 251 for i in range(20000))
    comp = zlib.compressobj(1, zlib.DEFLATED, -15)
    stream = comp.compress(data) + comp.flush()
    cut = stream[: len(stream) // 2]
    entry = b"halb.bin"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x52CF, crc, len(cut),
                        len(data), len(entry), 0) + entry + cut
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x52CF, crc,
                          len(cut), len(data), len(entry), 0, 0, 0, 0, 0, 0) + entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(out("zip-truncated-deflate.zip"), "wb") as f:
        f.write(local + central + end)


def directory_past_end():
    with open(out("zip-directory-past-end.zip"), "wb") as f:
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, 46, 1000, 0))


info_zip("zip-infozip-deflated.zip", [])
info_zip("zip-infozip-stored.zip", ["-0"])
zip64()
zip64_markers()
python_zip("zip-path-traversal.zip", [
    ("../evil1.txt", b"evil 1", zipfile.ZIP_DEFLATED),
    ("a/../../evil2.txt", b"evil 2", zipfile.ZIP_STORED),
    ("/abs/evil3.txt", b"evil 3", zipfile.ZIP_DEFLATED),
    ("sub\\..\\..\\evil4.txt", b"evil 4", zipfile.ZIP_DEFLATED),
    ("win\\pfad.txt", b"backslash", zipfile.ZIP_DEFLATED),
    ("ordner/", b"", zipfile.ZIP_STORED),
    ("ok.txt", b"ok", zipfile.ZIP_DEFLATED),
])
stored_archive("zip-wrong-crc.zip", b"stored data", crc=0x12345678)
stored_archive("zip-method-12.zip", b"BZh91AY&SY", method=12)
stored_archive("zip-size-past-end.zip", b"short", declared_size=0x7FFFFF)
truncated_deflate()
directory_past_end()
