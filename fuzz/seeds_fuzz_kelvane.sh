#!/usr/bin/env bash
# Seed corpus of fuzz_kelvane: archives written by this build's encode from a few generated
# bitmaps (1, 2 and 3 pages, several orientations, odd sizes, a name with directories).
# Usage: fuzz/seeds_fuzz_kelvane.sh BUILD_DIR SEED_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
seeds=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import os
import struct

def bmp(name, w, h, seed):
    """A 1-bit bitmap with a pseudo-random picture, palette black then white."""
    stride = ((w + 7) // 8 + 3) & ~3
    rows = bytearray()
    s = seed
    for _ in range(h * stride):
        s = (s * 1103515245 + 12345) & 0xFFFFFFFF
        rows.append((s >> 16) & 0xFF)
    head = struct.pack("<2sIHHI", b"BM", 62 + len(rows), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, len(rows), 0, 0, 2, 2)
    os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
    with open(name, "wb") as f:
        f.write(head + info + b"\x00\x00\x00\x00\xff\xff\xff\x00" + bytes(rows))

bmp("a.bmp", 9, 3, 1)
bmp("b.bmp", 1, 1, 2)
bmp("dir/sub/c.bmp", 17, 12, 3)
bmp("d.bmp", 0, 4, 4)
PY
n=0
for run in "1 a.bmp" "5 a.bmp" "8 dir/sub/c.bmp" \
           "1 a.bmp b.bmp" "6 b.bmp dir/sub/c.bmp" \
           "2 a.bmp b.bmp dir/sub/c.bmp" "3 d.bmp a.bmp b.bmp" "7 dir/sub/c.bmp d.bmp a.bmp"; do
  set -- $run
  orient=$1
  shift
  n=$((n + 1))
  "$build/bin/encode" "/r=$orient" "/d=s$n.zip" "$@" >/dev/null 2>&1
  cp "s$n.zip" "$seeds/pages$#_r$orient.zip"
done
ls "$seeds"
