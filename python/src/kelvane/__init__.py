"""Page archives from Python: every page of an archive that encode writes, through the page
library kelvane (libkelvane.so.1, or kelvane.dll on Windows), as its stored strip, as a
Pillow image or as a numpy array; and archives written from pictures by encode itself.

    import kelvane
    with kelvane.open("pages.zip") as book:
        for page in book:
            print(page.name, page.width, page.height)
        picture = book[-1].to_image()
        first = book["p000.bmp"].to_array()

Any number of archives may be open at once and read from any threads at once. The library
is loaded on first use; kelvane.library_path tells where from.
"""
from __future__ import annotations

import ctypes
import errno as _errno
import io
import operator
import os
import stat
import weakref
from typing import (TYPE_CHECKING, Any, BinaryIO, Dict, Iterable, Iterator, List, NoReturn, Optional, Tuple,
                    Union, overload)

from . import _library
from ._library import ERR_TEXT, err_text
from ._writer import write

if TYPE_CHECKING:
    import numpy
    import numpy.typing as npt
    from PIL import Image

__all__ = ["Archive", "Error", "Page", "open", "write", "ERR_TEXT"]
__version__ = "1.1.0"

OPEN_ERR = 1
TIF_BODY_ERR = 7
ROTATE_ERR = 13

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Source = Union[PathArg, BinaryIO, bytes, bytearray, memoryview, io.BytesIO]


def __getattr__(name: str) -> Any:
    # library_path: where the page library was loaded from, loading it on first use
    # (ImportError, saying how to get the library, when it cannot be loaded).
    if name == "library_path":
        return _library.library_path()
    raise AttributeError("module 'kelvane' has no attribute %r" % name)


class Error(OSError):
    """An archive or a page the page library refuses, or a file that cannot be opened.

    `code` is the library's result code (1 to 16; 0 for a failure of encode in write()),
    `message` its text from decode's table without the leading blank ("open err", ...) or
    encode's message, `path` the archive's path (or a description
    of the object it was opened from) and `page` the page's index, or None for the archive
    as a whole. str() reads as decode reports: the path followed directly by the message.
    A file that is missing, a folder or not permitted raises a subclass that is also a
    FileNotFoundError, an IsADirectoryError or a PermissionError, with `errno` set."""

    def __init__(self, code: int, path: str, page: Optional[int] = None, detail: str = "",
                 errno: Optional[int] = None, message: Optional[str] = None) -> None:
        text = message if message is not None else err_text(code).lstrip()
        super().__init__(errno, os.strerror(errno) if errno else text)
        self.code = code
        self.message = text
        self.path = path
        self.page = page
        self.detail = detail
        self.filename = path

    def __str__(self) -> str:
        where = self.path if self.page is None else "%s page %d" % (self.path, self.page)
        return where + " " + self.message + (" (%s)" % self.detail if self.detail else "")

    def __reduce__(self) -> Tuple[Any, Tuple[int, str, Optional[int], str, Optional[int], str]]:
        return (type(self), (self.code, self.path, self.page, self.detail, self.errno, self.message))


class _NotFound(Error, FileNotFoundError):
    """kelvane.Error for a missing file."""


class _IsADirectory(Error, IsADirectoryError):
    """kelvane.Error for a folder."""


class _NotPermitted(Error, PermissionError):
    """kelvane.Error for a file that may not be read."""


_BY_ERRNO: Dict[int, type] = {_errno.ENOENT: _NotFound, _errno.EISDIR: _IsADirectory,
                              _errno.EACCES: _NotPermitted, _errno.EPERM: _NotPermitted}


def _os_error(e: OSError, path: str) -> Error:
    cls = _BY_ERRNO.get(e.errno or 0, Error)
    err: Error = cls(OPEN_ERR, path, errno=e.errno)  # str() as decode reports; strerror set
    return err


def _open_path(raw: bytes, path: str) -> int:
    """A descriptor of the regular file at raw, or the Error for why not."""
    flags = os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)
    # O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    try:
        fd = os.open(raw, flags | getattr(os, "O_NONBLOCK", 0))
    except OSError as e:
        raise _os_error(e, path) from None
    try:
        mode = os.fstat(fd).st_mode
    except OSError as e:
        os.close(fd)
        raise _os_error(e, path) from None
    if stat.S_ISDIR(mode):
        os.close(fd)
        raise _IsADirectory(OPEN_ERR, path, errno=_errno.EISDIR)
    if not stat.S_ISREG(mode):
        os.close(fd)
        raise Error(OPEN_ERR, path, detail="not a regular file")
    return fd


