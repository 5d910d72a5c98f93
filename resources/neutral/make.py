#!/usr/bin/env python3
# Writes the neutral stand-ins that replace blocked requests. Every byte is produced here:
# run it in this folder to recreate the files.
import hashlib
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

# PNG, 32x32, RGBA, every pixel fully transparent.
rows = b"".join(b"\x00" + b"\x00\x00\x00\x00" * 32 for _ in range(32))
write("32x32.png", b"\x89PNG\r\n\x1a\n"
      + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(rows, 9))
      + chunk(b"IEND", b""))

# Video ad answers that hold no ad.
write("noop-vast3.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<VAST version="3.0"></VAST>\n')
write("noop-vmap1.0.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n'
      b'<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" version="1.0"></vmap:VMAP>\n')

# MPEG-1 Layer III, 44.1 kHz mono, 32 kbit/s: four frames of 104 bytes (1152 samples each,
# about 0.1 s). Zeroed side information codes no spectral values, which decodes as silence.
frame = b"\xff\xfb\x10\xc0" + b"\x00" * 100
write("noop-0.1s.mp3", frame * 4)

# MP4 (ISO base media file) with one FLAC audio track, 16 kHz mono, 16 bit: four frames of 4096
# samples (1.024 s), each a constant subframe of value 0, which decodes as silence.
def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc

def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc

RATE, BLOCK, FRAMES = 16000, 4096, 4

def flac_frame(number):
    # Sync and fixed block size; 4096 samples, 16 kHz; mono, 16 bit; frame number (< 128).
    header = bytes([0xFF, 0xF8, 0xC5, 0x08, number])
    header += bytes([crc8(header)])
    body = header + b"\x00" + b"\x00\x00"  # constant subframe, value 0
    return body + struct.pack(">H", crc16(body))

frames = [flac_frame(n) for n in range(FRAMES)]
frame_size = len(frames[0])
stream_info = (struct.pack(">HH", BLOCK, BLOCK) + frame_size.to_bytes(3, "big") * 2
               + struct.pack(">Q", (RATE << 44) | (0 << 41) | (15 << 36) | (BLOCK * FRAMES))
               + hashlib.md5(b"\x00" * (2 * BLOCK * FRAMES)).digest())

def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body

def full_box(kind, version, flags, body):
    return box(kind, struct.pack(">I", (version << 24) | flags) + body)

MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
DURATION_MS = BLOCK * FRAMES * 1000 // RATE

def movie(data_offset):
    sample_entry = box(b"fLaC",
                       b"\x00" * 6 + struct.pack(">H", 1) + b"\x00" * 8
                       + struct.pack(">HHHHI", 1, 16, 0, 0, RATE << 16)
                       + full_box(b"dfLa", 0, 0, bytes([0x80]) + len(stream_info).to_bytes(3, "big")
                                  + stream_info))
    sample_table = box(b"stbl",
                       full_box(b"stsd", 0, 0, struct.pack(">I", 1) + sample_entry)
                       + full_box(b"stts", 0, 0, struct.pack(">III", 1, FRAMES, BLOCK))
                       + full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, FRAMES, 1))
                       + full_box(b"stsz", 0, 0, struct.pack(">II", frame_size, FRAMES))
                       + full_box(b"stco", 0, 0, struct.pack(">II", 1, data_offset)))
    media = box(b"mdia",
                full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, RATE, BLOCK * FRAMES, 0x55C4, 0))
                + full_box(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, b"soun") + b"SoundHandler\x00")
                + box(b"minf",
                      full_box(b"smhd", 0, 0, struct.pack(">HH", 0, 0))
                      + box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1)
                                              + full_box(b"url ", 0, 1, b"")))
                      + sample_table))
    track = box(b"trak",
                full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, DURATION_MS) + b"\x00" * 8
                         + struct.pack(">hhhH", 0, 0, 0x0100, 0) + MATRIX + struct.pack(">II", 0, 0))
                + media)
    return box(b"moov",
               full_box(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, DURATION_MS)
                        + struct.pack(">IH", 0x10000, 0x0100) + b"\x00" * 10 + MATRIX
                        + b"\x00" * 24 + struct.pack(">I", 2))
               + track)

file_type = box(b"ftyp", b"isom" + struct.pack(">I", 0x200) + b"isomiso2mp41")
moov_size = len(movie(0))
data = b"".join(frames)
write("noop-1s.mp4", file_type + movie(len(file_type) + moov_size + 8) + box(b"mdat", data))
