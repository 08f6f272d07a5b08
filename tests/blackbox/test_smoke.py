"""The real encode packs two pages and prints their lines."""
import os
import unittest

import harness


class smoke(unittest.TestCase):
    def test_two_pages(self):
        d = harness.workdir("smoke")
        harness.write(os.path.join(d, "a.bmp"), harness.make_bmp(harness.picture_from_art(["##.", "..#"])))
        harness.write(os.path.join(d, "b.bmp"), harness.make_bmp(harness.picture_from_art(["#" * 9] * 3)))
        err, rc = harness.run_encode(["/d=t.zip", "a.bmp", "b.bmp"], d)
        self.assertEqual(err, b"\r\n00:a.bmp\r\n01:b.bmp\r\nok")
        self.assertEqual(rc, 0)
        self.assertTrue(os.path.exists(os.path.join(d, "t.zip")))


if __name__ == "__main__":
    harness.main()
