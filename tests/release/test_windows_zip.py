"""The Windows zip CPack makes of this build, unpacked into a fresh folder: its files, the
version resource of each program and of kelvane.dll, imports of nothing the zip lacks, and
under Wine its encode.exe (and decode.exe /Y), and the example built against its header and
import library."""
import os
import shutil
import unittest

import pefile

import release as r

TOP = "%s-%s-win32" % (r.PACKAGE, r.VERSION)
# DLLs every Windows has; anything else a program imports must come in the zip.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "comdlg32.dll"}
DESCRIPTIONS = {
    "encode.exe": "Packs 1-bit bitmap pages into a page archive",
    "decode.exe": "Shows the pages of a page archive and writes them as bitmaps",
    "kelvane.dll": "kelvane, the page library: reads page archives",
}
VFT_APP, VFT_DLL = 1, 2
# The fixed part of a version resource holds four 16-bit numbers: 1.0.0 is 1.0.0.0.
VERSION4 = tuple(int(n) for n in r.VERSION.split(".")) + (0,)


def split_version(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class windows_zip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = r.scratch(cls.addClassCleanup, "zip")
        r.run([r.CPACK, "--config", os.path.join(r.BUILD, "CPackConfig.cmake"), "-B", out, "-G", "ZIP"])
        cls.zip = os.path.join(out, TOP + ".zip")
        cls.fresh = r.scratch(cls.addClassCleanup, "w")
        r.run(["unzip", "-q", cls.zip, "-d", cls.fresh])
        cls.top = os.path.join(cls.fresh, TOP)
        cls.programs = ["encode.exe", "decode.exe"]

    def test_contents(self):
        self.assertEqual(r.files_below(self.fresh),
                         {TOP + "/" + f for f in r.installed_files(windows=True)})

    def test_version_resources_and_imports(self):
        bin_dir = os.path.join(self.top, "bin")
        shipped = {f.lower() for f in os.listdir(bin_dir) if f.lower().endswith(".dll")}
        for f in self.programs + ["kelvane.dll"]:
            with self.subTest(file=f):
                pe = pefile.PE(os.path.join(bin_dir, f))
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual(split_version(fixed.FileVersionMS, fixed.FileVersionLS), VERSION4)
                self.assertEqual(split_version(fixed.ProductVersionMS, fixed.ProductVersionLS), VERSION4)
                self.assertEqual(fixed.FileType, VFT_DLL if f.endswith(".dll") else VFT_APP)
                strings = {}
                for info in pe.FileInfo[0]:
                    if info.Key == b"StringFileInfo":
                        for table in info.StringTable:
                            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
                self.assertEqual(strings.get("FileVersion"), r.VERSION)
                self.assertEqual(strings.get("ProductVersion"), r.VERSION)
                self.assertEqual(strings.get("ProductName"), "Page archiver")
                self.assertEqual(strings.get("OriginalFilename"), f)
                self.assertEqual(strings.get("FileDescription"), DESCRIPTIONS[f])
                imports = {e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT}
                self.assertEqual(imports - SYSTEM_DLLS - shipped, set())
                if f == "decode.exe":
                    self.assertIn("kelvane.dll", imports)

    def encode_samples(self):
        """The sample pages packed by the zip's encode.exe: (their folder, the archive)."""
        work = r.scratch(self.addCleanup, "ww")
        src, out = os.path.join(work, "src"), os.path.join(work, "out")
        r.make_samples(src)
        os.makedirs(out)
        archive = os.path.join(out, "pages.zip")
        r.encode_samples(self, os.path.join(self.top, "bin", "encode.exe"), src, archive, 6,
                         r.EMULATOR)
        return src, archive

    def test_encode_and_the_example_run_from_the_zip_under_wine(self):
        src, archive = self.encode_samples()
        orient, count, _ = r.page_index(archive)
        self.assertEqual((orient, count), (6, len(r.SAMPLE_PAGES)))

        # The example, built against the zip's header and import library, with the zip's
        # kelvane.dll beside it and nothing else.
        example = os.path.join(os.path.dirname(src), "ex")
        os.makedirs(example)
        program = os.path.join(example, "list_pages.exe")
        r.run([r.CC, "-std=c99", "-Wall", "-Wextra", "-Werror", r.EXAMPLE,
               "-I" + os.path.join(self.top, "include"), "-L" + os.path.join(self.top, "lib"),
               "-lkelvane", "-o", program])
        shutil.copy(os.path.join(self.top, "bin", "kelvane.dll"), example)
        r.check_listings(self, program, archive, src, r.EMULATOR)

    def test_decode_from_the_zip_gives_the_pages_back_under_wine(self):
        src, archive = self.encode_samples()
        r.check_round_trip(self, os.path.join(self.top, "bin", "decode.exe"), archive, src,
                           r.EMULATOR)


if __name__ == "__main__":
    unittest.main(verbosity=2)
