"""Archives nobody should trust: of every one-fault mutation of a good archive, each that
the page library refuses raises kelvane.Error with the library's own code, and each it
accepts gives the pages the library hands out, as strips, pictures and arrays, in kelvane
and in the Pillow plugin. The oracle is a private copy of the library, loaded apart from
kelvane's, called directly."""
from __future__ import annotations

import ctypes
import os
import shutil

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import kelvane
import kelvane.pillow
import support

A = [[1, 1, 0], [0, 0, 1]]
B = [[1, 0, 0, 0, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0, 0, 0, 0]]


@pytest.fixture(scope="module")
def oracle(tmp_path_factory):
    lib = support.library_file()
    if not lib:
        pytest.skip("KELVANE_LIBRARY names no library to copy")
    # Under another name the loader gives the copy its own static state.
    copy = str(tmp_path_factory.mktemp("oracle") / "liboracle.so")
    shutil.copy(lib, copy)
    o = ctypes.CDLL(copy)
    u16, u32 = ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_uint32)
    o.init_tif_fail.argtypes = [ctypes.c_char_p, u32]
    o.tif_get_page_fail.argtypes = [ctypes.c_uint32, u16, u16, u16, u32, u32, u32, ctypes.c_void_p, ctypes.c_char_p]
    o.fini_tif.restype = None
    return o


def oracle_pages(o, path):
    """(code, [(w, h, rot, offset, strip, name)]) as the library answers."""
    count = ctypes.c_uint32(0)
    code = o.init_tif_fail(os.fsencode(path), ctypes.byref(count))
    pages = []
    try:
        for i in range(count.value if code == 0 else 0):
            v = [ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint32(), ctypes.c_uint32(),
                 ctypes.c_uint32()]
            places = [ctypes.byref(x) for x in v]
            assert o.tif_get_page_fail(i, *places, None, None) == 0
            data = ctypes.create_string_buffer(v[4].value + 1)
            name = ctypes.create_string_buffer(v[5].value + 1)
            assert o.tif_get_page_fail(i, *places, data, name) == 0
            pages.append((v[0].value, v[1].value, v[2].value, v[3].value, data.raw[:v[4].value],
                          name.raw[:v[5].value]))
    finally:
        o.fini_tif()
    return code, pages


GOOD = {
    "two pages, code 6": ([support.Source("a.bmp", 3, 2, A), support.Source("s/b.bmp", 9, 3, B)], 6),
    "three pages, code 1, one empty": ([support.Source("b.bmp", 9, 3, B), support.Source("e.bmp", 0, 2, [[], []]),
                                        support.Source("a.bmp", 3, 2, A)], 1),
}


@pytest.mark.parametrize("label", sorted(GOOD))
def test_every_one_fault_mutation(oracle, tmp_path, label):
    pages, orient = GOOD[label]
    good_path = support.encode(str(tmp_path), pages, orient, "good.zip")
    with open(good_path, "rb") as f:
        good = f.read()
    path = str(tmp_path / "m.zip")
    refused = {}
    for label, data in support.mutations(good):
        with open(path, "wb") as f:
            f.write(data)
        code, want = oracle_pages(oracle, path)
        if code:
            refused[code] = refused.get(code, 0) + 1
            with pytest.raises(kelvane.Error) as caught:
                kelvane.open(path)
            assert (caught.value.code, caught.value.page) == (code, None), label
            try:
                Image.open(path)
            except kelvane.Error as e:
                assert e.code == code, label
            except UnidentifiedImageError:
                pass
            else:
                raise AssertionError("%s: Image.open took an archive the library refuses" % label)
            continue
        with kelvane.open(path) as book:
            got = [(p.width, p.height, p.rotation, p.offset, p.strip(), p.raw_name) for p in book]
            assert got == want, label
            for page in book:
                image = page.to_image()
                assert np.array_equal(page.to_array(), ~np.asarray(image, dtype=bool)), label
        if want and want[0][0] and want[0][1]:
            with Image.open(path) as image:
                assert image.n_frames == len(want), label
    assert sum(refused.values()) > len(good)  # most mutations are refused
    assert len(refused) >= 8, refused          # for many different reasons
