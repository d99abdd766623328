#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/seed-*),
in the byte layout each target reads (see ByteReader in fuzz_input.h): a
size is a mode byte below 208 and a little-endian u32 (value - 1), a choice
in [lo, hi] a u32 (value - lo). Found crashers are kept next to the seeds
as regress-* files and are never rewritten here."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def size(v):
    return bytes([0]) + u32(v - 1)


def edge(index):
    """One of ByteReader::dimension's edge values, by its index."""
    return bytes([220 + index if 220 + index < 256 else 200 + index])


def pixels(n, seed):
    return bytes(((i * 37 + seed * 11) ^ (i >> 5)) & 0xFF for i in range(n))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


# --- process: width, height, stride mode [pads], nulls, guard side, pixels.
def frame(w, h, y_pad=0, uv_pad=0, nulls=0, back=1, mode=0, seed=0):
    head = size(w) + size(h) + bytes([mode])
    if mode < 192:
        head += u32(y_pad)
    if mode < 160:
        head += u32(uv_pad)
    return head + bytes([nulls, back]) + pixels(512, seed)


write("process", "224x224", frame(224, 224))
write("process", "640x480_padded", frame(640, 480, 16, 8))
write("process", "97x65_odd", frame(97, 65, 3, 1, back=0, seed=1))
write("process", "1x1", frame(1, 1))
write("process", "3x2", frame(3, 2, 1, 0, seed=2))
write("process", "1100x7", frame(1100, 7, 5, 3, seed=3))
write("process", "null_u", frame(64, 48, nulls=0xFA))
write("process", "uv_stride_short", frame(65, 33, 0, 0, mode=170) + b"")
write("process", "zero_width", edge(0) + size(48) + bytes([0]) + u32(0) + u32(0) + bytes([0, 1]))
write("process", "huge_stride", size(16) + size(16) + bytes([250]) + edge(17) + size(8) + bytes([0, 1]))


# --- image: op, w, h, then per op; then source and destination planes.
def planes(strides, back=1):
    out = bytes([0])  # no null planes
    for pad in strides:
        out += bytes([0]) + u32(pad) + bytes([back])
    return out


def convert_case(code, w, h, pads=(0, 0, 0)):
    return bytes([0]) + size(w) + size(h) + bytes([code]) + planes(pads) + planes(pads, 0) + pixels(300, code)


def resize_case(op, fmt, filt, w, h, dw, dh, region=None):
    b = bytes([op]) + size(w) + size(h) + bytes([fmt, filt]) + size(dw) + size(dh)
    if op == 2:
        x, y, rw, rh = region
        b += bytes([0]) + u32(x) + u32(y) + u32(rw - 1) + u32(rh - 1)
    return b + planes((3, 1, 2)) + planes((0, 5, 0), 0) + pixels(300, fmt + filt)


for code in (0, 1, 2, 6, 8, 10, 13, 15, 16, 18, 21, 22, 23, 24, 25):
    write("image", f"convert_{code}", convert_case(code, 17 + code, 9 + code % 5, (code % 4, 1, 2)))
for fmt in (0, 4, 6, 9):
    for filt in (0, 1, 2):
        write("image", f"resize_f{fmt}_m{filt}", resize_case(1, fmt, filt, 41, 23, 17, 40))
write("image", "resize_i420_down2", resize_case(1, 6, 2, 64, 48, 32, 24))
write("image", "resize_i420_same", resize_case(1, 6, 2, 31, 17, 31, 17))
write("image", "crop_i420_odd_edge", resize_case(2, 6, 2, 64, 48, 13, 9, (5, 7, 59, 41)))
write("image", "crop_i420_last_column", resize_case(2, 6, 1, 64, 48, 13, 9, (63, 0, 1, 48)))
write("image", "crop_packed", resize_case(2, 0, 1, 40, 30, 10, 10, (3, 5, 20, 25)))

# --- y4m: first byte < 224 reads YUV4MPEG2, >= 224 raw I420 (w, h bytes).
def y4m(header, frames, w, h, params=""):
    n = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    s = (header + "\n").encode()
    for i in range(frames):
        s += ("FRAME" + params + "\n").encode() + pixels(n, i)
    return s


write("y4m", "16x16_two", b"\x00" + y4m("YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg", 2, 16, 16))
write("y4m", "7x5_params", b"\x00" + y4m("YUV4MPEG2 W7 H5 F30000:1001 C420mpeg2 XYSCSS=420MPEG2", 2, 7, 5, " Ixyz"))
write("y4m", "1x1", b"\x00" + y4m("YUV4MPEG2 H1 W1", 3, 1, 1))
write("y4m", "header_only_large", b"\x00" + b"YUV4MPEG2 W16384 H16384\n")
write("y4m", "truncated", b"\x00" + y4m("YUV4MPEG2 W8 H8", 1, 8, 8) + b"FRAME\n123")
write("y4m", "raw_8x8", bytes([224, 7, 7]) + pixels(96 * 2, 0))
write("y4m", "raw_partial", bytes([230, 15, 3]) + pixels(50, 1))
