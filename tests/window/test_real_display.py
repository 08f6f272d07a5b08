"""The real native decode on an X server of this test's own: its window is found by its title,
a page is clicked and keys are pressed with xdotool (real input through XTEST), what it
paints is read back from the screen, and the window manager's close (WM_DELETE_WINDOW, sent
with python3-xlib) ends the process. A screenshot of the window is left at PA_SHOT."""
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

    def test_window_clicked_keyed_and_closed(self):
        names = []
        for i, (w, h) in enumerate(PAGES):
            name = "page%d.bmp" % (i + 1)
            write_bmp(os.path.join(self.work, name), page_picture(i, w, h))
            names.append(name)
        with open(os.path.join(self.work, "pages.txt"), "w") as f:
            f.write("\r\n".join(names) + "\r\n")
        r = self.run_tool(ENCODE, "/r=6", "/d=pages.zip", "/s=pages.txt")
        self.assertIn(b"ok", r.stderr + r.stdout)

        decode = subprocess.Popen([DECODE, "pages.zip"], cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: decode.poll() is None and decode.kill())

        def window():
            r = self.run_tool("xdotool", "search", "--onlyvisible", "--name", "^pages\\.zip$")
            return int(r.stdout.split()[0]) if r.returncode == 0 and r.stdout.split() else None

        wid = wait_for("the window", window)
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

        # Ctrl++ doubles every page (the current one is scrolled into view); Ctrl+0 gives 1:1 again.
        self.run_tool("xdotool", "windowfocus", "--sync", str(wid))
        self.run_tool("xdotool", "key", "ctrl+plus")
        wait_for("2:1", lambda: self.find_page(self.screen(wid), 2 * PAGES[1][0], 2 * PAGES[1][1]))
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


if __name__ == "__main__":
    unittest.main()
