"""A disk that fills in the middle of a write, through the system's own write call: the run's
file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes write() come up short and then
fail, as on a full disk, so the programs' real write loops are under test, not a stand-in.
encode says " write err", keeps the archive that was there and leaves no temporary file;
decode /Y says " write err" with the page's name and leaves no part-written bitmap."""
import os
import resource
import signal
import unittest
import zipfile

import harness


def size_limit(n):
    """What runs in the child before the program: files may grow to n bytes, no further."""
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (n, hard))
    return limit


def read(path):
    with open(path, "rb") as f:
        return f.read()


def page_lines(names):
    return b"".join(b"\r\n%02x:" % i + n.encode() for i, n in enumerate(names))


# The archive that is there before, and the pages of the run that is to replace it.
OLD_PAGES = [("old.bmp", harness.random_picture(40, 30, 1))]
NEW_PAGES = [("p1.bmp", harness.random_picture(200, 150, 2)),
             ("p2.bmp", harness.random_picture(97, 61, 3)),
             ("p3.bmp", harness.random_picture(150, 200, 4))]


class encode_limit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The new archive made without a limit: its size and its TIFF entry.
        d = harness.workdir("fsize_enc_ref")
        cls.setup_pages(d)
        err, _ = harness.run_encode(["/r=1", "/d=new.zip"] + [n for n, _ in NEW_PAGES], d)
        assert err == page_lines([n for n, _ in NEW_PAGES]) + b"\r\nok", err
        cls.size = os.path.getsize(os.path.join(d, "new.zip"))
        with zipfile.ZipFile(os.path.join(d, "new.zip")) as z:
            cls.tif = z.read("new.tif")

    @staticmethod
    def setup_pages(d):
        for name, pic in OLD_PAGES + NEW_PAGES:
            harness.write(os.path.join(d, name), harness.make_bmp(pic))

    def test_a_write_cut_short_keeps_the_old_archive(self):
        # The cut falls in the first writes (local header, entry name, deflated header
        # region), in the page blocks, or in the page index: the last write at the end of the
        # file, where a loop that took a short write for a whole one would end with "ok".
        for limit in (40, self.size // 2, self.size - 1):
            with self.subTest(limit=limit):
                d = harness.workdir("fsize_enc_%d" % limit)
                self.setup_pages(d)
                err, _ = harness.run_encode(["/d=new.zip", "old.bmp"], d)
                self.assertEqual(err, page_lines(["old.bmp"]) + b"\r\nok")
                old = read(os.path.join(d, "new.zip"))
                before = harness.files_under(d)

                err, rc = harness.run_encode(["/r=1", "/d=new.zip"] + [n for n, _ in NEW_PAGES], d,
                                             size_limit(limit))
                self.assertEqual(err, page_lines([n for n, _ in NEW_PAGES]) + b" write err ")
                self.assertEqual(rc, harness.status(harness.FAILED))
                self.assertEqual(read(os.path.join(d, "new.zip")), old)
                self.assertEqual(harness.files_under(d), before)  # no temporary file left

    def test_an_archive_of_exactly_the_limit_is_written(self):
        d = harness.workdir("fsize_enc_exact")
        self.setup_pages(d)
        err, _ = harness.run_encode(["/r=1", "/d=new.zip"] + [n for n, _ in NEW_PAGES], d, size_limit(self.size))
        self.assertEqual(err, page_lines([n for n, _ in NEW_PAGES]) + b"\r\nok")
        with zipfile.ZipFile(os.path.join(d, "new.zip")) as z:
            self.assertEqual(z.read("new.tif"), self.tif)


# decode writes each page's bitmap in one piece: the small ones fit below the limit, the big
# one does not; the page after it is not tried.
SMALL = harness.picture_from_art(["##.", "..#"])
BIG = harness.random_picture(200, 150, 5)  # 62 + 28 x 150 = 4,262 bytes
PAGES = [("a.bmp", SMALL), ("big.bmp", BIG), ("c.bmp", SMALL)]
BIG_FILE = len(harness.decoded_bmp(BIG))


class decode_limit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = harness.workdir("fsize_dec_src")
        for name, pic in PAGES:
            harness.write(os.path.join(d, name), harness.make_bmp(pic))
        err, _ = harness.run_encode(["/r=6", "/d=pages.zip"] + [n for n, _ in PAGES], d)
        assert err.endswith(b"\r\nok"), err
        cls.archive = read(os.path.join(d, "pages.zip"))

    def run_batch(self, d, limit):
        harness.write(os.path.join(d, "pages.zip"), self.archive)
        out, _, rc = harness.run_decode(["pages.zip", "/Y"], d, preexec=size_limit(limit))
        ok = out.endswith(b" ok" + harness.CLOSING)
        self.assertEqual(rc, harness.status(harness.DONE if ok else harness.FAILED))
        return out

    def test_a_page_cut_short_leaves_no_bitmap(self):
        for limit in (100, BIG_FILE // 2, BIG_FILE - 1):
            with self.subTest(limit=limit):
                d = harness.workdir("fsize_dec_%d" % limit)
                out = self.run_batch(d, limit)
                self.assertEqual(out, b" write errbig.bmp" + harness.CLOSING)
                self.assertEqual(harness.files_under(d), ["a.bmp", "pages.zip"])
                self.assertEqual(read(os.path.join(d, "a.bmp")), harness.decoded_bmp(SMALL))

    def test_a_page_cut_short_keeps_the_bitmap_that_was_there(self):
        d = harness.workdir("fsize_dec_old")
        old = harness.decoded_bmp(SMALL)
        harness.write(os.path.join(d, "big.bmp"), old)
        out = self.run_batch(d, BIG_FILE - 1)
        self.assertEqual(out, b" write errbig.bmp" + harness.CLOSING)
        self.assertEqual(harness.files_under(d), ["a.bmp", "big.bmp", "pages.zip"])
        self.assertEqual(read(os.path.join(d, "big.bmp")), old)

    def test_pages_of_exactly_the_limit_are_written(self):
        d = harness.workdir("fsize_dec_exact")
        out = self.run_batch(d, BIG_FILE)
        self.assertEqual(out, b"pages.zip ok" + harness.CLOSING)
        for name, pic in PAGES:
            self.assertEqual(read(os.path.join(d, name)), harness.decoded_bmp(pic), name)


if __name__ == "__main__":
    harness.main()
