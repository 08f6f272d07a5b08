"""The limits a page must meet, from both sides, through the real encode and decode: a page's
strip and name of 65,535 bytes at most (one stored DEFLATE block), and a width and a height
of 65,535 pixels at most (16-bit in the page index and the TIFF entries). A page at a limit
is stored whole: zipfile inflates it, the page index and the IFD hold its size, decode /Y
gives it back bit for bit. One past it is refused with " file too large." and no archive."""
import os
import struct
import unittest
import zipfile

import harness


def name_of(n):
    """A page file name of n bytes."""
    return "n" * (n - 4) + ".bmp"


class case:
    def __init__(self, what, w, h, orient, name_len, stored):
        self.what = what
        self.w, self.h, self.orient = w, h, orient
        self.name = name_of(name_len)
        self.stored = stored


# Strip bytes: rows of (w + 7) / 8 bytes, h rows, for orientations 1 to 4; rows of
# (h + 7) / 8 bytes, w rows, for 5 to 8. 1024 x 511 with orientation 1 and 511 x 1024 with
# orientation 5 both have 65,408, which a name of 127 bytes brings to 65,535. A height of
# 65,535 passes the other limits only on a page 0 pixels wide.
CASES = [
    case("strip and name 65,535 bytes, orientation 1", 1024, 511, 1, 127, True),
    case("strip and name 65,536 bytes, orientation 1", 1024, 511, 1, 128, False),
    case("strip and name 65,535 bytes, orientation 5", 511, 1024, 5, 127, True),
    case("strip and name 65,536 bytes, orientation 5", 511, 1024, 5, 128, False),
    case("width 65,535", 65535, 5, 1, 5, True),
    case("width 65,536", 65536, 1, 1, 5, False),
    case("height 65,535, orientation 1", 0, 65535, 1, 5, True),
    case("height 65,536, orientation 1", 0, 65536, 1, 5, False),
    case("height 65,535, orientation 5", 0, 65535, 5, 5, True),
    case("height 65,536, orientation 5", 0, 65536, 5, 5, False),
]


class page_limits(unittest.TestCase):
    def test_both_sides_of_each_limit(self):
        for i, c in enumerate(CASES):
            with self.subTest(c.what):
                d = harness.workdir("limits_%02d" % i)
                pic = harness.random_picture(c.w, c.h, i)
                harness.write(os.path.join(d, c.name), harness.make_bmp(pic))
                err, rc = harness.run_encode(["/r=%d" % c.orient, "/d=t.zip", c.name], d)
                self.assertEqual(rc, harness.encode_status(err))
                line = b"\r\n00:" + c.name.encode()
                if not c.stored:
                    self.assertEqual(err, line + b" file too large.")
                    self.assertEqual(harness.files_under(d), [c.name])
                    continue
                self.assertEqual(err, line + b"\r\nok")
                with open(os.path.join(d, "t.zip"), "rb") as f:
                    data = f.read()
                # The page index: width, height, 24-bit offset and name length, then
                # orientation, page count and the comment's length.
                w, h, packed, orient, count, comment_len = struct.unpack("<HHIBBH", data[-12:])
                self.assertEqual((w, h, packed >> 24, orient, count, comment_len),
                                 (c.w, c.h, len(c.name), c.orient, 1, 12))
                with zipfile.ZipFile(os.path.join(d, "t.zip")) as z:
                    tif = z.read("t.tif")  # zipfile checks the CRC
                tags = harness.tiff_ifds(tif)[0]
                tw, tl = (c.w, c.h) if c.orient <= 4 else (c.h, c.w)
                self.assertEqual((tags[256][2], tags[257][2]), (tw, tl))

                os.remove(os.path.join(d, c.name))
                out, _, _ = harness.run_decode(["t.zip", "/Y"], d)
                self.assertEqual(out, b"t.zip ok" + harness.CLOSING)
                with open(os.path.join(d, c.name), "rb") as f:
                    self.assertTrue(f.read() == harness.decoded_bmp(pic), "decoded page differs")


if __name__ == "__main__":
    harness.main()
