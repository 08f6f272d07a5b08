#!/usr/bin/env bash
# Seed corpus of fuzz_encoder_pages: small valid 1-bit bitmaps in every orientation, row order
# and palette, pages as copies and as slices, and a few broken or truncated files.
# Usage: fuzz/seeds_fuzz_encoder_pages.sh BUILD_DIR SEED_DIR
set -eu
seeds=$2
mkdir -p "$seeds"
exec /usr/bin/python3 - "$seeds" <<'EOF'
import os
import struct
import sys

out = sys.argv[1]


def bmp(w, h, top_down=False, white=b"\xff\xff\xff\x00", bits=1, head=40, seed=1):
    """A 1-bit bitmap with a pseudo-random picture (padding bits set on odd rows)."""
    stride = ((w + 7) // 8 + 3) & ~3
    rows = bytearray()
    s = seed
    for y in range(h):
        for i in range(stride):
            s = (s * 1103515245 + 12345) & 0xFFFFFFFF
            rows.append((s >> 16) & 0xFF if i < (w + 7) // 8 or y % 2 else 0)
    head_bytes = struct.pack("<2sIHHI", b"BM", 62 + len(rows), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", head, w, -h if top_down else h, 1, bits, 0, len(rows), 0, 0, 2, 2)
    return head_bytes + info + b"\x00\x00\x00\x00" + white + bytes(rows)


def control(orient, pages=1, slices=False, long_names=False, fault=False):
    return (orient - 1) | (pages - 1) << 3 | slices << 5 | long_names << 6 | fault << 7


def seed(name, orient, body, name_len=5, fault_at=0, **kw):
    head = bytes([control(orient, fault=fault_at > 0, **kw), (name_len - 1) & 0xFF, fault_at])
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + body)


sizes = [(0, 0), (1, 1), (3, 2), (7, 5), (8, 8), (9, 3), (33, 7), (100, 30), (0, 4), (5, 0)]
for orient in range(1, 9):
    for i, (w, h) in enumerate(sizes):
        seed("o%d_%dx%d" % (orient, w, h), orient, bmp(w, h, top_down=i % 2 == 1, seed=orient + i))
    seed("o%d_black_is_one" % orient, orient, bmp(13, 6, white=b"\x00\x00\x00\x00"))
    seed("o%d_white_ffffffff" % orient, orient, bmp(13, 6, white=b"\xff\xff\xff\xff"))
    seed("o%d_two_copies" % orient, orient, bmp(17, 9), pages=2)
    seed("o%d_three_slices" % orient, orient, bmp(11, 4, seed=1) + bmp(11, 4, seed=2) + bmp(11, 4, seed=3),
         pages=3, slices=True)

seed("wide_1024x63", 1, bmp(1024, 63))
seed("tall_8x600_o5", 5, bmp(8, 600))
# Near the limits: strips just below 65,535 bytes, pixel rows near the 73,728 of work_buf.
seed("limit_1000x520_o1", 1, bmp(1000, 520))
seed("limit_520x1000_o6", 6, bmp(520, 1000, top_down=True))
seed("name_255", 2, bmp(9, 3), name_len=255)
seed("name_300", 2, bmp(9, 3), name_len=300 - 256, long_names=True)
seed("too_small_61", 1, bmp(8, 8)[:61])
seed("cut_in_rows", 6, bmp(8, 8)[:80])
seed("core_header", 1, bmp(8, 8, head=12))
seed("four_bit", 1, bmp(8, 8, bits=4))
seed("not_bm", 1, b"XY" + bmp(8, 8)[2:])
seed("negative_width", 1, bmp(8, 8)[:18] + struct.pack("<i", -8) + bmp(8, 8)[22:])
for at in (1, 2, 3, 4, 5, 6, 7, 9):
    seed("fault_%d" % at, 3, bmp(9, 3), fault_at=at)
EOF
