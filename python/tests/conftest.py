"""Archives made by the real encode for the tests, each built once a session on first use."""
from __future__ import annotations

import os
import random
from typing import Callable, Dict, List, NamedTuple

import pytest

import support

# Odd sizes: rows that end inside a byte, single rows and columns, empty pages (not first,
# as Pillow takes no frame 0 of no pixels), and a strip of 64,000 bytes.
ODD_SIZES = [(13, 7), (1, 1), (3, 2), (9, 17), (17, 9), (31, 33), (64, 1), (1, 65), (0, 5), (7, 0)]


class Case(NamedTuple):
    path: str
    orient: int
    sources: List[support.Source]


def _sources(rng: random.Random, sizes, prefix: str) -> List[support.Source]:
    out = []
    for i, (w, h) in enumerate(sizes):
        name = "%s/p%03d.bmp" % (prefix, i) if i % 2 else "%s%03d.bmp" % (prefix, i)
        out.append(support.Source(name, w, h, support.random_rows(rng, w, h)))
    return out


def _case_pages(label: str, rng: random.Random):
    """(orientation, pages, writer) of each archive the tests name."""
    kind, orient = label.rsplit("-", 1)
    o = int(orient)
    if kind == "odd":  # every odd size, and one big page, in each orientation
        return o, _sources(rng, ODD_SIZES + [(1000, 512)], "odd"), "mixed"
    if kind == "one":
        return o, _sources(rng, [(33, 20)], "one"), "pillow"
    if kind == "two":
        return o, _sources(rng, [(20, 33), (5, 3)], "two"), "mixed"
    if kind == "many":  # 256 pages, through an echo file
        sizes = [(rng.randint(1, 40), rng.randint(1, 30)) for _ in range(256)]
        return o, _sources(rng, sizes, "many"), "mixed"
    raise KeyError(label)


ODD = ["odd-%d" % o for o in range(1, 9)]
SMALL = ["one-5", "one-2", "two-1", "two-8"]
MANY = ["many-6", "many-1"]
ALL = ODD + SMALL + MANY


@pytest.fixture(scope="session")
def archive(tmp_path_factory) -> Callable[[str], Case]:
    built: Dict[str, Case] = {}

    def get(label: str) -> Case:
        if label not in built:
            folder = str(tmp_path_factory.mktemp(label))
            orient, sources, writer = _case_pages(label, random.Random(label))
            path = support.encode(folder, sources, orient, writer=writer)
            built[label] = Case(path, orient, sources)
        return built[label]

    return get


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh current directory, given back after the test."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
