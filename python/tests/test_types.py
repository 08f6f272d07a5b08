"""The package's annotations hold: mypy --strict over it (Pillow has no types of its own)."""
from __future__ import annotations

import os
import subprocess
import sys

import pytest

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")


def test_mypy_strict():
    pytest.importorskip("mypy", reason="mypy (Debian's python3-mypy) is not installed")
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports",
                          "--no-incremental", "--cache-dir", os.devnull, os.path.join(SRC, "kelvane")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
