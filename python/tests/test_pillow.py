"""The Pillow plugin: Image.open on archives of the real encode gives one frame a page,
each equal to the page kelvane gives; files that are not page archives, plain ZIPs among
them, open or fail as they did without the plugin."""
from __future__ import annotations

import io
import subprocess
import sys
import zipfile

import pytest
from PIL import Image, UnidentifiedImageError

import kelvane
import kelvane.pillow
import support
from conftest import ALL


@pytest.mark.parametrize("label", ALL)
def test_frames_are_the_pages(archive, label):
    case = archive(label)
    with kelvane.open(case.path) as book, Image.open(case.path) as image:
        assert image.format == "KELVANE" and image.n_frames == len(book)
        assert image.is_animated == (len(book) > 1)
        order = list(range(len(book)))
        for i in order[::2] + order[1::2]:  # forwards with gaps, then back again
            image.seek(i)
            page = book[i]
            assert image.tell() == i and image.mode == "1" and image.size == page.size
            assert image.info["name"] == page.name
            assert support.image_rows(image) == support.image_rows(page.to_image()) == case.sources[i].rows
        for past in (len(book), -1):
            with pytest.raises(EOFError):
                image.seek(past)


def test_frames_by_file_object_and_copy(archive):
    case = archive("two-8")
    with open(case.path, "rb") as f:
        image = Image.open(f)
        image.seek(1)
        copy = image.copy()
        image.close()
    assert support.image_rows(copy) == case.sources[1].rows
    assert copy.size == (case.sources[1].w, case.sources[1].h)


def test_image_close_closes_the_archive(archive):
    case = archive("one-5")
    with Image.open(case.path) as image:
        image.load()
        book = image._archive
    assert book.closed


def plain_zip(path: str) -> str:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("page.txt", b"not a page" * 50)
    return path


def outcome_without_plugin(path: str) -> str:
    """What Image.open does with path in a Python without the plugin."""
    code = ("from PIL import Image\ntry:\n    im = Image.open(%r)\n    print(im.format, im.size)\n"
            "except Exception as e:\n    print(type(e).__name__)\n" % path)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True).stdout.strip()


def outcome(path) -> str:
    try:
        im = Image.open(path)
        return "%s %s" % (im.format, im.size)
    except Exception as e:
        return type(e).__name__


def test_other_files_open_as_before(tmp_path, archive):
    case = archive("one-5")
    stored = str(tmp_path / "stored.zip")  # a ZIP of version 10 and no compression
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
        z.write(case.path, "pages.zip")
    with zipfile.ZipFile(case.path) as z:
        tif = str(tmp_path / "pages.tif")
        with open(tif, "wb") as f:
            f.write(z.read(z.infolist()[0]))
    png = str(tmp_path / "page.png")
    Image.new("1", (5, 3)).save(png)
    for path in (plain_zip(str(tmp_path / "plain.zip")), stored, tif, png):
        assert outcome(path) == outcome_without_plugin(path), path
    assert outcome(str(tmp_path / "plain.zip")) == "UnidentifiedImageError"


def test_a_page_archive_opens_from_any_file_object(archive, tmp_path):
    """The frames come from what the file object reads: bytes in memory, a file under a
    name that leads elsewhere, a wrapper that is no file of the disk."""
    case = archive("two-1")
    with open(case.path, "rb") as f:
        data = f.read()
    other = str(tmp_path / "other.zip")
    plain_zip(other)
    with open(case.path, "rb") as f:
        sources = [io.BytesIO(data), _Named(io.FileIO(f.fileno(), closefd=False), other),
                   io.BufferedReader(_Named(io.FileIO(f.fileno(), closefd=False), other))]
        for source in sources:
            f.seek(0)
            with Image.open(source) as image:
                assert image.n_frames == 2, source
                for i, src in enumerate(case.sources):
                    image.seek(i)
                    assert support.image_rows(image) == src.rows, (source, i)
    with open(other, "rb") as f:
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(f.read()))  # a plain ZIP stays unclaimed


class _Named(io.RawIOBase):
    """A readable file with a name of our choosing."""

    def __init__(self, inner, name):
        self.inner, self.name = inner, name

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, b):
        return self.inner.readinto(b)

    def seek(self, *args):
        return self.inner.seek(*args)

    def tell(self):
        return self.inner.tell()

    def fileno(self):
        return self.inner.fileno()


def test_a_damaged_page_archive_raises_kelvane_error(archive, tmp_path):
    """A file whose page index is in place but which the library refuses is a page archive,
    and a damaged one: Image.open says why."""
    path = str(tmp_path / "damaged.zip")
    data = bytearray(open(archive("two-1").path, "rb").read())
    data[40] ^= 0x80  # inside the fixed block
    with open(path, "wb") as f:
        f.write(data)
    with pytest.raises(kelvane.Error) as caught:
        Image.open(path)
    assert caught.value.code == 6
