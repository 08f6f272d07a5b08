"""The page library behind the package: finding libkelvane.so.1 (kelvane.dll on Windows) on
first use, and its many-archive calls through ctypes. Each Archive holds a tif_archive of its
own; the library keeps no state between them and takes no lock, and ctypes lets go of the
GIL during every call, so archives are read from any number of threads at once."""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Any, List, Optional, Tuple

LIBRARY_NAME = "kelvane.dll" if sys.platform == "win32" else "libkelvane.so.1"

# The texts of decode's message table, by code; a code it does not know reads " err".
ERR_TEXT = (
    "",  # 0: success
    " open err",
    " too short",
    " read err",
    " seek err",
    " no memory",
    " tif head err",
    " tif body err",
    " no page",
    " comment err",
    " end dir err",
    " cent dir err",
    " local dir err",
    " rotate err",
    " create err",
    " write err",
    " crc err",
)

NAME_BYTES = 256  # page names are at most 255 bytes

# The library's read call of tif_open_reader_fail: (context, offset, buffer, n) -> bytes
# read; cdecl on every platform, as the library declares it.
READ_AT = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint32)


def err_text(code: int) -> str:
    """decode's message for a result code, with its leading blank."""
    return ERR_TEXT[code] if 0 <= code < len(ERR_TEXT) else " err"


def how_to_get() -> str:
    """What to do when the library is not found."""
    return ("build it (cmake --preset native && cmake --build --preset native puts it in "
            "build/native/bin), install the libkelvane1 .deb or run cmake --install, or set "
            "KELVANE_LIBRARY to the path of %s" % LIBRARY_NAME)


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    p = ctypes.c_void_p
    lib.tif_open_fd_fail.argtypes = [ctypes.c_ssize_t, p]
    lib.tif_open_fd_fail.restype = ctypes.c_int
    lib.tif_open_reader_fail.argtypes = [READ_AT, p, ctypes.c_uint64, ctypes.c_uint32, p]
    lib.tif_open_reader_fail.restype = ctypes.c_int
    lib.tif_page_count.argtypes = [p]
    lib.tif_page_count.restype = ctypes.c_uint32
    # The six places as addresses: they are the fields of one record (PageValues below).
    lib.tif_read_page_fail.argtypes = [p, ctypes.c_uint32] + [p] * 8
    lib.tif_read_page_fail.restype = ctypes.c_int
    # The pixels' address as a plain integer, the cheapest argument ctypes converts.
    lib.tif_read_pixels_fail.argtypes = [p, ctypes.c_uint32, ctypes.c_uint8, ctypes.c_uint8, p]
    lib.tif_read_pixels_fail.restype = ctypes.c_int
    lib.tif_read_pixels_many_fail.argtypes = [p, ctypes.c_uint32, p, ctypes.c_uint8, ctypes.c_uint8, p, p]
    lib.tif_read_pixels_many_fail.restype = ctypes.c_int
    lib.tif_verify_fail.argtypes = [p]
    lib.tif_verify_fail.restype = ctypes.c_int
    lib.tif_close.argtypes = [p]
    lib.tif_close.restype = None
    return lib


def _load() -> Tuple[ctypes.CDLL, str]:
    """The page library and where it came from: KELVANE_LIBRARY when set, else the copy
    beside this package, else whatever the system's loader finds by name."""
    tried: List[str] = []
    chosen = os.environ.get("KELVANE_LIBRARY", "")
    if chosen:
        candidates = [chosen]
    else:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
        candidates = ([beside] if os.path.exists(beside) else []) + [LIBRARY_NAME]
    for path in candidates:
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append("%s: %s" % (path, e))
            continue
        try:
            return _bind(lib), path
        except AttributeError as e:
            tried.append("%s: not the page library 1.1 or later (%s)" % (path, e))
    where = "KELVANE_LIBRARY=%s" % chosen if chosen else "beside the package or by the system's loader"
    raise ImportError("kelvane: the page library %s cannot be loaded (%s): %s. To get it, %s."
                      % (LIBRARY_NAME, where, "; ".join(tried), how_to_get()))


_loaded: Optional[Tuple[ctypes.CDLL, str]] = None
_load_lock = threading.Lock()


def library() -> ctypes.CDLL:
    """The page library, loaded on the first call: ImportError, saying how to get it, when
    it cannot be."""
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                _loaded = _load()
    return _loaded[0]


def library_path() -> str:
    """Where the page library was loaded from (loading it first)."""
    library()
    assert _loaded is not None
    return _loaded[1]


