#!/usr/bin/python3
"""The Python package against its fair peers: pages of 256-page archives of 1000 x 512 as
numpy arrays through kelvane, through tifffile and through Pillow, the two peers after one
inflate of the TIFF entry by zipfile (which they then keep in memory), with the cost of
opening and the memory held beside the per-page time; then kelvane alone across many
archives and threads, its C-contiguous arrays, and kelvane.write against Pillow's
multi-page TIFF save plus zip -0.

  /usr/bin/python3 bench/python_bench.py [BUILD_DIR]

BUILD_DIR holds bin/encode and bin/libkelvane.so.1 (default: build/bench, made with the bench
preset when absent). Goals: one random page at least as fast as tifffile's warm read; open
plus first page at least 10x faster than either peer's; random pages across 2 and across 16
archives at 0.9x or more of one archive's rate; 8 threads at 2x or more of one thread's
rate (page by page, and in batches of to_arrays()); to_array() (C-contiguous) within 2x of a
numpy view of the strip; kelvane.write at 5x or more the speed of Pillow's save plus zip -0.
Every array is checked against the peers' first."""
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
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT, PAGES = 1000, 512, 256  # 64,000 bytes a strip in every orientation
BATCH = 16  # pages a to_arrays() call in the thread rounds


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



import tifffile  # noqa: E402


def pillow_frame_array(image: Image.Image, i: int) -> np.ndarray:
    """Pillow turns a TIFF frame upright by its Orientation tag as it loads it (loaded
    first: numpy would take the shape from the size before the load); black as True."""
    image.seek(i)
    image.load()
    return ~np.asarray(image, dtype=bool)


def upright_view(a: np.ndarray, orient: int) -> np.ndarray:
    """A stored raster turned upright by the TIFF Orientation tag, as a view."""
    if orient >= 5:
        a = a.T
    if orient in (2, 3, 6, 7):
        a = a[:, ::-1]
    if orient in (3, 4, 7, 8):
        a = a[::-1]
    return a


def tiff_orient(a: np.ndarray, orient: int) -> np.ndarray:
    """tifffile gives the stored raster, a set bit 1 (black); turned upright, as Pillow does
    on load, and copied C-contiguous, as a caller needs."""
    return np.ascontiguousarray(upright_view(a, orient))


class Peer:
    """One of the fair peers: the archive's entry inflated once by zipfile and kept."""

    def __init__(self, path: str, kind: str) -> None:
        with zipfile.ZipFile(path) as z:
            self.data = z.read(z.infolist()[0])
        self.kind = kind
        if kind == "tifffile":
            self.tif = tifffile.TiffFile(io.BytesIO(self.data))
            self.orient = self.tif.pages[0].tags["Orientation"].value
        else:
            self.image = Image.open(io.BytesIO(self.data))

    def page(self, i: int) -> np.ndarray:
        if self.kind == "tifffile":
            return tiff_orient(self.tif.pages[i].asarray().astype(bool), self.orient)
        return pillow_frame_array(self.image, i)

    def close(self) -> None:
        if self.kind == "tifffile":
            self.tif.close()
        else:
            self.image.close()


def timed(fn, runs: int) -> list:
    """Seconds of each of runs calls of fn(k), k = 0, 1, ..."""
    out = []
    for k in range(runs):
        t = time.perf_counter()
        fn(k)
        out.append(time.perf_counter() - t)
    return out


def med(seconds: list) -> float:
    return statistics.median(seconds)


def row(label: str, seconds: list, unit: float, name: str, extra: str = "") -> None:
    print("  %-52s %10.1f %10.1f  %s%s" % (label, med(seconds) / unit, min(seconds) / unit, name, extra))


class Goals:
    def __init__(self) -> None:
        self.ok = True

    def check(self, text: str, value: float, goal: float, at_most: bool = False) -> None:
        met = value <= goal if at_most else value >= goal
        self.ok &= met
        print("  %-52s %10.2fx  (goal: %s %.1fx) %s" % (text, value, "at most" if at_most else "at least", goal,
                                                       "met" if met else "NOT met"))


