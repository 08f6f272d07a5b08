"""The archive's TIFF entry as libtiff (tiffinfo, tiffdump, tiff2rgba) and Pillow read it:
every page, its name, its orientation, and its pixels turned upright equal the source
bitmap's picture, black where the source is black, for all eight orientations."""
import os
import re
import subprocess
import unittest
import zipfile

from PIL import Image

import harness

GLYPH = [
    "##.....#....#",
    "#.#...###...#",
    "#..#...#.....",
    "#...#........",
    "#....#.....##",
    "#.....#....#.",
    "#############",
]


# (page name, picture, options of make_bmp): odd sizes, both palettes, both row orders,
# a white entry FF FF FF FF, padding bits 0 and 1.
PAGES = [
    ("glyph.bmp", harness.picture_from_art(GLYPH), {}),
    ("glyph_td_black1.bmp", harness.picture_from_art(GLYPH), {"top_down": True, "white_is_one": False}),
    ("r33x5.bmp", harness.random_picture(33, 5, 1), {"white_reserved": 0xFF, "padding_ones": True}),
    ("r9x12.bmp", harness.random_picture(9, 12, 2), {"white_is_one": False, "padding_ones": True}),
    ("one.bmp", harness.picture_from_art(["#"]), {}),
    ("r40x17_td.bmp", harness.random_picture(40, 17, 3), {"top_down": True}),
]

# libtiff's words for each Orientation value, after TIFF 6.0.
ORIENT_TEXT = {
    1: "row 0 top, col 0 lhs",
    2: "row 0 top, col 0 rhs",
    3: "row 0 bottom, col 0 rhs",
    4: "row 0 bottom, col 0 lhs",
    5: "row 0 lhs, col 0 top",
    6: "row 0 rhs, col 0 top",
    7: "row 0 rhs, col 0 bottom",
    8: "row 0 lhs, col 0 bottom",
}


def upright(stored, code, w, h):
    """The picture (w x h, rows top first) that a stored image shows under an Orientation
    code, by TIFF 6.0: codes 5 to 8 store a picture column as a row."""
    def pixel(x, y):
        return {
            1: lambda: stored[y][x],
            2: lambda: stored[y][w - 1 - x],
            3: lambda: stored[h - 1 - y][w - 1 - x],
            4: lambda: stored[h - 1 - y][x],
            5: lambda: stored[x][y],
            6: lambda: stored[w - 1 - x][y],
            7: lambda: stored[w - 1 - x][h - 1 - y],
            8: lambda: stored[x][h - 1 - y],
        }[code]()
    return [[pixel(x, y) for x in range(w)] for y in range(h)]


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError("%s failed: %s" % (cmd, p.stderr.decode(errors="replace")))
    return p.stdout.decode("latin-1")


def directories(tiffinfo_text):
    """tiffinfo's text split into one piece a directory."""
    return re.split(r"^=== TIFF directory \d+ ===$", tiffinfo_text, flags=re.M)[1:]


