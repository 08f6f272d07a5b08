"""Archives of the real encode read by tools nobody here wrote: Python's zipfile and zlib,
Info-ZIP unzip, libtiff's tiffinfo and Pillow; the page index read back on its own."""
import os
import random
import struct
import subprocess
import unittest
import zipfile
import zlib

from PIL import Image

import harness

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def random_pic(w, h, rng):
    return w, h, [[rng.randint(0, 1) for _ in range(w)] for _ in range(h)]


def strip_bytes(w, h, orient):
    """A strip's size from the picture's size, as a reader of the page index computes it."""
    if orient <= 4:
        return (w + 7) // 8 * h
    return (h + 7) // 8 * w


def tiff_pages(tif):
    """(width, length, strip offset, strip bytes, name) of every IFD."""
    return [(t[0x100][2], t[0x101][2], t[0x111][2], t[0x117][2], harness.tiff_page_name(tif, t))
            for t in harness.tiff_ifds(tif)]


class archive_oracle(unittest.TestCase):
    def encode(self, d, pages, args, rng, echo=False):
        """Writes the pages (name, picture) into d and runs encode; returns the archive bytes."""
        for name, pic in pages:
            harness.write(os.path.join(d, name), harness.make_bmp(pic, top_down=rng.random() < 0.3))
        names = [name for name, _ in pages]
        if echo:
            harness.write(os.path.join(d, "list.txt"), "\r\n".join(names).encode())
            names = ["/s=list.txt"]
        err, rc = harness.run_encode(args + names, d)
        self.assertEqual(rc, 0)
        self.assertTrue(err.endswith(b"\r\nok"), err[-200:])
        dst = next((a[3:] for a in args if a.startswith("/d=")), "multi.zip")
        with open(os.path.join(d, dst), "rb") as f:
            return f.read(), os.path.join(d, dst)

    def check_archive(self, path, data, pages, orient):
        n = len(pages)
        entry = os.path.basename(path)[:-3] + "tif"

        # zipfile: one entry, a good CRC, the sizes of the header
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], [entry])
            info = infos[0]
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
            tif = z.read(entry)
        self.assertEqual(len(tif), info.file_size)
        self.assertEqual(zlib.crc32(tif), info.CRC)

        # unzip: the whole archive tests good
        p = subprocess.run(["unzip", "-t", path], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn(b"No errors detected", p.stdout)

        # zlib: the raw entry data is one complete DEFLATE stream giving the image
        sig, _, _, method, _, _, crc, comp, size, e, x = struct.unpack_from("<IHHHHHIIIHH", data, 0)
        self.assertEqual((sig, method, x, e), (0x04034B50, 8, 0, len(entry)))
        inflater = zlib.decompressobj(-15)
        self.assertEqual(inflater.decompress(data[30 + e:30 + e + comp]), tif)
        self.assertTrue(inflater.eof)
        self.assertEqual(inflater.unused_data, b"")

        # the page index, from the end of the file back, against the IFDs of the image
        (comment_len,) = struct.unpack_from("<H", data, len(data) - 2)
        self.assertEqual(comment_len, 8 * n + 4)
        end = len(data) - comment_len - 22
        self.assertEqual(struct.unpack_from("<I", data, end)[0], 0x06054B50)
        self.assertEqual(struct.unpack_from("<H", data, end + 20)[0], comment_len)
        index = data[end + 22:]
        self.assertEqual(index[8 * n], orient)
        self.assertEqual(index[8 * n + 1], n & 0xFF)
        ifds = tiff_pages(tif)
        self.assertEqual(len(ifds), n)
        for i, (name, (w, h, _)) in enumerate(pages):
            iw, ih, packed = struct.unpack_from("<HHI", index, 8 * i)
            offset, name_len = packed & 0xFFFFFF, packed >> 24
            self.assertEqual((iw, ih, name_len), (w, h, len(name)))
            sb = strip_bytes(w, h, orient)
            tw, tl, t_off, t_bytes, t_name = ifds[i]
            self.assertEqual((tw, tl) if orient <= 4 else (tl, tw), (w, h))
            self.assertEqual(t_bytes, sb)
            self.assertEqual(t_name, name.encode())
            self.assertEqual(data[offset:offset + sb], tif[t_off:t_off + sb], "page %d" % i)
            self.assertEqual(data[offset + sb:offset + sb + len(name)], name.encode())
            length, nlength = struct.unpack_from("<HH", data, offset - 4)
            self.assertEqual((length, nlength), (sb + len(name), 0xFFFF ^ (sb + len(name))))

        # libtiff reads every directory and its data
        with open(path[:-4] + "_x.tif", "wb") as f:
            f.write(tif)
        p = subprocess.run(["tiffinfo", "-D", path[:-4] + "_x.tif"], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(b"Error", p.stderr)
        self.assertEqual(p.stdout.count(b"TIFF Directory at offset"), n)

        # Pillow: every page with its name and its picture. This Pillow applies the Orientation
        # tag when it loads a page, so the loaded page is the picture upright. It takes a name
        # of 4 bytes or less from the value field, where this format keeps the name's offset.
        with Image.open(path[:-4] + "_x.tif") as im:
            self.assertEqual(im.n_frames, n)
            for i, (name, (w, h, rows)) in enumerate(pages):
                im.seek(i)
                if len(name) > 4:
                    self.assertEqual(im.tag_v2.get(285), name)
                self.assertEqual(im.tag_v2.get(274), orient)
                im.load()
                want = Image.new("1", (w, h))
                want.putdata([0 if rows[y][x] else 255 for y in range(h) for x in range(w)])
                self.assertEqual(im.size, (w, h), "page %d" % i)
                self.assertEqual(im.convert("1").tobytes(), want.tobytes(), "page %d, orientation %d" % (i, orient))

    def test_one_and_two_pages_in_every_orientation(self):
        rng = random.Random(1)
        sizes = [(1, 1), (9, 3), (13, 17), (1, 40), (33, 2), (65, 7), (250, 31), (100, 30)]
        for orient in range(1, 9):
            d = harness.workdir("oracle_o%d" % orient)
            one = [("a.bmp", random_pic(*sizes[orient - 1], rng))]
            data, path = self.encode(d, one, ["/r=%d" % orient, "/d=one.zip"], rng)
            self.check_archive(path, data, one, orient)
            two = [("page one.bmp", random_pic(*sizes[orient % len(sizes)], rng)),
                   ("b", random_pic(*sizes[(orient + 3) % len(sizes)], rng))]
            data, path = self.encode(d, two, ["/r=%d" % orient, "/d=two.zip"], rng)
            self.check_archive(path, data, two, orient)

    def test_a_large_page(self):
        rng = random.Random(2)
        d = harness.workdir("oracle_large")
        pages = [("big.bmp", random_pic(1024, 511, rng)), ("tall.bmp", random_pic(37, 1700, rng))]
        data, path = self.encode(d, pages, ["/r=1", "/d=big.zip"], rng)
        self.check_archive(path, data, pages, 1)

    def test_255_pages_on_the_command_line(self):
        rng = random.Random(3)
        d = harness.workdir("oracle_255")
        pages = [("%d.bmp" % i, random_pic(rng.randint(1, 70), rng.randint(1, 20), rng)) for i in range(255)]
        data, path = self.encode(d, pages, [], rng)  # 255 names fill the command line: multi.zip
        self.check_archive(path, data, pages, 5)

    def test_256_pages_from_an_echo_file(self):
        rng = random.Random(4)
        d = harness.workdir("oracle_256")
        pages = [("p%03d.bmp" % i, random_pic(rng.randint(1, 70), rng.randint(1, 20), rng)) for i in range(256)]
        data, path = self.encode(d, pages, ["/r=3", "/d=all.zip"], rng, echo=True)
        self.check_archive(path, data, pages, 3)

    def test_native_and_windows_archives_are_identical(self):
        native = os.environ.get("PA_NATIVE_ENCODE", os.path.join(ROOT, "build", "native", "bin", "encode"))
        windows = os.environ.get("PA_WIN32_ENCODE", os.path.join(ROOT, "build", "win32", "bin", "encode.exe"))
        if not (harness.EMULATOR and os.path.exists(native) and os.path.exists(windows)):
            self.skipTest("needs both builds and Wine")
        rng = random.Random(5)
        pages = [("p%d.bmp" % i, random_pic(rng.randint(1, 300), rng.randint(1, 90), rng)) for i in range(20)]
        runs = ((native, [], harness.workdir("oracle_same_native")),
                (windows, [harness.EMULATOR], harness.workdir("oracle_same_windows")))
        for _, _, d in runs:
            for name, pic in pages:
                harness.write(os.path.join(d, name), harness.make_bmp(pic))
            harness.write(os.path.join(d, "list.txt"), " ".join(n for n, _ in pages).encode())
        for orient in range(1, 9):
            archives = []
            for program, emulator, d in runs:
                p = subprocess.run(emulator + [program, "/r=%d" % orient, "/d=same.zip", "/s=list.txt"],
                                   cwd=d, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertTrue(p.stderr.endswith(b"\r\nok"), p.stderr[-200:])
                with open(os.path.join(d, "same.zip"), "rb") as f:
                    archives.append(bytearray(f.read()))
            a, b = archives
            self.assertEqual(len(a), len(b))
            # the MS-DOS time and date: bytes 10..13 of the local header, 12..15 of the central one
            e, comp = struct.unpack_from("<H", a, 26)[0], struct.unpack_from("<I", a, 18)[0]
            central = 30 + e + comp
            for z in (a, b):
                z[10:14] = bytes(4)
                z[central + 12:central + 16] = bytes(4)
            self.assertTrue(a == b, "orientation %d" % orient)


if __name__ == "__main__":
    harness.main()
