"""The Linux packages of this source: the Debian packages of scripts/debian-packages.py
(their fields, their files, lintian --pedantic on each, all installed by dpkg into a
throw-away root, the manual pages rendered from there, the installed programs, library,
Python package, launcher and docs at work, and a server's install without the window), and
the tarball CPack makes of this build, one tree with everything."""
import os
import re
import socket
import subprocess
import tarfile
import unittest

from PIL import Image

import release as r

ARCH = r.run(["dpkg", "--print-architecture"]).strip()
MULTIARCH = r.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
LIB = "usr/lib/" + MULTIARCH
DEBS = ("page-archiver", "page-archiver-window", "libkelvane1", "libkelvane-dev", "python3-kelvane")
DIST = "usr/lib/python3/dist-packages/"
DOC = "usr/share/doc/page-archiver/"


def debian_files(package):
    """What the package must hold besides its own files: the copyright file, the changelog
    and the lintian overrides of its own, if it has any."""
    files = {"usr/share/doc/%s/copyright" % package, "usr/share/doc/%s/changelog.Debian.gz" % package}
    if os.path.exists(os.path.join(r.SOURCE, "packaging", "debian", package + ".lintian-overrides")):
        files.add("usr/share/lintian/overrides/" + package)
    return files


def expected_files(package):
    cmake = LIB + "/cmake/kelvane/"
    own = {
        "page-archiver": {"usr/bin/encode", "usr/bin/decode", "usr/share/man/man1/encode.1.gz",
                          "usr/share/man/man1/decode.1.gz", DOC + "README.md", DOC + "LICENSE"}
                         | {DOC + d for d in r.DOCS},
        "page-archiver-window": {LIB + "/page-archiver/decode-window.so"}
                                | {"usr/" + f for f in r.window_files()},
        "python3-kelvane": {DIST + "kelvane/" + f for f in os.listdir(os.path.join(r.SOURCE, "python", "src", "kelvane"))
                            if f != "__pycache__"}
                           | {DIST + "kelvane-%s.dist-info/%s" % (r.PYTHON_VERSION, f)
                              for f in ("METADATA", "WHEEL", "top_level.txt")}
                           | {"usr/share/doc/python3-kelvane/README.md"},
        "libkelvane1": {LIB + "/libkelvane.so." + r.MAJOR, LIB + "/libkelvane.so." + r.VERSION},
        "libkelvane-dev": {"usr/include/kelvane.h", LIB + "/libkelvane.so", LIB + "/pkgconfig/kelvane.pc",
                           cmake + "kelvane-config.cmake", cmake + "kelvane-config-version.cmake",
                           cmake + "kelvane-targets.cmake", cmake + "kelvane-targets-release.cmake",
                           "usr/share/man/man3/kelvane.3.gz"},
    }
    return own[package] | debian_files(package)


