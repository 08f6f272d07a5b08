"""What the tests share: the real encode of the build (PA_ENCODE, else encode on the PATH),
1-bit bitmaps drawn by Pillow or written here byte by byte, and the archive's page index
and TIFF entry as Python's own zipfile reads them."""
from __future__ import annotations

import os
import random
import shutil
import struct
import subprocess
import zipfile
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

from PIL import Image

Rows = List[List[int]]  # rows top first, 1 where black


def encode_program() -> str:
    found = os.environ.get("PA_ENCODE") or shutil.which("encode")
    if not found:
        raise RuntimeError("no encode: set PA_ENCODE to the encode program of a build")
    return found


def random_rows(rng: random.Random, w: int, h: int) -> Rows:
    return [[1 if rng.random() < 0.4 else 0 for _ in range(w)] for _ in range(h)]


def bmp_bytes(rows: Rows, w: int, top_down: bool = False, white_is_one: bool = True,
              padding_ones: bool = False) -> bytes:
    """A 1-bit Windows bitmap written here: either row order, either palette order, and
    padding bits of 1 if asked (they must not come back)."""
    h = len(rows)
    stride = ((w + 7) // 8 + 3) & ~3
    black, white = b"\x00\x00\x00\x00", b"\xff\xff\xff\x00"
    palette = black + white if white_is_one else white + black
    header = struct.pack("<2sIHHI", b"BM", 62 + stride * h, 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, 1, 0, 0, 0, 0, 2, 0)
    data = bytearray()
    for y in (range(h) if top_down else range(h - 1, -1, -1)):
        row = bytearray(stride)
        for x in range(stride * 8):
            bit = ((not rows[y][x]) if white_is_one else rows[y][x]) if x < w else padding_ones
            if bit:
                row[x // 8] |= 0x80 >> (x % 8)
        data += row
    return header + info + palette + bytes(data)


def pillow_bmp(path: str, rows: Rows, w: int) -> None:
    """The picture saved as a 1-bit bitmap by Pillow."""
    image = Image.new("1", (w, len(rows)), 1)
    image.putdata([0 if px else 255 for row in rows for px in row])
    image.save(path, "BMP")


class Source(NamedTuple):
    name: str   # as given to encode
    w: int
    h: int
    rows: Rows


def encode(folder: str, pages: Sequence[Source], orient: int, archive: str = "pages.zip",
           writer: str = "mixed") -> str:
    """Writes each page as a bitmap (by Pillow, by hand, or alternately), runs encode on
    them in folder and returns the archive's path."""
    for i, page in enumerate(pages):
        path = os.path.join(folder, page.name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if writer == "pillow" or (writer == "mixed" and i % 2 == 0 and page.w and page.h):
            pillow_bmp(path, page.rows, page.w)
        else:
            with open(path, "wb") as f:
                f.write(bmp_bytes(page.rows, page.w, top_down=i % 3 == 1, white_is_one=i % 4 != 3,
                                  padding_ones=True))
    names = [p.name for p in pages]
    if len(names) > 100:  # long lists go through an echo file
        with open(os.path.join(folder, "list.txt"), "w") as f:
            f.write("".join('"%s"\r\n' % n for n in names))
        names = ["/s=list.txt"]
    run = subprocess.run([encode_program(), "/r=%d" % orient, "/d=" + archive] + names, cwd=folder,
                         capture_output=True, timeout=120)
    assert run.stderr.endswith(b"\r\nok"), run.stderr[-300:]
    return os.path.join(folder, archive)


class IndexEntry(NamedTuple):
    width: int
    height: int
    offset: int
    name_len: int


def page_index(path: str) -> Tuple[List[IndexEntry], int]:
    """The page index from the ZIP comment as zipfile reads it, and the orientation."""
    with zipfile.ZipFile(path) as z:
        comment = z.comment
    (comment_len,) = struct.unpack_from("<H", comment, len(comment) - 2)
    assert comment_len == len(comment)
    n = (comment_len - 4) // 8
    assert comment[8 * n + 1] == n & 0xFF
    entries = []
    for i in range(n):
        w, h, packed = struct.unpack_from("<HHI", comment, 8 * i)
        entries.append(IndexEntry(w, h, packed & 0xFFFFFF, packed >> 24))
    return entries, comment[8 * n]


def tiff_pages(path: str) -> List[Dict[str, object]]:
    """Every IFD of the TIFF entry, inflated by zipfile: size, orientation, strip, name."""
    with zipfile.ZipFile(path) as z:
        (info,) = z.infolist()
        tif = z.read(info)
    assert tif[:4] == b"II*\x00"
    pages = []
    (at,) = struct.unpack_from("<I", tif, 4)
    while at:
        (count,) = struct.unpack_from("<H", tif, at)
        tags = {}
        for k in range(count):
            tag, _, n, value = struct.unpack_from("<HHII", tif, at + 2 + 12 * k)
            tags[tag] = (n, value)
        strip_at, strip_len = tags[0x111][1], tags[0x117][1]
        name_len, name_at = tags[0x11D]
        pages.append({"across": tags[0x100][1], "rows": tags[0x101][1], "orientation": tags[0x112][1],
                      "strip": tif[strip_at:strip_at + strip_len], "name": tif[name_at:name_at + name_len]})
        (at,) = struct.unpack_from("<I", tif, at + 2 + 12 * count)
    return pages


def image_rows(image: Image.Image) -> Rows:
    """A mode "1" image as rows of 1 where black."""
    w, h = image.size
    data = list(image.getdata())
    return [[0 if data[y * w + x] else 1 for x in range(w)] for y in range(h)]


def mutations(good: bytes):
    """(label, bytes) of every one-fault mutation: each byte with its lowest or highest bit
    flipped, every shorter length, one byte more."""
    for at in range(len(good)):
        for bit in (0x01, 0x80):
            b = bytearray(good)
            b[at] ^= bit
            yield "byte %d ^ 0x%02x" % (at, bit), bytes(b)
    for n in range(len(good)):
        yield "cut to %d bytes" % n, good[:n]
    yield "one byte more", good + b"\x00"


def library_file() -> Optional[str]:
    return os.environ.get("KELVANE_LIBRARY") or None