class Archive:
    """An open page archive: a sequence of its pages, found by index or by name.

    Closes on close(), at the end of a with block, or when dropped. Each archive holds the
    page library's record of its own and an open file (or its bytes), so that any number
    may be open at once and each read from several threads at once."""

    def __init__(self, source: Source) -> None:
        _library.library()  # first: without it, nothing else is worth doing
        handle = _library.Handle()
        self.path: str = ""
        self._names: Optional[Dict[bytes, int]] = None
        # bytes are a path unless they hold a NUL byte, which no path has and every archive
        # does (in its first header).
        data: Optional[bytes] = None
        if isinstance(source, io.BytesIO):
            data = source.getvalue()
        elif isinstance(source, (bytearray, memoryview)) or (isinstance(source, bytes) and b"\0" in source):
            data = bytes(memoryview(source))
        if data is not None:
            self.path = "<%d bytes>" % len(data)
            buf = ctypes.create_string_buffer(data, len(data))
            code = _library.open_memory_fail(handle, buf)
        elif isinstance(source, (str, bytes, os.PathLike)):
            raw = os.fsencode(source)
            if b"\0" in raw:
                raise ValueError("embedded null byte")
            self.path = os.fsdecode(os.path.abspath(raw))
            fd = _open_path(raw, self.path)
            code = self._adopt(handle, fd)
        elif hasattr(source, "fileno"):
            try:
                fd = source.fileno()
            except (OSError, io.UnsupportedOperation):
                raise TypeError("a file object without a descriptor (fileno()): pass its bytes") from None
            self.path = os.fsdecode(getattr(source, "name", "")) if isinstance(getattr(source, "name", None),
                                                                               (str, bytes)) else "<fd %d>" % fd
            # A descriptor of our own: the caller may close the file object whenever.
            code = self._adopt(handle, os.dup(fd))
        else:
            raise TypeError("kelvane.open takes a path, a binary file object with fileno(), bytes or BytesIO, "
                            "not %s" % type(source).__name__)
        if code:
            raise Error(code, self.path)
        self._handle = handle
        self._count = _library.page_count(handle)
        # A page's values cannot change, so each is asked of the library once.
        self._values: List[Optional[Tuple[int, int, int, int, int, bytes]]] = [None] * self._count
        self._finalizer = weakref.finalize(self, _library.release, handle)

    @staticmethod
    def _adopt(handle: "_library.Handle", fd: int) -> int:
        code = _library.open_fd_fail(handle, fd)
        if code:
            os.close(fd)
        return code

    def close(self) -> None:
        """Closes the archive and lets go of its file; harmless twice."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the archive is closed."""
        return self._handle.closed

    def __enter__(self) -> "Archive":
        self._check_open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        handle = getattr(self, "_handle", None)
        state = "closed" if handle is None or handle.closed else "%d pages" % self._count
        return "<kelvane.Archive %r, %s>" % (self.path, state)

    def __reduce__(self) -> NoReturn:
        raise TypeError("cannot pickle kelvane.Archive: it holds an open file; pickle its path")

    def _check_open(self) -> None:
        if self._handle.closed:
            raise ValueError("I/O operation on closed archive")

    def __len__(self) -> int:
        self._check_open()
        return self._count

    @overload
    def __getitem__(self, index: int) -> "Page": ...

    @overload
    def __getitem__(self, index: slice) -> List["Page"]: ...

    @overload
    def __getitem__(self, index: str) -> "Page": ...

    def __getitem__(self, index: Union[int, slice, str, bytes]) -> Union["Page", List["Page"]]:
        """A page by index (negative from the end), a list by slice, or a page by its stored
        name (str or bytes; KeyError when no page has it)."""
        n = len(self)
        if isinstance(index, slice):
            return [self._page(i) for i in range(*index.indices(n))]
        if isinstance(index, (str, bytes)):
            i = self._index_of(index)
            if i is None:
                raise KeyError(index)
            return self._page(i)
        i = operator.index(index)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError("page index out of range")
        return self._page(i)

    def __contains__(self, name: object) -> bool:
        """True when a page has this stored name (str or bytes)."""
        return isinstance(name, (str, bytes)) and self._index_of(name) is not None

    def __iter__(self) -> Iterator["Page"]:
        for i in range(len(self)):
            yield self._page(i)

    def names(self) -> List[str]:
        """The stored names of the pages, in order."""
        return [p.name for p in self]

    def to_arrays(self, indices: Optional[Iterable[int]] = None) -> List["npt.NDArray[numpy.bool_]"]:
        """The pages at indices (negative from the end; every page when None), in that order,
        each as Page.to_array() gives it, read in one call of the library that lets the GIL go
        once for all of them: the way for many threads to read many pages at once, as each
        page's own call costs a hand-over of the GIL between threads."""
        n = len(self)
        wanted = list(range(n)) if indices is None else [operator.index(i) for i in indices]
        for k, i in enumerate(wanted):
            if not -n <= i < n:
                raise IndexError("page index out of range")
            wanted[k] = i % n
        np = _numpy()
        arrays = []
        for i in wanted:
            page = self._page(i)
            arrays.append(np.empty((page.height, page.width), np.bool_))
        if wanted:
            code, done = _library.read_pixels_many_fail(self._handle, wanted, [a.ctypes.data for a in arrays])
            if code:
                raise Error(code, self.path, wanted[done])
        return arrays

    def verify(self) -> None:
        """Reads every strip and name once and checks the CRC-32 and sizes of the archive's
        data against its ZIP headers: kelvane.Error (code 16, "crc err") when they differ.
        Opening reads no strip, so only this finds a damaged one."""
        self._check_open()
        code = _library.verify_fail(self._handle)
        if code:
            raise Error(code, self.path)

    def _index_of(self, name: Union[str, bytes]) -> Optional[int]:
        raw = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
        if self._names is None:
            names: Dict[bytes, int] = {}
            for p in self:
                names.setdefault(p.raw_name, p.index)  # the first page of a name
            self._names = names
        return self._names.get(raw)

    def _page(self, i: int) -> "Page":
        self._check_open()
        known = self._values[i]
        if known is not None:
            return Page(self, i, *known)
        s = _library.scratch()
        code = _library.read_page_fail(self._handle, s, i, None, True)
        if code:
            raise Error(code, self.path, i)
        v = s.values
        known = self._values[i] = (v.w, v.h, v.rot, v.offset, v.byte_cnt, s.name.raw[:v.name_len])
        return Page(self, i, *known)


