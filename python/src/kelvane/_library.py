"""The page library behind the package: finding libkelvane.so.1 (kelvane.dll on Windows),
its three functions through ctypes, and the one archive it holds at a time, shared by
every Archive of the process behind one lock."""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional, Tuple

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
)
OPEN_ERR = 1

NAME_BYTES = 256  # page names are at most 255 bytes


def err_text(code: int) -> str:
    return ERR_TEXT[code] if 0 <= code < len(ERR_TEXT) else " err"


def _how_to_get() -> str:
    return ("build it (cmake --preset native && cmake --build --preset native puts it in "
            "build/native/bin), install the page-archiver .deb or run cmake --install, or set "
            "KELVANE_LIBRARY to the path of %s" % LIBRARY_NAME)


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    u32p = ctypes.POINTER(ctypes.c_uint32)
    lib.init_tif_fail.argtypes = [ctypes.c_char_p, u32p]
    lib.init_tif_fail.restype = ctypes.c_int
    # The six places as addresses: they are the fields of one record (PageValues below).
    lib.tif_get_page_fail.argtypes = [ctypes.c_uint32] + [ctypes.c_void_p] * 7 + [ctypes.c_char_p]
    lib.tif_get_page_fail.restype = ctypes.c_int
    lib.fini_tif.argtypes = []
    lib.fini_tif.restype = None
    return lib


def load_library() -> Tuple[ctypes.CDLL, str]:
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
            tried.append("%s: not the page library (%s)" % (path, e))
    where = "KELVANE_LIBRARY=%s" % chosen if chosen else "beside the package or by the system's loader"
    raise ImportError("kelvane: the page library %s cannot be loaded (%s): %s. To get it, %s."
                      % (LIBRARY_NAME, where, "; ".join(tried), _how_to_get()))


lib, library_path = load_library()

# One archive at a time is open in the library: `current` is the handle whose file that
# is, None when none is. Every call into the library, and every switch, holds `lock`.
lock = threading.Lock()


class Handle:
    """One Archive's hold on the library: the path it reopens by and the file it must find
    there, and whether it is closed."""

    __slots__ = ("path", "identity", "page_count", "closed", "__weakref__")

    def __init__(self, path: bytes) -> None:
        self.path = path
        self.identity: Tuple[int, int, int, int] = (0, 0, 0, 0)
        self.page_count = 0
        self.closed = False


current: Optional[Handle] = None


def _identity(path: bytes) -> Optional[Tuple[int, int, int, int]]:
    """What tells the file at path from another that replaced it."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _native_path(path: bytes) -> bytes:
    # The library takes the ANSI code page's bytes on Windows and the file system's bytes
    # elsewhere.
    if sys.platform == "win32":
        return os.fsdecode(path).encode("mbcs")
    return path


def open_fail(handle: Handle) -> int:
    """Opens the handle's archive in the library, closing whatever it held; fills the page
    count and the file's identity. Holds `lock`. Returns the library's code."""
    global current
    count = ctypes.c_uint32(0)
    current = None
    code: int = lib.init_tif_fail(_native_path(handle.path), ctypes.byref(count))
    if code:
        lib.fini_tif()
        return code
    identity = _identity(handle.path)
    if identity is None:
        lib.fini_tif()
        return OPEN_ERR
    handle.identity = identity
    handle.page_count = count.value
    current = handle
    return 0


def switch_fail(handle: Handle) -> int:
    """Makes the handle's archive the library's, reopening it by its absolute path when
    another was in use. The file found there must be the one first opened, unchanged.
    Holds `lock`. Returns the library's code."""
    global current
    if current is handle:
        return 0
    before = _identity(handle.path)
    if before is None or before != handle.identity:
        return OPEN_ERR
    count = ctypes.c_uint32(0)
    current = None
    code: int = lib.init_tif_fail(_native_path(handle.path), ctypes.byref(count))
    if code == 0 and (count.value != handle.page_count or _identity(handle.path) != handle.identity):
        code = OPEN_ERR
    if code:
        lib.fini_tif()
        return code
    current = handle
    return 0


def release(handle: Handle) -> None:
    """Closes the handle; the library lets go of its file when it is the one held."""
    global current
    with lock:
        handle.closed = True
        if current is handle:
            lib.fini_tif()
            current = None


class PageValues(ctypes.Structure):
    """The places tif_get_page_fail writes."""

    _fields_ = [("w", ctypes.c_uint16), ("h", ctypes.c_uint16), ("rot", ctypes.c_uint16),
                ("offset", ctypes.c_uint32), ("byte_cnt", ctypes.c_uint32),
                ("name_len", ctypes.c_uint32)]


# Scratch of every call, used under `lock` only: the six values and the name buffer, with
# the places passed as plain addresses (the cheapest form of a ctypes argument).
values = PageValues()
name_buf = ctypes.create_string_buffer(NAME_BYTES)
_places = tuple(ctypes.addressof(values) + getattr(PageValues, f).offset
                for f in ("w", "h", "rot", "offset", "byte_cnt", "name_len"))


def get_page_fail(index: int, data: Optional[int], with_name: bool) -> int:
    """tif_get_page_fail into `values` (and `name_buf` when with_name); data is the address
    of byte_cnt bytes or None. Holds `lock`, and the archive is the library's."""
    code: int = lib.tif_get_page_fail(index, *_places, data, name_buf if with_name else None)
    return code


def _after_fork_in_child() -> None:
    # The child shares the parent's open file, and with it the file position: it must not
    # read through it. The library lets go of it at the next open, which every Archive in
    # the child now makes by path.
    global current, lock
    lock = threading.Lock()
    current = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)
