#!/usr/bin/python3
"""The Python package against what Python users otherwise run: pages of a 256-page archive as
numpy arrays through kelvane, and through zipfile + Pillow (the TIFF entry inflated by zipfile,
the frame found and decoded by Pillow, turned upright by its Orientation tag).

  /usr/bin/python3 bench/python_bench.py [BUILD_DIR]

BUILD_DIR holds bin/encode and bin/libkelvane.so.1 (default: build/bench, made with the bench
preset when absent). Goals: one random page, archive already open, at least 100x faster than
zipfile + Pillow; every page of the archive, one array after another, at least 10x faster.
Also prints every page kept at once beside the floor of making as many arrays, and what a
switch between two open archives costs. Every array is checked against zipfile + Pillow's
first."""
from __future__ import annotations

import io
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT, PAGES = 1000, 512, 256  # 64,000 bytes a strip in every orientation


def build_dir() -> str:
    if len(sys.argv) > 1:
        return os.path.abspath(sys.argv[1])
    build = os.path.join(ROOT, "build", "bench")
    if not os.path.exists(os.path.join(build, "bin", "encode")):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "encode", "kelvane"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
    return build


BIN = os.path.join(build_dir(), "bin")
os.environ.setdefault("KELVANE_LIBRARY", os.path.join(BIN, "libkelvane.so.1"))
sys.path.insert(0, os.path.join(ROOT, "python", "src"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import kelvane  # noqa: E402


def make_corpus(folder: str) -> None:
    """256 bitmaps of 1000 x 512, a paint program's palette, about one pixel in sixteen
    black, deterministic; and the echo file that lists them."""
    rng = random.Random(1)
    row = (WIDTH + 7) // 8
    stride = row + 3 & ~3
    size = stride * HEIGHT
    names = []
    for i in range(PAGES):
        black = -1
        for _ in range(4):
            black &= int.from_bytes(rng.randbytes(size), "little")
        bits = bytearray((~black & ((1 << (8 * size)) - 1)).to_bytes(size, "little"))  # set = white
        for r in range(HEIGHT):
            bits[r * stride + row:(r + 1) * stride] = bytes(stride - row)
        header = struct.pack("<2sIHHI", b"BM", 62 + size, 0, 0, 62)
        info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 1, 0, 0, 0, 0, 0, 0)
        name = "%d.bmp" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(header + info + b"\x00\x00\x00\x00\xff\xff\xff\x00" + bits)
        names.append(name)
    with open(os.path.join(folder, "list.txt"), "w") as f:
        f.write("\r\n".join(names) + "\r\n")


def encode(folder: str, orient: int, archive: str) -> str:
    run = subprocess.run([os.path.join(BIN, "encode"), "/r=%d" % orient, "/d=" + archive, "/s=list.txt"],
                         cwd=folder, capture_output=True)
    assert run.stderr.endswith(b"\r\nok"), run.stderr[-200:]
    return os.path.join(folder, archive)


# zipfile + Pillow, the way a Python user reads a page today. Pillow turns a TIFF frame
# upright by its Orientation tag itself as it loads it (loaded first: numpy would take the
# shape from the size before the load); black as True.
def pillow_frame_array(image: Image.Image, i: int) -> np.ndarray:
    image.seek(i)
    image.load()
    return ~np.asarray(image, dtype=bool)


def peer_one_page(z: zipfile.ZipFile, entry: str, i: int) -> np.ndarray:
    """One page, the ZIP already open: the entry streamed (inflated only up to the strip)."""
    with z.open(entry) as stream, Image.open(stream) as image:
        return pillow_frame_array(image, i)


def peer_one_page_whole(z: zipfile.ZipFile, entry: str, i: int) -> np.ndarray:
    """One page, the ZIP already open: the entry inflated whole into memory first."""
    with Image.open(io.BytesIO(z.read(entry))) as image:
        return pillow_frame_array(image, i)


def peer_all_pages(path: str, keep: bool = True) -> list:
    """Every page as an array through zipfile + Pillow: all kept, or each dropped before
    the next is made (as a pipeline that handles a page at a time does)."""
    out = []
    with zipfile.ZipFile(path) as z:
        data = z.read(z.infolist()[0])
    with Image.open(io.BytesIO(data)) as image:
        for i in range(image.n_frames):
            array = pillow_frame_array(image, i)
            if keep:
                out.append(array)
    return out


def kelvane_all_pages(path: str, keep: bool = True) -> list:
    out = []
    with kelvane.open(path) as book:
        for page in book:
            array = page.to_array()
            if keep:
                out.append(array)
    return out


def fresh_arrays(runs: int) -> list:
    """The floor of keeping every page: 256 new bool arrays of a page's shape, written."""
    return [np.ones((HEIGHT, WIDTH), np.bool_) for _ in range(runs)]


def timed(fn, runs: int) -> list:
    """Seconds of each of runs calls of fn(k), k = 0, 1, ..."""
    out = []
    for k in range(runs):
        t = time.perf_counter()
        fn(k)
        out.append(time.perf_counter() - t)
    return out


def row(label: str, seconds: list, unit: float, name: str) -> None:
    print("  %-44s %10.1f %10.1f %10.1f  %s" % (label, statistics.median(seconds) / unit,
                                              statistics.mean(seconds) / unit, min(seconds) / unit, name))


def bench(path: str, orient: int, rng: random.Random) -> bool:
    with zipfile.ZipFile(path) as z:
        entry = z.infolist()[0].filename
    # Every array of kelvane against zipfile + Pillow's.
    want = peer_all_pages(path)
    got = kelvane_all_pages(path)
    assert len(got) == len(want) == PAGES
    assert all(np.array_equal(a, b) for a, b in zip(got, want)), "kelvane and Pillow disagree"

    print("orientation %d: %d pages of %d x %d, archive %d bytes" % (orient, PAGES, WIDTH, HEIGHT,
                                                                     os.path.getsize(path)))
    print("  %-44s %10s %10s %10s" % ("", "median", "mean", "min"))
    picks = [rng.randrange(PAGES) for _ in range(400)]
    ok = True

    # One random page as an array, the archive already open.
    with kelvane.open(path) as book:
        ours = timed(lambda k: book[picks[k]].to_array(), 400)
        ours_copy = timed(lambda k: np.ascontiguousarray(book[picks[k]].to_array()), 400)
    with zipfile.ZipFile(path) as z:
        stream = timed(lambda k: peer_one_page(z, entry, picks[k]), 20)
        whole = timed(lambda k: peer_one_page_whole(z, entry, picks[k]), 20)
    row("one page: kelvane to_array()", ours, 1e-6, "us")
    row("one page: kelvane to_array(), C-contiguous copy", ours_copy, 1e-6, "us")
    row("one page: zipfile (streamed) + Pillow", stream, 1e-6, "us")
    row("one page: zipfile (read whole) + Pillow", whole, 1e-6, "us")
    peer = min(statistics.median(stream), statistics.median(whole))
    ratio = peer / statistics.median(ours)
    print("  one page: %.0fx faster than the faster zipfile + Pillow (goal: 100x)" % ratio)
    ok &= ratio >= 100

    # Every page as arrays, opening included: each array dropped before the next is made,
    # and all of them kept (where the kernel's handing out of 128 MB of fresh memory sets a
    # floor that both pay).
    ours = timed(lambda k: kelvane_all_pages(path, keep=False), 20)
    theirs = timed(lambda k: peer_all_pages(path, keep=False), 5)
    row("all pages, one at a time: kelvane", ours, 1e-3, "ms")
    row("all pages, one at a time: zipfile + Pillow", theirs, 1e-3, "ms")
    ratio = statistics.median(theirs) / statistics.median(ours)
    print("  all pages, one at a time: %.0fx faster (goal: 10x)" % ratio)
    ok &= ratio >= 10
    ours = timed(lambda k: kelvane_all_pages(path), 10)
    theirs = timed(lambda k: peer_all_pages(path), 5)
    floor = timed(lambda k: fresh_arrays(PAGES), 10)
    row("all pages kept: kelvane", ours, 1e-3, "ms")
    row("all pages kept: zipfile + Pillow", theirs, 1e-3, "ms")
    row("all pages kept: floor, %d new arrays written" % PAGES, floor, 1e-3, "ms")
    print("  all pages kept: %.1fx faster; kelvane at %.2fx the floor (informative)"
          % (statistics.median(theirs) / statistics.median(ours), statistics.median(ours) / statistics.median(floor)))
    return ok


def bench_switch(path_a: str, path_b: str, rng: random.Random) -> None:
    """What a page costs when the page library must reopen its archive for it."""
    picks = [rng.randrange(PAGES) for _ in range(400)]
    with kelvane.open(path_a) as a, kelvane.open(path_b) as b:
        same = timed(lambda k: a[picks[k]].strip(), 400)
        books = (a, b)
        switching = timed(lambda k: books[k % 2][picks[k]].strip(), 400)
    print("switching between two open archives of %d pages:" % PAGES)
    row("strip() of one archive", same, 1e-6, "us")
    row("strip() alternating between two archives", switching, 1e-6, "us")
    print("  one switch costs about %.0f us" % ((statistics.median(switching) - statistics.median(same)) / 1e-6))


def main() -> int:
    work = tempfile.mkdtemp(prefix="pybench")
    try:
        make_corpus(work)
        rng = random.Random(2)
        ok = True
        paths = {}
        for orient in (1, 5):
            paths[orient] = encode(work, orient, "r%d.zip" % orient)
            ok &= bench(paths[orient], orient, rng)
        bench_switch(paths[1], paths[5], rng)
        print("library: %s" % kelvane.library_path)
        print("goals %s" % ("met" if ok else "NOT met"))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
