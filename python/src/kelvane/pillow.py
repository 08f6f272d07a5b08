"""A Pillow plugin for page archives: after `import kelvane.pillow`, Image.open opens a page
archive as an image of one frame a page (mode "1", upright), each frame read straight
through the page index. The plugin claims a file whose start is encode's local header and
whose end holds a page index; every other file, plain ZIPs among them, stays with Pillow's
other plugins. A file opened from disk is read through its descriptor, any other file
object (BytesIO, a decompressing reader) through the bytes it gives."""
from __future__ import annotations

import io
import os
import struct
from typing import IO, Any, BinaryIO, List, Optional, Union

from PIL import Image, ImageFile

from . import Archive, Page

FORMAT = "KELVANE"

# The local header's first ten bytes as encode writes them: signature, version needed 10,
# no flags, deflate.
LOCAL_HEAD = b"PK\x03\x04\x0a\x00\x00\x00\x08\x00"
END_RECORD = 22
INDEX_RECORD = 8
INDEX_TAIL = 4
MAX_PAGES = 256


def _accept(prefix: bytes) -> bool:
    return prefix[:len(LOCAL_HEAD)] == LOCAL_HEAD


def _has_page_index(fp: IO[bytes]) -> bool:
    """Whether the file ends in an end record and a page index that agree, read from its
    last 2,074 bytes at most."""
    size = fp.seek(0, os.SEEK_END)
    if size < END_RECORD + INDEX_TAIL:
        return False
    fp.seek(size - 2)
    (comment_len,) = struct.unpack("<H", fp.read(2))
    if comment_len < INDEX_TAIL or (comment_len - INDEX_TAIL) % INDEX_RECORD:
        return False
    n = (comment_len - INDEX_TAIL) // INDEX_RECORD
    if n > MAX_PAGES or size < END_RECORD + comment_len:
        return False
    fp.seek(size - END_RECORD - comment_len)
    tail = fp.read(END_RECORD + comment_len)
    if len(tail) != END_RECORD + comment_len:
        return False
    signature, disk, cd_disk, here, entries = struct.unpack_from("<4sHHHH", tail)
    (record_len,) = struct.unpack_from("<H", tail, 20)
    orient, count = tail[END_RECORD + INDEX_RECORD * n], tail[END_RECORD + INDEX_RECORD * n + 1]
    return (signature == b"PK\x05\x06" and (disk, cd_disk, here, entries) == (0, 0, 1, 1) and
            record_len == comment_len and count == n & 0xFF and 1 <= orient <= 8)


def _archive_source(fp: IO[bytes]) -> Optional[Union[BinaryIO, bytes]]:
    """What Archive opens for fp, or None when fp is not a page archive (no page index at
    its end): a file of the disk as it is (its descriptor reads what fp reads), anything
    else by the bytes it gives from its start."""
    try:
        found = _has_page_index(fp)
        fp.seek(0)
    except (OSError, ValueError, AttributeError, struct.error):
        return None
    if not found:
        return None
    if isinstance(fp, (io.BufferedReader, io.FileIO)):
        return fp
    data = fp.read()
    fp.seek(0)
    return data


class KelvaneImageFile(ImageFile.ImageFile):  # type: ignore[misc]  # Pillow has no types
    """A page archive as a multi-frame image: frame i is page i."""

    format = FORMAT
    format_description = "page archive"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        source = _archive_source(self.fp)
        if source is None:
            raise SyntaxError("not a page archive")
        # An archive whose page index is in place but which the library refuses raises
        # kelvane.Error here: it is a page archive, and a damaged one.
        self._archive: Optional[Archive] = Archive(source)
        if len(self._archive) == 0:
            self._archive.close()
            raise SyntaxError("a page archive without pages")
        self._n_frames = len(self._archive)
        self._frame = -1
        self._loaded = -1
        self._set_frame(0)

    @property
    def n_frames(self) -> int:
        return self._n_frames

    @property
    def is_animated(self) -> bool:
        return self._n_frames > 1

    def _set_frame(self, frame: int) -> None:
        assert self._archive is not None
        self._page: Page = self._archive[frame]
        self._frame = frame
        self._size = self._page.size
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "1"  # Pillow 10.1 and later
        else:
            self.mode = "1"
        self.info["name"] = self._page.name
        self.im = None
        self.tile: List[Any] = []  # load() below reads the page through the library

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        self._set_frame(frame)

    def tell(self) -> int:
        return self._frame

    def load(self) -> Any:
        if self._loaded != self._frame or self.im is None:
            self.im = self._page.to_image().im
            self.pyaccess = None
            self._loaded = self._frame
        return Image.Image.load(self)

    def _close_archive(self) -> None:
        archive = getattr(self, "_archive", None)
        if archive is not None:
            archive.close()

    def close(self) -> None:
        self._close_archive()
        super().close()

    def __exit__(self, *args: Any) -> None:
        self._close_archive()
        super().__exit__(*args)


Image.register_open(FORMAT, KelvaneImageFile, _accept)