class PageValues(ctypes.Structure):
    """The places tif_read_page_fail writes."""

    _fields_ = [("w", ctypes.c_uint16), ("h", ctypes.c_uint16), ("rot", ctypes.c_uint16),
                ("offset", ctypes.c_uint32), ("byte_cnt", ctypes.c_uint32),
                ("name_len", ctypes.c_uint32)]


_OFFSETS = tuple(getattr(PageValues, f).offset for f in ("w", "h", "rot", "offset", "byte_cnt", "name_len"))


class Scratch:
    """One thread's places for tif_read_page_fail: the six values and a name buffer, with
    their addresses ready (plain addresses are the cheapest ctypes arguments)."""

    __slots__ = ("values", "name", "places")

    def __init__(self) -> None:
        self.values = PageValues()
        self.name = ctypes.create_string_buffer(NAME_BYTES)
        base = ctypes.addressof(self.values)
        self.places = tuple(base + o for o in _OFFSETS)


_local = threading.local()


def scratch() -> Scratch:
    """This thread's Scratch."""
    s: Optional[Scratch] = getattr(_local, "scratch", None)
    if s is None:
        s = _local.scratch = Scratch()
    return s


class Handle:
    """One open tif_archive and what must outlive it: the descriptor it reads (owned, closed
    with it) or the bytes and the read call of an archive in memory."""

    __slots__ = ("arc", "fd", "keep", "closed", "__weakref__")

    def __init__(self) -> None:
        self.arc: Optional[int] = None
        self.fd = -1
        self.keep: Tuple[Any, ...] = ()
        self.closed = False


def open_fd_fail(handle: Handle, fd: int) -> int:
    """Opens the archive in the descriptor fd, which the handle then owns. The library's code."""
    lib = library()
    arc = ctypes.c_void_p()
    native = fd
    if sys.platform == "win32":
        import msvcrt
        native = msvcrt.get_osfhandle(fd)
    code: int = lib.tif_open_fd_fail(native, ctypes.byref(arc))
    if code == 0:
        handle.arc, handle.fd = arc.value, fd
    return code


def open_memory_fail(handle: Handle, data: "ctypes.Array[ctypes.c_char]") -> int:
    """Opens the archive held in data, through a read call that copies out of it."""
    lib = library()
    base, size = ctypes.addressof(data), len(data)

    def read_at(_context: Optional[int], offset: int, buf: Optional[int], n: int) -> int:
        if offset >= size or buf is None:
            return 0
        n = min(n, size - offset)
        ctypes.memmove(buf, base + offset, n)
        return n

    call = READ_AT(read_at)
    arc = ctypes.c_void_p()
    code: int = lib.tif_open_reader_fail(call, None, size, 0, ctypes.byref(arc))
    if code == 0:
        handle.arc, handle.keep = arc.value, (data, call)
    return code


def release(handle: Handle) -> None:
    """Closes the handle's archive and its descriptor; harmless twice."""
    if handle.closed:
        return
    handle.closed = True
    arc, handle.arc = handle.arc, None
    if arc is not None:
        library().tif_close(arc)
    if handle.fd >= 0:
        os.close(handle.fd)
        handle.fd = -1
    handle.keep = ()


def page_count(handle: Handle) -> int:
    """The number of pages of an open handle."""
    n: int = library().tif_page_count(handle.arc)
    return n


def read_page_fail(handle: Handle, s: Scratch, index: int, data: Optional[int], with_name: bool) -> int:
    """tif_read_page_fail into the scratch's values (and its name when with_name); data is
    the address of byte_cnt bytes or None."""
    code: int = library().tif_read_page_fail(handle.arc, index, *s.places, data,
                                             s.name if with_name else None)
    return code


def read_pixels_fail(handle: Handle, index: int, address: int) -> int:
    """tif_read_pixels_fail: the page's pixels upright at address, one byte each, 1 where
    black and 0 where white."""
    code: int = library().tif_read_pixels_fail(handle.arc, index, 1, 0, address)
    return code


def read_pixels_many_fail(handle: Handle, indices: List[int], addresses: List[int]) -> Tuple[int, int]:
    """tif_read_pixels_many_fail: page indices[k] upright at addresses[k], as
    read_pixels_fail writes one, in one call. (code, how many pages were written)."""
    n = len(indices)
    done = ctypes.c_uint32()
    code: int = library().tif_read_pixels_many_fail(handle.arc, n, (ctypes.c_uint32 * n)(*indices), 1, 0,
                                                    (ctypes.c_void_p * n)(*addresses), ctypes.byref(done))
    return code, done.value


def verify_fail(handle: Handle) -> int:
    """tif_verify_fail of an open handle."""
    code: int = library().tif_verify_fail(handle.arc)
    return code

