"""The real native decode on an X server of this test's own: its window is found by its title,
a page is clicked and keys are pressed with xdotool (real input through XTEST), what it
paints is read back from the screen, and the window manager's close (WM_DELETE_WINDOW, sent
with python3-xlib) ends the process. A screenshot of the window is left at PA_SHOT. And the
displays Qt cannot use (a screen the server does not have, a refused authorisation, a
platform plugin that is not there): decode lists the pages instead."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import numpy
from PIL import Image, ImageDraw, ImageFont
from Xlib import X, display, protocol

ENCODE = os.environ["PA_ENCODE"]
DECODE = os.environ["PA_DECODE"]
SHOT = os.environ.get("PA_SHOT", "")
SCREEN = (1280, 800)
# Page sizes: three fit in the first row of the view, the fourth wraps to the second.
PAGES = [(260, 200), (220, 240), (240, 180), (200, 150), (180, 120)]
GREY = (0x80, 0x80, 0x80)


def page_picture(i, w, h):
    """A page with a black frame (its top row is w black pixels), a heading and lines of
    'words': Pillow's mode 1, 0 black."""
    img = Image.new("1", (w, h), 1)
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w - 1, h - 1], outline=0)
    try:
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 18)
    except OSError:
        font = ImageFont.load_default()
    d.text((12, 10), "Page %d" % (i + 1), font=font, fill=0)
    y, seed = 44, i * 7 + 3
    while y + 6 < h - 10:
        x = 12
        while True:
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            word = 10 + seed % 38
            if x + word > w - 12:
                break
            d.rectangle([x, y, x + word, y + 4], fill=0)
            x += word + 6
        y += 12
    if h > 150:
        d.ellipse([w - 70, h - 70, w - 20, h - 20], outline=0, width=3)
    return img


