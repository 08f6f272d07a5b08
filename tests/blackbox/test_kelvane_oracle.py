"""The page library against tools nobody here wrote: what libkelvane.so answers for every page
of an archive of the real encode equals what Python's zipfile and zlib find in the TIFF entry.
Native build only (the DLL is tested under Wine by the kelvane gtest program)."""
import ctypes
import os
import random
import unittest
import zipfile

import harness

LIB = os.path.join(harness.BIN, "libkelvane.so")


def load_library():
    """The library, or None when it cannot be loaded into this Python (a sanitizer build)."""
    if harness.UNDER_WINE:
        return None
    if not os.path.exists(LIB):
        raise AssertionError("no " + LIB)
    try:
        lib = ctypes.CDLL(LIB)
    except OSError as e:
        if "asan" in str(e) or "ubsan" in str(e):
            return None
        raise
    u16, u32 = ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_uint32)
    lib.init_tif_fail.argtypes = [ctypes.c_char_p, u32]
    lib.tif_get_page_fail.argtypes = [ctypes.c_uint32, u16, u16, u16, u32, u32, u32,
                                      ctypes.c_void_p, ctypes.c_char_p]
    lib.fini_tif.restype = None
    return lib


@unittest.skipIf(harness.UNDER_WINE, "the shared object is native")
class kelvane_oracle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load_library()
        if cls.lib is None:
            raise unittest.SkipTest("libkelvane.so cannot be loaded without the sanitizer runtime")

    def check(self, name, counts_orients):
        rng = random.Random(name)
        for n, orient in counts_orients:
            with self.subTest(pages=n, orient=orient):
                d = harness.workdir("kelvane_%s_%d_%d" % (name, n, orient))
                names = []
                for i in range(n):
                    w, h = rng.randint(0, 40), rng.randint(0, 30)
                    pic = (w, h, [[rng.randint(0, 1) for _ in range(w)] for _ in range(h)])
                    page = os.path.join("pages", "sub %d" % (i % 3), "p%03d.bmp" % i)
                    os.makedirs(os.path.join(d, os.path.dirname(page)), exist_ok=True)
                    harness.write(os.path.join(d, page), harness.make_bmp(pic))
                    names.append(page)
                # An echo file takes the long lists (it needs two names at least).
                if n > 200:
                    harness.write(os.path.join(d, "list.txt"), "".join('"%s"\r\n' % p for p in names).encode())
                    names = ["/s=list.txt"]
                err, rc = harness.run_encode(["/r=%d" % orient, "/d=k.zip"] + names, d)
                self.assertTrue(err.endswith(b"\r\nok"), err[-200:])
                self.compare(os.path.join(d, "k.zip"), n, orient)

    def compare(self, path, n, orient):
        with open(path, "rb") as f:
            file = f.read()
        with zipfile.ZipFile(path) as z:
            (info,) = z.infolist()
            tif = z.read(info)
        ifds = harness.tiff_ifds(tif)
        self.assertEqual(len(ifds), n)

        lib = self.lib
        count = ctypes.c_uint32(0)
        self.assertEqual(lib.init_tif_fail(os.fsencode(path), ctypes.byref(count)), 0)
        try:
            self.assertEqual(count.value, n)
            for i, tags in enumerate(ifds):
                w, h, rot = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
                offset, byte_cnt, name_len = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
                places = [ctypes.byref(v) for v in (w, h, rot, offset, byte_cnt, name_len)]
                self.assertEqual(lib.tif_get_page_fail(i, *places, None, None), 0)
                data = ctypes.create_string_buffer(byte_cnt.value + 1)
                name = ctypes.create_string_buffer(name_len.value + 1)
                self.assertEqual(lib.tif_get_page_fail(i, *places, data, name), 0)

                across, rows = (w.value, h.value) if orient <= 4 else (h.value, w.value)
                self.assertEqual((tags[0x100][2], tags[0x101][2]), (across, rows))
                self.assertEqual(tags[0x112][2], rot.value)
                self.assertEqual(rot.value, orient)
                strip_at, strip_len = tags[0x111][2], tags[0x117][2]
                self.assertEqual(strip_len, byte_cnt.value)
                self.assertEqual(data.raw[:strip_len], tif[strip_at:strip_at + strip_len])
                name_at = tags[0x11D][2]
                self.assertEqual(tags[0x11D][1], name_len.value)
                self.assertEqual(name.raw[:name_len.value], tif[name_at:name_at + name_len.value])
                # The offset is where the archive file holds the same strip and name.
                at = offset.value
                self.assertEqual(file[at:at + strip_len + name_len.value], tif[strip_at:name_at + name_len.value])
        finally:
            lib.fini_tif()

    def test_one_to_256_pages_in_every_orientation(self):
        self.check("all", [(1, 5), (2, 1), (3, 2), (4, 3), (5, 4), (6, 6), (7, 7), (8, 8), (255, 6), (256, 1)])


if __name__ == "__main__":
    harness.main()
