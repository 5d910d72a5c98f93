#!/usr/bin/env python3
# Writes the neutral stand-ins that replace blocked requests. Every byte is produced here:
# run it in this folder to recreate the files.
import struct
import zlib

def write(name, data):
    with open(name, "wb") as f:
        f.write(data)

write("noop.js", b"")
write("noop-func.js", b"(function(){return function(){};})();\n")
write("noop.html", b"<!DOCTYPE html><html><head></head><body></body></html>\n")
write("noop.txt", b"")
write("noop.json", b"{}\n")
write("noop.css", b"")

# GIF89a, 1x1, a two-colour table, colour 0 transparent, one LZW-coded pixel.
write("1x1.gif",
      b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0)
      + b"\x00\x00\x00\xff\xff\xff"
      + b"\x21\xf9\x04\x01\x00\x00\x00\x00"
      + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0)
      + b"\x02\x02\x44\x01\x00" + b"\x3b")

# PNG, 2x2, RGBA, every pixel fully transparent.
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
rows = b"".join(b"\x00" + b"\x00\x00\x00\x00" * 2 for _ in range(2))
write("2x2.png", b"\x89PNG\r\n\x1a\n"
      + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(rows, 9))
      + chunk(b"IEND", b""))

# MPEG-1 Layer III, 44.1 kHz mono, 32 kbit/s: four frames of 104 bytes (1152 samples each,
# about 0.1 s). Zeroed side information codes no spectral values, which decodes as silence.
frame = b"\xff\xfb\x10\xc0" + b"\x00" * 100
write("noop-0.1s.mp3", frame * 4)