def write_bmp(path, img):
    """A 1-bit bitmap with a paint program's palette (entry 0 black), bottom row first."""
    w, h = img.size
    stride = ((w + 7) // 8 + 3) & ~3
    px = img.load()
    rows = []
    for y in range(h):
        row = bytearray(stride)
        for x in range(w):
            if px[x, y]:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    data = b"".join(reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 62 + len(data), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, len(data), 0, 0, 2, 0)
    with open(path, "wb") as f:
        f.write(header + info + b"\x00\x00\x00\x00\xff\xff\xff\x00" + data)


def wait_for(what, check, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class RealDisplay(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pa-win-")
        self.addCleanup(shutil.rmtree, self.work, True)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
            pass_fds=[write_fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.addCleanup(self.stop_xvfb)
        self.assertTrue(number.strip(), "Xvfb did not start")
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.env.pop("QT_QPA_PLATFORM", None)
        self.x = display.Display(self.env["DISPLAY"])
        self.addCleanup(self.x.close)

    def stop_xvfb(self):
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def run_tool(self, *args):
        return subprocess.run(list(args), env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def screen(self, wid):
        """The window's pixels as an array of rows of (r, g, b)."""
        geo = self.x.create_resource_object("window", wid).get_geometry()
        raw = self.x.create_resource_object("window", wid).get_image(0, 0, geo.width, geo.height, X.ZPixmap,
                                                                      0xFFFFFFFF)
        a = numpy.frombuffer(raw.data, dtype=numpy.uint8).reshape(geo.height, geo.width, 4)
        return a[:, :, [2, 1, 0]]  # BGRX on this server

    def find_page(self, shot, w, h):
        """Top left of a page w x h painted 1:1: a run of exactly w black pixels in a row whose
        ends run h black pixels down (the page's frame), or None."""
        black = numpy.all(shot == 0, axis=2)
        edges = numpy.diff(numpy.pad(black.astype(numpy.int8), ((0, 0), (1, 1))), axis=1)
        for y in range(shot.shape[0] - h + 1):
            starts = numpy.flatnonzero(edges[y] == 1)
            ends = numpy.flatnonzero(edges[y] == -1)
            for x in starts[ends - starts == w]:
                if black[y:y + h, x].all() and black[y:y + h, x + w - 1].all():
                    return int(x), int(y)
        return None

    def make_pages(self):
        names = []
        for i, (w, h) in enumerate(PAGES):
            name = "page%d.bmp" % (i + 1)
            write_bmp(os.path.join(self.work, name), page_picture(i, w, h))
            names.append(name)
        with open(os.path.join(self.work, "pages.txt"), "w") as f:
            f.write("\r\n".join(names) + "\r\n")
        r = self.run_tool(ENCODE, "/r=6", "/d=pages.zip", "/s=pages.txt")
        self.assertIn(b"ok", r.stderr + r.stdout)

    def find_fitted(self, shot, w, h):
        """Top left and width of a page w x h painted at some zoom of at least 1:1: a row's run
        of black pixels whose ends run down as far as the page's height at that zoom."""
        black = numpy.all(shot == 0, axis=2)
        edges = numpy.diff(numpy.pad(black.astype(numpy.int8), ((0, 0), (1, 1))), axis=1)
        for y in range(shot.shape[0]):
            starts = numpy.flatnonzero(edges[y] == 1)
            ends = numpy.flatnonzero(edges[y] == -1)
            for x, e in zip(starts, ends):
                run = int(e - x)
                if run < w:
                    continue
                tall = run * h // w - 2
                if y + tall <= shot.shape[0] and black[y:y + tall, x].all() and black[y:y + tall, e - 1].all():
                    return int(x), int(y), run
        return None

    def runs_of(self, shot):
        """The lengths of every row's runs of black pixels: a page's frame is one of its width."""
        black = numpy.all(shot == 0, axis=2)
        edges = numpy.diff(numpy.pad(black.astype(numpy.int8), ((0, 0), (1, 1))), axis=1)
        ys, xs = numpy.nonzero(edges)
        runs = set()
        for y in numpy.unique(ys):
            row = xs[ys == y]
            runs.update(int(v) for v in row[1::2] - row[0::2])
        return runs

    def title(self, wid):
        return self.run_tool("xdotool", "getwindowname", str(wid)).stdout.decode().strip()

    def start_decode(self, archive):
        decode = subprocess.Popen([DECODE, archive], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: decode.poll() is None and decode.kill())
        return decode

    def visible_window(self, name_pattern):
        """The first visible window whose name matches, or None."""
        r = self.run_tool("xdotool", "search", "--onlyvisible", "--name", name_pattern)
        return int(r.stdout.split()[0]) if r.returncode == 0 and r.stdout.split() else None

    def test_window_clicked_keyed_and_closed(self):
        self.make_pages()

        decode = self.start_decode("pages.zip")
        wid = wait_for("the window", lambda: self.visible_window("^pages\\.zip "))
        self.assertEqual(self.title(wid), "pages.zip \u2014 page 1 of 5")
        # Opened fitted: the first page whole and larger than 1:1, the view being tall enough.
        x, y, wide = wait_for("the first page fitted", lambda: self.find_fitted(self.screen(wid), *PAGES[0]))
        self.assertGreater(wide, PAGES[0][0])
        geo = self.x.create_resource_object("window", wid).get_geometry()
        self.assertLessEqual(x + wide, geo.width)
        self.assertLessEqual(y + wide * PAGES[0][1] // PAGES[0][0], geo.height)
        # The paging keys from the list: the title follows.
        self.run_tool("xdotool", "windowfocus", "--sync", str(wid))
        for key, page in (("Right", 2), ("space", 3), ("Next", 4), ("End", 5), ("BackSpace", 4), ("Prior", 3),
                          ("Left", 2), ("Home", 1)):
            self.run_tool("xdotool", "key", key)
            wait_for("page %d after %s" % (page, key), lambda: self.title(wid) == "pages.zip \u2014 page %d of 5" % page)
        self.run_tool("xdotool", "key", "ctrl+0")
        found = wait_for("the pages painted", lambda: all(self.find_page(self.screen(wid), w, h) for w, h in PAGES[:2])
                         and [self.find_page(self.screen(wid), w, h) for w, h in PAGES])
        self.assertTrue(all(found), found)
        # The first row holds three pages from left to right, the fourth starts the second.
        self.assertEqual(found[0][1], found[1][1])
        self.assertEqual(found[1][1], found[2][1])
        self.assertLess(found[0][0], found[1][0])
        self.assertLess(found[1][0], found[2][0])
        self.assertEqual(found[3][0], found[0][0])
        self.assertGreater(found[3][1], found[0][1] + max(h for _, h in PAGES[:3]))

        def caption(shot, i):
            x, y = found[i]
            return tuple(int(v) for v in shot[y - 3, x + PAGES[i][0] - 3])

        shot = self.screen(wid)
        highlight = caption(shot, 0)
        self.assertNotEqual(highlight, GREY)
        self.assertEqual(caption(shot, 1), GREY)

        # A click on page 2 makes it current: its caption bar is highlighted, page 1's grey.
        x, y = found[1]
        self.run_tool("xdotool", "mousemove", "--window", str(wid), str(x + 50), str(y + 50), "click", "1")
        wait_for("page 2 current", lambda: caption(self.screen(wid), 1) == highlight)
        self.assertEqual(caption(self.screen(wid), 0), GREY)

        # The keys after a click on a page act on the pages too.
        self.run_tool("xdotool", "key", "Right")
        wait_for("page 3 current", lambda: self.title(wid) == "pages.zip \u2014 page 3 of 5")
        self.run_tool("xdotool", "key", "Left")
        wait_for("page 2 current again", lambda: caption(self.screen(wid), 1) == highlight)
        # Ctrl+2 doubles every page (the view's centre kept); Ctrl+0 gives 1:1 again.
        self.run_tool("xdotool", "key", "ctrl+2")
        wait_for("2:1", lambda: self.runs_of(self.screen(wid)) & {2 * w for w, _ in PAGES})
        self.run_tool("xdotool", "key", "ctrl+0")
        wait_for("1:1 again", lambda: self.find_page(self.screen(wid), *PAGES[0]))
        # Home in the page list goes back to page 1.
        lx, ly = 20, 60
        self.run_tool("xdotool", "mousemove", "--window", str(wid), str(lx), str(ly), "click", "1")
        self.run_tool("xdotool", "key", "Home")
        wait_for("page 1 current", lambda: caption(self.screen(wid), 0) == highlight)
        if SHOT:
            Image.fromarray(numpy.ascontiguousarray(self.screen(wid))).save(SHOT)

        # The window manager's close ends decode.
        w = self.x.create_resource_object("window", wid)
        ev = protocol.event.ClientMessage(window=w, client_type=self.x.intern_atom("WM_PROTOCOLS"),
                                          data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        self.x.flush()
        try:
            decode.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("decode did not end after WM_DELETE_WINDOW")
        out, _ = decode.communicate()
        self.assertEqual(decode.returncode, 0)
        self.assertNotIn(b"err", out)


    def test_displays_qt_cannot_use_list_the_pages(self):
        self.make_pages()
        cookie = os.path.join(self.work, "cookie")
        screen = self.env["DISPLAY"]
        cases = [("a screen the server does not have", {"DISPLAY": screen + ".5"}),
                 ("a platform plugin that is not there", {"QT_QPA_PLATFORM": "nonesuch"})]
        # A server of its own that asks for a cookie, which decode does not have.
        r = subprocess.run(["xauth", "-f", cookie, "add", ":99", ".", "0123456789abcdef0123456789abcdef"],
                           capture_output=True)
        if r.returncode == 0:
            read_fd, write_fd = os.pipe()
            locked = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-auth", cookie, "-nolisten", "tcp"],
                                      pass_fds=[write_fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            os.close(write_fd)
            number = os.read(read_fd, 16).decode().strip()
            os.close(read_fd)
            self.addCleanup(lambda: (locked.terminate(), locked.wait(10)))
            cases.append(("a refused authorisation", {"DISPLAY": ":" + number, "XAUTHORITY": os.devnull}))
        for what, env in cases:
            with self.subTest(what):
                r = subprocess.run([DECODE, "pages.zip"], cwd=self.work, env=dict(self.env, **env),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.decode().split("\r\n")
                self.assertEqual([l.split("\t")[0] for l in lines[:5]], ["page%d.bmp" % i for i in range(1, 6)])
                self.assertNotIn(b"Aborted", r.stderr)

    def test_an_archive_that_does_not_open_shows_a_box(self):
        with open(os.path.join(self.work, "x.zip"), "wb") as f:
            f.write(b"not an archive" * 10)
        decode = self.start_decode("x.zip")
        wid = wait_for("the box", lambda: self.visible_window("^decode$"))
        self.run_tool("xdotool", "windowfocus", "--sync", str(wid))
        self.run_tool("xdotool", "key", "Return")
        try:
            decode.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("decode did not end after its box was answered")
        out, _ = decode.communicate()
        self.assertEqual(decode.returncode, 1)
        self.assertRegex(out, rb"^x\.zip [a-z ]+err")


if __name__ == "__main__":
    unittest.main()
