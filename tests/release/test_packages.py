"""The Linux packages CPack makes of this build: the .deb's fields and files, its encode (and
decode) run from a throw-away root it was unpacked into; the tarball holds the same files,
and its kelvane serves the example through pkg-config wherever it is unpacked."""
import os
import tarfile
import unittest

import release as r


class linux_packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = r.scratch(cls.addClassCleanup, "pkg")
        r.run([r.CPACK, "--config", os.path.join(r.BUILD, "CPackConfig.cmake"), "-B", cls.out,
               "-G", "DEB;TGZ"])
        arch = r.run(["dpkg", "--print-architecture"]).strip()
        cls.deb = os.path.join(cls.out, "%s_%s_%s.deb" % (r.PACKAGE, r.VERSION, arch))
        cls.tgz = os.path.join(cls.out, "%s-%s-Linux.tar.gz" % (r.PACKAGE, r.VERSION))

    def test_deb_fields(self):
        fields = {}
        for line in r.run(["dpkg-deb", "-f", self.deb]).splitlines():
            if ": " in line and not line.startswith(" "):
                key, value = line.split(": ", 1)
                fields[key] = value
        self.assertEqual(fields["Package"], r.PACKAGE)
        self.assertEqual(fields["Version"], r.VERSION)
        self.assertEqual(fields["Architecture"], r.run(["dpkg", "--print-architecture"]).strip())
        self.assertIn("libc6", fields["Depends"])
        self.assertIn("libqt6widgets6", fields["Depends"])  # decode's window, found by dpkg-shlibdeps
        # the library is registered with the loader: a shlibs entry and ldconfig on install
        control = r.scratch(self.addCleanup, "ctl")
        r.run(["dpkg-deb", "-e", self.deb, control])
        with open(os.path.join(control, "shlibs")) as f:
            self.assertEqual(f.read().split()[:2], ["libkelvane", "1"])

    def test_deb_and_tarball_hold_the_same_files(self):
        deb_files = set()
        for line in r.run(["dpkg-deb", "-c", self.deb]).splitlines():
            if not line.startswith("d"):
                path = line.split()[5]
                self.assertTrue(path.startswith("./usr/"), path)
                deb_files.add(path[len("./usr/"):])
        self.assertEqual(deb_files, r.installed_files(windows=False))

        top = "%s-%s-Linux/" % (r.PACKAGE, r.VERSION)
        with tarfile.open(self.tgz) as t:
            names = {m.name for m in t.getmembers() if not m.isdir()}
        self.assertTrue(all(n.startswith(top) for n in names), names)
        self.assertEqual({n[len(top):] for n in names}, deb_files)

    def unpack_and_encode(self):
        """The .deb unpacked into a new root, and an archive of the sample pages made by its
        encode: (root, folder of the sample pages, archive)."""
        work = r.scratch(self.addCleanup, "deb")
        root, src, out = (os.path.join(work, d) for d in ("root", "src", "out"))
        r.run(["dpkg-deb", "-x", self.deb, root])
        r.make_samples(src)
        os.makedirs(out)
        archive = os.path.join(out, "pages.zip")
        r.encode_samples(self, os.path.join(root, "usr", "bin", "encode"), src, archive, 6)
        return root, src, archive

    def test_encode_of_the_deb_from_a_throw_away_root(self):
        _, _, archive = self.unpack_and_encode()
        orient, count, pages = r.page_index(archive)
        self.assertEqual((orient, count), (6, len(r.SAMPLE_PAGES)))
        self.assertEqual([p[4] for p in pages], r.SAMPLE_PAGES)

    def test_decode_of_the_deb_gives_the_pages_back(self):
        root, src, archive = self.unpack_and_encode()
        r.check_round_trip(self, os.path.join(root, "usr", "bin", "decode"), archive, src)

    def test_tarball_serves_the_example_where_it_is_unpacked(self):
        work = r.scratch(self.addCleanup, "tgz")
        with tarfile.open(self.tgz) as t:
            t.extractall(work)
        top = os.path.join(work, "%s-%s-Linux" % (r.PACKAGE, r.VERSION))
        src = os.path.join(work, "src")
        r.make_samples(src)
        archive = os.path.join(work, "pages.zip")
        r.encode_samples(self, os.path.join(top, "bin", "encode"), src, archive, 1)
        pc_env = {"PKG_CONFIG_PATH": None, "PKG_CONFIG_LIBDIR": os.path.join(top, "lib", "pkgconfig")}
        flags = r.run(["pkg-config", "--cflags", "--libs", "kelvane"], env=pc_env).split()
        program = os.path.join(work, "list_pages")
        r.run([r.CC, r.EXAMPLE, "-o", program] + flags)
        r.check_listings(self, program, archive, src, env={"LD_LIBRARY_PATH": os.path.join(top, "lib")})


if __name__ == "__main__":
    unittest.main(verbosity=2)
