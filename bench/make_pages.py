#!/usr/bin/env python3
"""The benchmarks' corpus of decodable pages: 256 1-bit bitmaps of W x H with a paint
program's palette, about one pixel in sixteen black, deterministic, in the very form decode
writes (no image size, no colour count, padding 0), so that every page that comes back can
be compared with its source file whole. Also list.txt (an echo file of the names) and
inputs.txt (the names on one line).
  make_pages.py W H FOLDER"""
import os
import random
import struct
import sys


def main() -> None:
    w, h, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(1)
    os.makedirs(folder)
    row = (w + 7) // 8
    stride = row + 3 & ~3
    size = stride * h
    names = []
    for i in range(256):
        black = -1
        for _ in range(4):
            black &= int.from_bytes(rng.randbytes(size), "little")
        bits = bytearray((~black & ((1 << (8 * size)) - 1)).to_bytes(size, "little"))  # set bit = white
        for r in range(h):
            bits[r * stride + row:(r + 1) * stride] = bytes(stride - row)
        header = struct.pack("<2sIHHI", b"BM", 62 + size, 0, 0, 62)
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, 0, 0, 0, 0, 0)
        palette = b"\x00\x00\x00\x00\xff\xff\xff\x00"
        name = "%d.bmp" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(header + info + palette + bits)
        names.append(name)
    with open(os.path.join(folder, "list.txt"), "w") as f:
        f.write("\r\n".join(names) + "\r\n")
    with open(os.path.join(folder, "inputs.txt"), "w") as f:
        f.write(" ".join(names))


if __name__ == "__main__":
    main()