class Page:
    """One page as the archive's page index gives it: the picture's width and height, the
    orientation 1 to 8 its strip is stored in, the place of the strip in the archive file
    and the stored name. The strip itself is read when asked for.

    A Page cannot be changed; two pages are equal when they are the same page (index) of
    the same Archive object, and hash alike. np.asarray(page) is page.to_array()."""

    __slots__ = ("_v",)
    _v: Tuple[Any, ...]  # (archive, index, width, height, rotation, offset, byte_count, raw_name)

    def __init__(self, archive: Archive, index: int, width: int, height: int, rotation: int,
                 offset: int, byte_count: int, raw_name: bytes) -> None:
        object.__setattr__(self, "_v", (archive, index, width, height, rotation, offset, byte_count, raw_name))

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("kelvane.Page is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("kelvane.Page is immutable")

    @property
    def archive(self) -> Archive:
        """The Archive the page belongs to."""
        a: Archive = self._v[0]
        return a

    @property
    def index(self) -> int:
        """The page's index in its archive, from 0."""
        i: int = self._v[1]
        return i

    @property
    def width(self) -> int:
        """The picture's width in pixels, as the page index holds it."""
        w: int = self._v[2]
        return w

    @property
    def height(self) -> int:
        """The picture's height in pixels, as the page index holds it."""
        h: int = self._v[3]
        return h

    @property
    def rotation(self) -> int:
        """The orientation 1 to 8 (TIFF tag 0x112) the strip is stored in."""
        r: int = self._v[4]
        return r

    @property
    def offset(self) -> int:
        """Where the strip lies in the archive file."""
        o: int = self._v[5]
        return o

    @property
    def byte_count(self) -> int:
        """The strip's size in bytes."""
        n: int = self._v[6]
        return n

    @property
    def raw_name(self) -> bytes:
        """The stored name as its bytes."""
        b: bytes = self._v[7]
        return b

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Page):
            return NotImplemented
        return self.archive is other.archive and self.index == other.index

    def __hash__(self) -> int:
        return hash((id(self.archive), self.index))

    def __reduce__(self) -> NoReturn:
        raise TypeError("cannot pickle kelvane.Page: its archive holds an open file")

    @property
    def name(self) -> str:
        """The stored name, its bytes as UTF-8 (bytes that are not come back as surrogates,
        as os.fsdecode gives them)."""
        return self.raw_name.decode("utf-8", "surrogateescape")

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height) of the picture."""
        return (self.width, self.height)

    def __repr__(self) -> str:
        return "<kelvane.Page %d %r %dx%d rotation %d>" % (self.index, self.name, self.width,
                                                         self.height, self.rotation)

    def _layout(self) -> Tuple[int, int, int]:
        """(strip rows, pixels a row, bytes a row) of the stored strip."""
        if not 1 <= self.rotation <= 8:
            raise Error(ROTATE_ERR, self.archive.path, self.index)
        rows, across = (self.height, self.width) if self.rotation <= 4 else (self.width, self.height)
        row_bytes = (across + 7) // 8
        if rows * row_bytes > self.byte_count:
            raise Error(TIF_BODY_ERR, self.archive.path, self.index)
        return rows, across, row_bytes

    def _read_into(self, address: Optional[int]) -> None:
        """The strip's byte_count bytes to address (the archive's values cannot change while
        it is open, so they fit)."""
        archive = self.archive
        archive._check_open()
        if address is None:
            return
        code = _library.read_page_fail(archive._handle, _library.scratch(), self.index, address, False)
        if code:
            raise Error(code, archive.path, self.index)

    def strip(self) -> bytes:
        """The stored strip as the library reads it: rows of whole bytes, the leftmost pixel
        in the top bit, a set bit black; rows across the picture for orientations 1 to 4,
        down it for 5 to 8."""
        buf = bytearray(self.byte_count)
        if buf:
            self._read_into(ctypes.addressof((ctypes.c_char * len(buf)).from_buffer(buf)))
        else:
            self._read_into(None)
        return bytes(buf)

    def to_image(self) -> "Image.Image":
        """The page upright as a Pillow image of mode "1": black where the page is black."""
        from PIL import Image

        rows, across, _ = self._layout()
        if not rows or not across:  # no pixels, which Pillow's decoders cannot take
            self._read_into(None)
            return Image.new("1", self.size)
        stored = Image.frombytes("1", (across, rows), self.strip(), "raw", "1;I")
        method = _TRANSPOSE[self.rotation]
        if method is None:
            return stored
        # Pillow 9.1 and later name the methods in Image.Transpose; earlier, in Image.
        return stored.transpose(getattr(getattr(Image, "Transpose", Image), method))

    def to_array(self, contiguous: bool = True) -> "npt.NDArray[numpy.bool_]":
        """The page upright as a C-contiguous numpy bool array of shape (height, width), True
        where the page is black, whatever the orientation: the library reads the strip and
        unpacks it in the picture's row order in one call, with the GIL let go. contiguous
        is still accepted; every array is C-contiguous (as torch.from_numpy needs)."""
        v = self._v
        handle = v[0]._handle
        if handle.closed:
            raise ValueError("I/O operation on closed archive")
        np = _numpy()
        pixels: "npt.NDArray[numpy.bool_]" = np.empty((v[3], v[2]), np.bool_)
        code = _library.read_pixels_fail(handle, v[1], pixels.ctypes.data)
        if code:
            raise Error(code, v[0].path, v[1])
        return pixels

    def __array__(self, dtype: Any = None, copy: Any = None) -> "npt.NDArray[Any]":
        a = self.to_array()
        return a if dtype is None else a.astype(dtype)


_np: Any = None


def _numpy() -> Any:
    """numpy, imported on first use (the package works without it until arrays are asked for)."""
    global _np
    if _np is None:
        import numpy

        _np = numpy
    return _np


# The stored strip turned upright: the transposition of each orientation, as Pillow names it.
_TRANSPOSE = (None, None, "FLIP_LEFT_RIGHT", "ROTATE_180", "FLIP_TOP_BOTTOM", "TRANSPOSE",
              "ROTATE_270", "TRANSVERSE", "ROTATE_90")


def open(source: Source) -> Archive:  # noqa: A001 - the name a reader expects
    """Opens a page archive and checks its structure (not yet its strips: see
    Archive.verify()). source is a path (str, bytes or os.PathLike), a binary file object
    with fileno() (read through a descriptor of the archive's own, so the file object may
    be closed), or the archive's bytes (bytes, bytearray, memoryview or io.BytesIO, copied
    once): bytes are taken as a path unless they hold a NUL byte, as an archive always does.
    kelvane.Error when the file cannot be opened or the library refuses it."""
    return Archive(source)
