"""How a run of the real programs ends: natively the exit status tells success (0), a
reported failure (1) and a usage printed for want of arguments (2), and --help, -h and
--version, each as the only argument, answer on standard output; the Windows programs end
every one of the same runs with 0 and take those words as file names, as they always have."""
import os
import unittest

import harness

A = harness.make_bmp(harness.picture_from_art(["##.", "..#"]))
VERSION = os.environ["PA_VERSION"].encode()
ENCODE_USAGE = (b"\tencode [/r=R] [d=dst.zip] <file_1.bmp> [file_2.bmp ... file_n.bmp]\r\n"
                b" or\tencode [/r=R] [d=dst.zip] </s=src>\r\n"
                b" where\tR  = 1...8, means tif's orientation(tag=112h);\r\n"
                b"\tdst = zip file name;\r\n"
                b"\tsrc = echo file, include all bmp name above.")


class run:
    def __init__(self, what, program, args, native, native_only=False):
        self.what = what
        self.program = program  # "encode" or "decode"
        self.args = args
        self.native = native    # the native exit status
        self.native_only = native_only  # decode.exe would open its window


RUNS = [
    run("encode: the archive is written", "encode", ["/d=new.zip", "a.bmp"], harness.DONE),
    run("encode: a file named like an option", "encode", ["/d=new.zip", "-x.bmp"], harness.DONE),
    run("encode: a bitmap refused", "encode", ["/d=new.zip", "a.bmp", "text.bmp"], harness.FAILED),
    run("encode: a missing file", "encode", ["/d=new.zip", "missing.bmp"], harness.FAILED),
    run("encode: the archive's folder is missing", "encode", ["/d=nodir/new.zip", "a.bmp"], harness.FAILED),
    run("encode: --help with a file is a page", "encode", ["--help", "a.bmp"], harness.FAILED),
    run("encode: no arguments", "encode", [], harness.USAGE),
    run("encode: only options", "encode", ["/r=3", "/d=new.zip"], harness.USAGE),
    run("encode: --help", "encode", ["--help"], harness.DONE),
    run("encode: -h", "encode", ["-h"], harness.DONE),
    run("encode: --version", "encode", ["--version"], harness.DONE),
    run("decode: every page written", "decode", ["good.zip", "/Y"], harness.DONE),
    run("decode: the pages listed", "decode", ["good.zip"], harness.DONE, native_only=True),
    run("decode: /? asks for the usage", "decode", ["/?"], harness.DONE),
    run("decode: a missing archive", "decode", ["missing.zip", "/Y"], harness.FAILED),
    run("decode: an archive the library refuses", "decode", ["text.zip", "/Y"], harness.FAILED),
    run("decode: the listing of an archive the library refuses", "decode", ["text.zip"], harness.FAILED),
    run("decode: a page's folder cannot be made", "decode", ["infile.zip", "/Y"], harness.FAILED),
    run("decode: a page cannot be written", "decode", ["good.zip", "/Y"], harness.FAILED),
    run("decode: no arguments", "decode", [], harness.USAGE),
    run("decode: --help", "decode", ["--help"], harness.DONE),
    run("decode: -h", "decode", ["-h"], harness.DONE),
    run("decode: --version", "decode", ["--version"], harness.DONE),
]


def fixtures():
    """Pages and archives: good.zip holds a.bmp, infile.zip holds sub/a.bmp."""
    d = harness.workdir("es_fixture")
    harness.write(os.path.join(d, "a.bmp"), A)
    os.makedirs(os.path.join(d, "sub"))
    harness.write(os.path.join(d, "sub", "a.bmp"), A)
    archives = {}
    for archive, page in (("good.zip", "a.bmp"), ("infile.zip", "sub/a.bmp")):
        err, _ = harness.run_encode(["/d=" + archive, page], d)
        assert err.endswith(b"\r\nok"), err
        with open(os.path.join(d, archive), "rb") as f:
            archives[archive] = f.read()
    return archives


def setup_folder(d, archives, what):
    for name, data in archives.items():
        harness.write(os.path.join(d, name), data)
    for name in ("a.bmp", "-x.bmp"):
        harness.write(os.path.join(d, name), A)
    harness.write(os.path.join(d, "text.bmp"), b"not a bitmap, yet long enough to be read as one" * 3)
    harness.write(os.path.join(d, "text.zip"), b"not an archive")
    harness.write(os.path.join(d, "sub"), b"a file where a page's folder must go")
    if what == "decode: a page cannot be written":
        os.remove(os.path.join(d, "a.bmp"))
        os.makedirs(os.path.join(d, "a.bmp"))


class exit_status(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.archives = fixtures()

    def run_case(self, i, r):
        d = harness.workdir("es_%02d" % i)
        setup_folder(d, self.archives, r.what)
        program = harness.ENCODE if r.program == "encode" else harness.DECODE
        return harness.run_program(program, r.args, d)

    def test_each_kind_of_run(self):
        for i, r in enumerate(RUNS):
            if r.native_only and harness.UNDER_WINE:
                continue
            with self.subTest(r.what):
                out, err, rc = self.run_case(i, r)
                self.assertEqual(rc, harness.status(r.native), (out[-200:], err[-200:]))

    def test_help_and_version_natively_on_standard_output(self):
        if harness.UNDER_WINE:
            self.skipTest("the Windows programs take every word as a file name")
        answers = {
            ("encode", "--help"): ENCODE_USAGE + b"\r\n", ("encode", "-h"): ENCODE_USAGE + b"\r\n",
            ("encode", "--version"): b"encode " + VERSION + b"\n",
            ("decode", "--help"): b"decode <file.zip>\r\n", ("decode", "-h"): b"decode <file.zip>\r\n",
            ("decode", "--version"): b"decode " + VERSION + b"\n",
        }
        for i, r in enumerate(RUNS):
            if len(r.args) == 1 and (r.program, r.args[0]) in answers:
                with self.subTest(r.what):
                    out, err, rc = self.run_case(i, r)
                    self.assertEqual((out, err, rc), (answers[r.program, r.args[0]], b"", 0))

    def test_windows_programs_take_the_words_as_file_names(self):
        if not harness.UNDER_WINE:
            self.skipTest("natively the words are the programs' own")
        for i, r in enumerate(RUNS):
            if len(r.args) == 1 and r.args[0] in ("--help", "-h", "--version"):
                with self.subTest(r.what):
                    out, err, rc = self.run_case(i, r)
                    word = r.args[0].encode()
                    if r.program == "encode":
                        self.assertEqual((out, err, rc), (b"", b"\r\n00:" + word + b" cant open ", 0))
                    else:
                        self.assertEqual((out, rc), (word + b" open err" + harness.CLOSING, 0))


if __name__ == "__main__":
    harness.main()
