"""Every page of archives of the real encode, through kelvane: its values equal the page
index that zipfile reads, its strip the bytes at its offset and the TIFF entry's strip, its
picture the source page pixel for pixel, its array the picture, alone and in batches."""
from __future__ import annotations

import io
import zipfile

import numpy as np
import pytest
from PIL import Image

import kelvane
import support
from conftest import ALL


@pytest.mark.parametrize("label", ALL)
def test_pages_agree_with_zipfile_and_sources(archive, label):
    case = archive(label)
    index, orient = support.page_index(case.path)
    tiff = support.tiff_pages(case.path)
    with open(case.path, "rb") as f:
        file = f.read()
    with kelvane.open(case.path) as book:
        assert len(book) == len(index) == len(tiff) == len(case.sources)
        for i, (page, entry, ifd, src) in enumerate(zip(book, index, tiff, case.sources)):
            where = "%s page %d" % (label, i)
            assert page.index == i
            assert (page.width, page.height) == (entry.width, entry.height) == (src.w, src.h), where
            assert page.rotation == orient == ifd["orientation"] == case.orient, where
            assert page.offset == entry.offset, where
            assert page.raw_name == ifd["name"] == src.name.encode() and page.name == src.name, where
            assert page.byte_count == len(ifd["strip"]), where
            strip = page.strip()
            assert strip == file[page.offset:page.offset + page.byte_count] == ifd["strip"], where

            image = page.to_image()
            assert image.mode == "1" and image.size == (src.w, src.h), where
            assert support.image_rows(image) == src.rows, where
            array = page.to_array()
            assert array.dtype == np.bool_ and array.shape == (src.h, src.w), where
            assert array.flags.c_contiguous and array.flags.writeable, where
            assert np.array_equal(array, np.array(src.rows, dtype=bool).reshape(src.h, src.w)), where
            assert np.array_equal(array, ~np.asarray(image, dtype=bool)), where
            assert np.array_equal(page.to_array(contiguous=True), array), where
            assert np.array_equal(np.asarray(page), array), where
        batch = book.to_arrays()
        assert len(batch) == len(book), label
        assert all(np.array_equal(a, p.to_array()) and a.flags.c_contiguous for a, p in zip(batch, book)), label


def test_pillow_reads_the_entry_as_kelvane_does(archive):
    """The TIFF that zipfile inflates, each frame turned upright by Pillow from its
    Orientation tag as it loads, gives the pictures kelvane gives (codes 5 to 8 swap the
    TIFF's width and height)."""

    for label in ["odd-%d" % o for o in range(1, 9)]:
        case = archive(label)
        with zipfile.ZipFile(case.path) as z:
            tif = Image.open(io.BytesIO(z.read(z.infolist()[0])))
        with kelvane.open(case.path) as book:
            for i, page in enumerate(book):
                if not page.width or not page.height:
                    continue
                tif.seek(i)
                tif.load()
                assert tif.size == page.size, (label, i)
                assert support.image_rows(tif) == support.image_rows(page.to_image()), (label, i)


def test_to_arrays_takes_any_indices_in_their_order(archive):
    case = archive("odd-7")
    with kelvane.open(case.path) as book:
        n = len(book)
        order = [n - 1, 0, -1, 1, 1]
        got = book.to_arrays(iter(order))
        assert [a.shape for a in got] == [book[i].to_array().shape for i in order]
        assert all(np.array_equal(a, book[i].to_array()) for a, i in zip(got, order))
        assert book.to_arrays([]) == []
        for bad in ([0, n], [-n - 1]):
            with pytest.raises(IndexError):
                book.to_arrays(bad)
        with pytest.raises(TypeError):
            book.to_arrays([0.5])
    with pytest.raises(ValueError):
        book.to_arrays([0])