class tiff_oracle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tif = {}
        for code in range(1, 9):
            d = harness.workdir("tiff_oracle_%d" % code)
            for name, pic, opt in PAGES:
                harness.write(os.path.join(d, name), harness.make_bmp(pic, **opt))
            err, rc = harness.run_encode(["/r=%d" % code, "/d=pages.zip"] + [n for n, _, _ in PAGES], d)
            lines = "".join("\r\n%02x:%s" % (i, n) for i, (n, _, _) in enumerate(PAGES))
            assert err == (lines + "\r\nok").encode(), err
            with zipfile.ZipFile(os.path.join(d, "pages.zip")) as z:
                assert z.namelist() == ["pages.tif"], z.namelist()
                data = z.read("pages.tif")  # zipfile checks the CRC
            path = os.path.join(d, "pages.tif")
            harness.write(path, data)
            cls.tif[code] = path

    def test_libtiff_lists_every_page(self):
        for code, path in self.tif.items():
            dirs = directories(run(["tiffinfo", path]))
            self.assertEqual(len(dirs), len(PAGES), "orient %d" % code)
            for text, (name, (w, h, _), _) in zip(dirs, PAGES):
                tw, tl = (w, h) if code <= 4 else (h, w)
                self.assertIn("Image Width: %d Image Length: %d" % (tw, tl), text)
                self.assertIn("Bits/Sample: 1", text)
                self.assertIn("Compression Scheme: None", text)
                self.assertIn("Orientation: %s" % ORIENT_TEXT[code], text)
                self.assertIn("PageName: %s\n" % name, text)
                self.assertNotIn("Photometric", text)  # the format has no such entry

            dump = run(["tiffdump", path])
            offsets = [int(m) for m in re.findall(r"^Directory \d+: offset (\d+)", dump, flags=re.M)]
            self.assertEqual(offsets, [8 + 102 * i for i in range(len(PAGES))])
            names = re.findall(r"^PageName \(285\) ASCII \(2\) (\d+)<(.*)>$", dump, flags=re.M)
            self.assertEqual(names, [(str(len(n)), n) for n, _, _ in PAGES])
            orients = re.findall(r"^Orientation \(274\) SHORT \(3\) 1<(\d+)>$", dump, flags=re.M)
            self.assertEqual(orients, [str(code)] * len(PAGES))

    def test_libtiff_strips_turned_upright_equal_the_pictures(self):
        # tiffinfo -d prints each strip as libtiff reads it; a set bit stands for black.
        for code, path in self.tif.items():
            dirs = directories(run(["tiffinfo", "-d", path]))
            for text, (name, (w, h, rows), _) in zip(dirs, PAGES):
                tw, tl = (w, h) if code <= 4 else (h, w)
                strip = bytes(int(b, 16) for b in text.split("Strip 0:", 1)[1].split())
                rb = (tw + 7) // 8
                self.assertEqual(len(strip), rb * tl, name)
                stored = [[(strip[k * rb + n // 8] >> (7 - n % 8)) & 1 for n in range(tw)] for k in range(tl)]
                self.assertEqual(upright(stored, code, w, h), rows, "%s, orient %d" % (name, code))

    def test_pillow_frames_equal_the_pictures(self):
        # Without a PhotometricInterpretation entry Pillow takes WhiteIsZero (0), so a set
        # bit is black (0 in mode "1"). This Pillow turns a TIFF frame upright by its
        # Orientation while loading it, yet still reports the tag: ImageOps.exif_transpose
        # would then turn it a second time, so it is not used here.
        for code, path in self.tif.items():
            with Image.open(path) as im:
                self.assertEqual(im.n_frames, len(PAGES))
                for i, (name, (w, h, rows), _) in enumerate(PAGES):
                    im.seek(i)
                    self.assertEqual(im.tag_v2[285], name)
                    self.assertEqual(im.tag_v2[274], code)
                    self.assertNotIn(262, im.tag_v2)
                    im.load()
                    self.assertEqual(im.mode, "1")
                    self.assertEqual(im.size, (w, h), "%s, orient %d" % (name, code))
                    got = [[1 if im.getpixel((x, y)) == 0 else 0 for x in range(w)] for y in range(h)]
                    self.assertEqual(got, rows, "%s, orient %d" % (name, code))

    def test_libtiff_rgba_reader_shows_set_bits_white(self):
        # A fact for anyone who views these pages with a libtiff-based program: lacking the
        # PhotometricInterpretation entry, libtiff's RGBA reader takes MinIsBlack and shows
        # the pages as negatives; the format's set bit is black, as Pillow shows it.
        path = self.tif[1]
        out = path + ".rgba.tif"
        run(["tiff2rgba", path, out])
        with Image.open(out) as im:
            for i, (name, (w, h, rows), _) in enumerate(PAGES):
                im.seek(i)
                rgb = im.convert("RGB")
                self.assertEqual(rgb.size, (w, h))
                got = [[1 if rgb.getpixel((x, y)) == (255, 255, 255) else 0 for x in range(w)] for y in range(h)]
                self.assertEqual(got, rows, name)


# Palette entry 1 (blue, green, red, reserved) decides the polarity of a bitmap's bits: only
# white, all three colour bytes 0xFF, has them inverted into the strip, whose set bit is
# black; an entry one byte off white is a colour of its own, and its bits are stored as they
# are. Each page has the same bits, set where GLYPH is black, behind a different entry 1.
PALETTE_PAGES = [
    ("white.bmp", b"\xff\xff\xff\x00", True),
    ("white_reserved_1.bmp", b"\xff\xff\xff\x01", True),
    ("blue_fe.bmp", b"\xfe\xff\xff\x00", False),
    ("green_fe.bmp", b"\xff\xfe\xff\x00", False),
    ("red_fe.bmp", b"\xff\xff\xfe\x00", False),
]


class palette_oracle(unittest.TestCase):
    def test_only_a_white_entry_one_inverts_the_bits(self):
        d = harness.workdir("tiff_oracle_palette")
        pic = harness.picture_from_art(GLYPH)
        w, h, rows = pic
        for name, entry1, _ in PALETTE_PAGES:
            # make_bmp with entry 1 black sets the bits where the picture is black; then
            # entry 0 becomes black and entry 1 the colour under test.
            bmp = bytearray(harness.make_bmp(pic, white_is_one=False))
            bmp[54:62] = b"\x00\x00\x00\x00" + entry1
            harness.write(os.path.join(d, name), bytes(bmp))
        err, _ = harness.run_encode(["/r=1", "/d=pal.zip"] + [n for n, _, _ in PALETTE_PAGES], d)
        self.assertTrue(err.endswith(b"\r\nok"), err)
        with zipfile.ZipFile(os.path.join(d, "pal.zip")) as z:
            harness.write(os.path.join(d, "pal.tif"), z.read("pal.tif"))
        with Image.open(os.path.join(d, "pal.tif")) as im:
            for i, (name, _, inverted) in enumerate(PALETTE_PAGES):
                im.seek(i)
                im.load()
                black = [[1 if im.getpixel((x, y)) == 0 else 0 for x in range(w)] for y in range(h)]
                want = [[1 - b for b in r] for r in rows] if inverted else rows
                self.assertEqual(black, want, name)


if __name__ == "__main__":
    harness.main()