class linux_packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = r.scratch(cls.addClassCleanup, "pkg")
        r.run([r.CPACK, "--config", os.path.join(r.BUILD, "CPackConfig.cmake"), "-B", cls.out, "-G", "TGZ"])
        cls.tgz = os.path.join(cls.out, "%s-%s-Linux.tar.gz" % (r.PACKAGE, r.VERSION))
        build = os.path.join(r.scratch(cls.addClassCleanup, "debbuild"), "b")
        made = r.run([os.path.join(r.SOURCE, "scripts", "debian-packages.py"), build, cls.out],
                     env={"PA_CMAKE": r.CMAKE}, timeout=900).split()
        cls.debs = {}
        for path in made:
            cls.debs[os.path.basename(path).split("_")[0]] = path

        # dpkg installs the packages into a root of their own, which has no other package (the
        # dependencies on the system's libraries are taken as met) and its own log.
        cls.root = cls.dpkg_root("r", DEBS)
        # A server's: the programs and the library, without the window they recommend.
        cls.server = cls.dpkg_root("s", ("page-archiver", "libkelvane1"))

    @classmethod
    def dpkg_root(cls, name, packages):
        root = os.path.join(r.scratch(cls.addClassCleanup, "root"), name)
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The root has no shell: the maintainer scripts run outside it, with DPKG_ROOT set.
        r.run(["dpkg", "--root=" + root, "--log=" + os.path.join(root, "var/log/dpkg.log"),
               "--force-depends", "--force-script-chrootless", "--install"] + [cls.debs[p] for p in packages])
        return root

    def fields(self, package):
        out = {}
        for line in r.run(["dpkg-deb", "-f", self.debs[package]]).splitlines():
            if ": " in line and not line.startswith(" "):
                key, value = line.split(": ", 1)
                out[key] = value
        return out

    def control_file(self, package, name):
        control = r.scratch(self.addCleanup, "ctl")
        r.run(["dpkg-deb", "-e", self.debs[package], control])
        path = os.path.join(control, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def test_fields(self):
        self.assertEqual(sorted(self.debs), sorted(DEBS))
        for package in DEBS:
            with self.subTest(package=package):
                f = self.fields(package)
                self.assertEqual(f["Package"], package)
                self.assertTrue(f["Version"].startswith(r.VERSION + "-"), f["Version"])
                self.assertEqual(f["Architecture"], "all" if package == "python3-kelvane" else ARCH)
                self.assertRegex(f["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")
                self.assertEqual(f.get("Multi-Arch"), "same" if package.startswith("libkelvane") else None)
        version = self.fields("page-archiver")["Version"]

        def relations(package, name):
            return [d.strip() for d in self.fields(package).get(name, "").split(",") if d.strip()]
        # Depends from dpkg-shlibdeps: the programs need the C library and the page library
        # and nothing of Qt, which only the window needs; a desktop gets the window by the
        # programs' Recommends, Wayland's Qt platform by the window's.
        depends = relations("page-archiver", "Depends")
        self.assertTrue(any(d.startswith("libc6 ") for d in depends), depends)
        self.assertIn("libkelvane1 (>= %s)" % r.VERSION, depends)
        self.assertEqual([d for d in depends if "qt" in d.lower()], [])
        self.assertEqual(relations("page-archiver", "Recommends"), ["page-archiver-window"])
        window = relations("page-archiver-window", "Depends")
        self.assertTrue(any(d.startswith("libqt6widgets6") for d in window), window)
        self.assertIn("page-archiver (= %s)" % version, window)
        self.assertEqual(relations("page-archiver-window", "Recommends"), ["qt6-wayland"])
        # The window takes decode-window.so over from the page-archiver before the split.
        for name in ("Breaks", "Replaces"):
            self.assertEqual(relations("page-archiver-window", name), ["page-archiver (<< 1.1.0-1)"])
        self.assertEqual(relations("python3-kelvane", "Depends"), ["libkelvane1 (>= %s)" % r.VERSION, "python3"])
        self.assertEqual(relations("python3-kelvane", "Recommends"), ["python3-numpy", "python3-pil"])
        # kelvane.write runs encode; reading needs only the library.
        self.assertEqual(relations("python3-kelvane", "Suggests"), ["page-archiver"])
        # Byte-compiled on install and cleaned on removal, as Debian's Python packages are.
        self.assertIn("py3compile -p python3-kelvane", self.control_file("python3-kelvane", "postinst"))
        self.assertIn("py3clean -p python3-kelvane", self.control_file("python3-kelvane", "prerm"))
        self.assertTrue(self.fields("libkelvane1")["Depends"].startswith("libc6 "))
        self.assertEqual(self.fields("libkelvane-dev")["Depends"], "libkelvane1 (= %s)" % version)
        # The library is known to the loader's cache and to the packages built against it.
        self.assertEqual(self.control_file("libkelvane1", "triggers"), "activate-noawait ldconfig\n")
        self.assertEqual(self.control_file("libkelvane1", "shlibs").split()[:3], ["libkelvane", r.MAJOR, "libkelvane1"])
        symbols = self.control_file("libkelvane1", "symbols").splitlines()
        self.assertEqual(symbols[0], "libkelvane.so.%s libkelvane1 #MINVER#" % r.MAJOR)
        first = ("fini_tif", "init_tif_fail", "tif_get_page_fail")
        self.assertEqual(sorted(l.split()[0] for l in symbols[2:]),
                         sorted(n + "@Base" for n in first + ("tif_check_fail", "tif_close", "tif_open_fail", "tif_open_fd_fail",
                                                              "tif_open_reader_fail", "tif_page_count",
                                                              "tif_read_page_fail", "tif_read_pixels_fail",
                                                              "tif_read_pixels_many_fail", "tif_verify_fail")))
        for l in symbols[2:]:
            name, since = l.split()
            self.assertEqual(since, "1.0.0" if name.split("@")[0] in first else r.VERSION, l)

    def test_files_and_their_modes(self):
        for package in DEBS:
            with self.subTest(package=package):
                files = {}
                for line in r.run(["dpkg-deb", "-c", self.debs[package]]).splitlines():
                    mode, owner, _, _, _, path = line.split()[:6]
                    self.assertEqual(owner, "root/root", line)
                    if mode.startswith("d"):
                        self.assertEqual(mode, "drwxr-xr-x", line)
                        continue
                    files[path[2:]] = mode
                self.assertEqual(set(files), expected_files(package))
                for path, mode in files.items():
                    want = "lrwxrwxrwx" if mode.startswith("l") else \
                        "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--"
                    self.assertEqual(mode, want, path)
        links = {os.path.relpath(p, self.root): os.readlink(p)
                 for p in (os.path.join(self.root, LIB, n) for n in os.listdir(os.path.join(self.root, LIB)))
                 if os.path.islink(p)}
        self.assertEqual(links, {LIB + "/libkelvane.so": "libkelvane.so." + r.MAJOR,
                                 LIB + "/libkelvane.so." + r.MAJOR: "libkelvane.so." + r.VERSION})

    def test_lintian_pedantic_finds_no_error_warning_or_pedantic_tag(self):
        for package in DEBS:
            with self.subTest(package=package):
                p = subprocess.run(["lintian", "--pedantic", "--display-info", "--tag-display-limit", "0",
                                    self.debs[package]], capture_output=True, text=True, timeout=300)
                # An override that nothing needs any more is a stale excuse.
                tags = [l for l in p.stdout.splitlines()
                        if l[:2] in ("E:", "W:", "P:") or "unused-override" in l]
                self.assertEqual(tags, [])
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_manual_pages_render_without_a_warning(self):
        pages = ["usr/share/man/man1/encode.1.gz", "usr/share/man/man1/decode.1.gz",
                 "usr/share/man/man3/kelvane.3.gz"]
        for page in pages:
            with self.subTest(page=page):
                p = subprocess.run(["man", "--warnings", "-l", os.path.join(self.root, page)],
                                   env=dict(os.environ, MANWIDTH="80"),
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                name = os.path.basename(page).split(".")[0]
                for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
                    self.assertIn("\n" + heading + "\n", p.stdout)
                if page.startswith("usr/share/man/man1/"):
                    for heading in ("OPTIONS", "MESSAGES", "EXIT STATUS", "FILES", "EXAMPLES"):
                        self.assertIn("\n" + heading + "\n", p.stdout)
                self.assertTrue(p.stdout.lstrip().startswith(name + "("), p.stdout[:80])

    def test_installed_programs_give_the_pages_back(self):
        encode = os.path.join(self.root, "usr", "bin", "encode")
        p = subprocess.run([encode, "--version"], capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"encode %s\n" % r.VERSION.encode(), b""))
        work = r.scratch(self.addCleanup, "deb")
        src, out = os.path.join(work, "src"), os.path.join(work, "out")
        r.make_samples(src)
        os.makedirs(out)
        archive = os.path.join(out, "pages.zip")
        r.encode_samples(self, encode, src, archive, 6)
        orient, count, pages = r.page_index(archive)
        self.assertEqual((orient, count), (6, len(r.SAMPLE_PAGES)))
        self.assertEqual([p[4] for p in pages], r.SAMPLE_PAGES)
        decode = os.path.join(self.root, "usr", "bin", "decode")
        p = subprocess.run([decode, "--version"], capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout), (0, b"decode %s\n" % r.VERSION.encode()))
        r.check_round_trip(self, decode, archive, src)

        # The development package serves the example through pkg-config, with the library of
        # libkelvane1 beside it.
        pc_env = {"PKG_CONFIG_PATH": None, "PKG_CONFIG_LIBDIR": os.path.join(self.root, LIB, "pkgconfig")}
        flags = r.run(["pkg-config", "--cflags", "--libs", "kelvane"], env=pc_env).split()
        includes = [os.path.normpath(f[2:]) for f in flags if f.startswith("-I")]
        self.assertEqual(includes, [os.path.join(self.root, "usr", "include")])
        program = os.path.join(work, "list_pages")
        r.run([r.CC, r.EXAMPLE, "-o", program] + flags)
        r.check_listings(self, program, archive, src, env={"LD_LIBRARY_PATH": os.path.join(self.root, LIB)})

    def sample_archive(self, root, name):
        """The sample pages packed by the encode installed in root: (their folder, the archive)."""
        work = r.scratch(self.addCleanup, name)
        src, out = os.path.join(work, "src"), os.path.join(work, "out")
        r.make_samples(src)
        os.makedirs(out)
        archive = os.path.join(out, "pages.zip")
        r.encode_samples(self, os.path.join(root, "usr", "bin", "encode"), src, archive, 6)
        return src, archive

    def test_python_package_reads_an_archive(self):
        src, archive = self.sample_archive(self.root, "py")
        # Debian's own Python, isolated from the checkout and the user's site, with the
        # installed dist-packages first and libkelvane.so.1 from the root's library folder.
        code = ("import sys; sys.path.insert(0, %r); import kelvane; "
                "b = kelvane.open(%r); print(kelvane.__file__); "
                "print('|'.join(p.name for p in b)); print(b[1].to_image().size)"
                % (os.path.join(self.root, DIST), archive))
        out = r.run(["/usr/bin/python3", "-I", "-c", code],
                    env={"LD_LIBRARY_PATH": os.path.join(self.root, LIB), "KELVANE_LIBRARY": None})
        where, names, size = out.splitlines()
        self.assertTrue(where.startswith(os.path.join(self.root, DIST, "kelvane")), where)
        self.assertEqual(names, "|".join(r.SAMPLE_PAGES))
        with Image.open(os.path.join(src, r.SAMPLE_PAGES[1])) as want:
            self.assertEqual(size, str(want.size))

    def test_launcher_and_icon(self):
        desktop = os.path.join(self.root, "usr/share/applications/page-archiver.desktop")
        r.run(["desktop-file-validate", desktop])
        with open(desktop, encoding="utf-8") as f:
            entry = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
        # Offered in "Open with" for ZIP files, never claimed as their default (no mimeapps).
        self.assertEqual(entry["Exec"], "decode %f")
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["MimeType"], "application/zip;")
        self.assertEqual(entry["Categories"], "Graphics;Viewer;")
        for key in ("Name", "GenericName", "Comment"):
            self.assertTrue(entry.get(key), key)
        hicolor = os.path.join(self.root, "usr/share/icons/hicolor")
        self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable/apps", entry["Icon"] + ".svg")))
        for n in r.ICON_SIZES:
            with Image.open(os.path.join(hicolor, "%dx%d/apps" % (n, n), entry["Icon"] + ".png")) as im:
                self.assertEqual((im.format, im.size), ("PNG", (n, n)))

    def test_readme_links_resolve_in_the_documentation_folder(self):
        doc = os.path.join(self.root, DOC)
        with open(os.path.join(doc, "README.md"), encoding="utf-8") as f:
            links = set(re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", f.read()))
        self.assertIn("docs/usage.md", links)
        for link in sorted(links):
            with self.subTest(link=link):
                self.assertTrue(os.path.isfile(os.path.join(doc, link)), link)

    def test_decode_of_a_server_install_lists_and_says_how_to_get_the_window(self):
        self.assertFalse(os.path.exists(os.path.join(self.server, LIB, "page-archiver")))
        src, archive = self.sample_archive(self.server, "srv")
        # A display that answers: a Unix socket that WAYLAND_DISPLAY names by its path.
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        wayland = os.path.join(os.path.dirname(archive), "wayland-0")
        listener.bind(wayland)
        listener.listen(4)
        env = dict(os.environ, WAYLAND_DISPLAY=wayland)
        env.pop("DISPLAY", None)
        p = subprocess.run([os.path.join(self.server, "usr/bin/decode"), archive], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"page-archiver-window", p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), len(r.SAMPLE_PAGES), p.stdout)

    def test_tarball_holds_one_tree_with_everything(self):
        top = "%s-%s-Linux/" % (r.PACKAGE, r.VERSION)
        with tarfile.open(self.tgz) as t:
            names = {m.name for m in t.getmembers() if not m.isdir()}
        self.assertTrue(all(n.startswith(top) for n in names), names)
        self.assertEqual({n[len(top):] for n in names}, r.installed_files(windows=False))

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