def bench_peers(path: str, orient: int, rng: random.Random, goals: Goals) -> None:
    peers = {k: Peer(path, k) for k in ("tifffile", "pillow")}
    with kelvane.open(path) as book:
        for i in range(PAGES):  # every array of kelvane against both peers'
            a = book[i].to_array()
            assert np.array_equal(a, peers["tifffile"].page(i)), ("tifffile disagrees", orient, i)
            if i % 16 == 0:
                assert np.array_equal(a, peers["pillow"].page(i)), ("Pillow disagrees", orient, i)
    print("orientation %d: %d pages of %d x %d, archive %d bytes" % (orient, PAGES, WIDTH, HEIGHT,
                                                                     os.path.getsize(path)))
    print("  %-52s %10s %10s" % ("", "median", "min"))
    picks = [rng.randrange(PAGES) for _ in range(1000)]

    # Open, and open plus the first page (a random one), each from a cold object.
    opens = timed(lambda k: kelvane.open(path).close(), 50)
    first = timed(lambda k: kelvane.open(path)[picks[k]].to_array(), 50)
    row("open: kelvane", opens, 1e-3, "ms", "   holds %d KB and one descriptor" % (62 + 1))
    row("open + one page: kelvane", first, 1e-3, "ms")
    peer_first = {}
    for kind in peers:
        p_open = timed(lambda k: Peer(path, kind).close(), 5)
        p_first = timed(lambda k: Peer(path, kind).page(picks[k]), 5)
        peer_first[kind] = med(p_first)
        row("open: %s after one inflate" % kind, p_open, 1e-3, "ms",
            "   holds %d KB (the inflated TIFF)" % (len(peers[kind].data) // 1024))
        row("open + one page: %s" % kind, p_first, 1e-3, "ms")

    # One random page, warm; beside it a view of the stored pixels made with numpy (what
    # to_array() gave before it unpacked in the library), the cheapest array there is.
    with kelvane.open(path) as book:
        assert all(np.array_equal(stored_view(book[i]), book[i].to_array()) for i in range(0, PAGES, 51))
        flat = timed(lambda k: book[picks[k]].to_array(), 1000)
        view = timed(lambda k: stored_view(book[picks[k]]), 1000)
        strip = timed(lambda k: book[picks[k]].strip(), 1000)
    row("one page: kelvane to_array() (C-contiguous, upright)", flat, 1e-6, "us")
    row("one page: numpy view of strip() (strided)", view, 1e-6, "us")
    row("one page: kelvane strip()", strip, 1e-6, "us")
    warm = {}
    for kind, peer in peers.items():
        warm[kind] = timed(lambda k: peer.page(picks[k]), 300)
        row("one page: %s, warm (C-contiguous, upright)" % kind, warm[kind], 1e-6, "us")
        peer.close()
    goals.check("one page, contiguous: tifffile's warm time / kelvane's", med(warm["tifffile"]) / med(flat), 1.0)
    goals.check("to_array() / numpy view of the strip", med(flat) / med(view), 2.0, at_most=True)
    for kind in peers:
        goals.check("open + one page: %s / kelvane" % kind, peer_first[kind] / med(first), 10.0)


def stored_view(page: "kelvane.Page") -> np.ndarray:
    """The page upright as a view of the stored strip's pixels unpacked by numpy: transposed
    for orientations 5 to 8, with negative strides where mirrored."""
    rows, across = (page.height, page.width) if page.rotation <= 4 else (page.width, page.height)
    stored = np.frombuffer(page.strip(), np.uint8)[:rows * ((across + 7) // 8)].reshape(rows, -1)
    return upright_view(np.unpackbits(stored, axis=1, count=across).view(np.bool_), page.rotation)


def pages_per_second(books: list, threads: int, per_thread: int, read) -> float:
    """Random pages of random archives among books, read by `threads` threads at once."""
    barrier = threading.Barrier(threads + 1)

    def work(seed: int) -> None:
        r = random.Random(seed)
        picks = [(r.randrange(len(books)), r.randrange(PAGES)) for _ in range(per_thread)]
        barrier.wait()
        if read is None:  # batches of BATCH pages of one archive, in one call each
            for k in range(0, per_thread, BATCH):
                books[picks[k][0]].to_arrays([i for _, i in picks[k:k + BATCH]])
            return
        for b, i in picks:
            read(books[b][i])

    pool = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for t in pool:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    for t in pool:
        t.join()
    return threads * per_thread / (time.perf_counter() - t0)


def bench_many(paths: list, goals: Goals) -> None:
    """Random pages across 1, 2 and 16 open archives, from 1 and 8 threads (one archive also
    from 2 and 4, and numpy's unpacking alone beside it). The settings
    take turns, nine rounds of each, and each keeps its best round: the machine's other
    load then falls on all of them alike."""
    books = [kelvane.open(p) for p in paths]
    print("many archives, many threads: random pages of 1000 x 512, pages/s (best of 9 rounds taken in turn)")
    # The floor of threads in one process: numpy's unpackbits of one stored strip alone, which
    # lets go of the GIL for rows this long, with no library call and no read.
    stored = np.frombuffer(books[0][0].strip(), np.uint8).reshape(HEIGHT, (WIDTH + 7) // 8)
    reads = (("to_array()", lambda p: p.to_array()), ("strip()", lambda p: p.strip()),
             ("to_arrays(16)", None), ("unpackbits", lambda p: np.unpackbits(stored, axis=1, count=WIDTH)))
    # 2 and 4 threads on one archive too, to show where threads stop paying.
    settings = [(n, threads, what) for n in (1, 2, 16) for threads in ((1, 2, 4, 8) if n == 1 else (1, 8))
                for what, _ in reads if n == 1 or what != "unpackbits"]
    rates = {k: 0.0 for k in settings}
    for _ in range(9):
        for n, threads, what in settings:
            read = dict(reads)[what]
            rate = pages_per_second(books[:n], threads, max(1000, 8000 // threads) if threads > 1 else 4000, read)
            rates[n, threads, what] = max(rates[n, threads, what], rate)
    for n, threads, what in settings:
        print("  %2d archives, %d thread%s, %-10s %10.0f   %.2fx one thread's" % (
            n, threads, "s" if threads > 1 else " ", what, rates[n, threads, what],
            rates[n, threads, what] / rates[n, 1, what]))
    for n in (2, 16):
        goals.check("%d archives / 1, to_array()" % n, rates[n, 1, "to_array()"] / rates[1, 1, "to_array()"], 0.9)
    for what, _ in reads[:3]:
        goals.check("8 threads / 1, %s" % what, rates[1, 8, what] / rates[1, 1, what], 2.0)
    print("  (cores: %d)" % os.cpu_count())
    for b in books:
        b.close()


def bench_write(folder: str, goals: Goals) -> None:
    """256 pages of 1000 x 512: kelvane.write against Pillow's multi-page TIFF save + zip -0."""
    rng = np.random.default_rng(3)
    arrays = [rng.random((HEIGHT, WIDTH)) < 1 / 16 for _ in range(PAGES)]
    images = [Image.fromarray(~a) for a in arrays]  # mode "1"
    out = os.path.join(folder, "w.zip")
    ours = timed(lambda k: kelvane.write(out, arrays), 5)
    ours_images = timed(lambda k: kelvane.write(out, images), 5)

    def pillow_then_zip(k: int) -> None:
        tif = os.path.join(folder, "p.tif")
        images[0].save(tif, save_all=True, append_images=images[1:])
        zipped = os.path.join(folder, "p.zip")
        if os.path.exists(zipped):
            os.remove(zipped)
        subprocess.run(["zip", "-0", "-q", zipped, "p.tif"], cwd=folder, check=True)

    theirs = timed(pillow_then_zip, 5)
    print("writing %d pages of %d x %d:" % (PAGES, WIDTH, HEIGHT))
    row("kelvane.write, bool arrays", ours, 1e-3, "ms")
    row("kelvane.write, Pillow images", ours_images, 1e-3, "ms")
    row("Pillow multi-page TIFF save + zip -0", theirs, 1e-3, "ms")
    goals.check("write: Pillow + zip / kelvane.write (arrays)", med(theirs) / med(ours), 5.0)


def main() -> int:
    work = tempfile.mkdtemp(prefix="pybench")
    try:
        make_corpus(work)
        rng = random.Random(2)
        goals = Goals()
        paths = []
        for orient in (1, 6):
            paths.append(encode(work, orient, "r%d.zip" % orient))
            bench_peers(paths[-1], orient, rng, goals)
        # 16 distinct archives of the same pages and orientation, so that only their number
        # differs between the settings.
        many = [paths[0]] + [encode(work, 1, "m%d.zip" % k) for k in range(15)]
        bench_many(many, goals)
        bench_write(work, goals)
        print("library: %s; Python %s, numpy %s, Pillow %s, tifffile %s" % (
            kelvane.library_path, sys.version.split()[0], np.__version__, Image.__version__ if hasattr(Image, "__version__") else "?",
            tifffile.__version__))
        print("goals %s" % ("met" if goals.ok else "NOT met"))
        return 0 if goals.ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
