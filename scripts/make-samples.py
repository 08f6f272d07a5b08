#!/usr/bin/env python3
"""Writes a few 1-bit sample pages (Windows bitmaps, as a paint program saves them) and an
echo file listing them. Usage: make-samples.py DIR"""
import os
import struct
import sys


def bmp(w, h, black):
    """A bottom-up 1-bit bitmap; black(x, y) tells the colour of each pixel, y from the top."""
    stride = ((w + 7) // 8 + 3) & ~3
    rows = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if not black(x, y):  # palette entry 1 is white
                row[x // 8] |= 0x80 >> (x % 8)
        rows += row
    head = struct.pack("<2sIHHI", b"BM", 62 + len(rows), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, len(rows), 3780, 3780, 2, 2)
    return head + info + b"\x00\x00\x00\x00\xff\xff\xff\x00" + bytes(rows)


def framed_diagonal(x, y, w=203, h=131):
    return x < 3 or y < 3 or x >= w - 3 or y >= h - 3 or abs(x * h - y * w) < w


def checkerboard(x, y):
    return ((x // 8) + (y // 8)) % 2 == 0


def ring(x, y, r=70):
    d = (x - r) ** 2 + (y - r) ** 2
    return (r - 12) ** 2 <= d <= r * r


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "scans"), exist_ok=True)
    pages = [
        ("page1.bmp", bmp(203, 131, framed_diagonal)),
        ("page2.bmp", bmp(97, 61, checkerboard)),
        ("scans" + os.sep + "ring.bmp", bmp(141, 141, ring)),
    ]
    for name, data in pages:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "pages.txt"), "w") as f:
        f.write("\n".join(name for name, _ in pages) + "\n")


if __name__ == "__main__":
    main()
