/* The page library kelvane: reads the page archives that encode writes (one ZIP entry
   holding a multi-page TIFF, the page index in the ZIP comment) and hands out each page,
   from any number of archives at once, or from one at a time through the three calls that
   decode uses. */
#pragma once
#include <stdint.h>

/* Calling convention: cdecl on 32-bit Windows (stated, so that a caller built with another
   default still calls right), the platform's C convention elsewhere. C linkage, undecorated. */
#if defined(_WIN32)
#define KELVANE_CALL __cdecl
#else
#define KELVANE_CALL
#endif

/* KELVANE_STATIC: the library is linked in as an archive (unit tests, fuzz target).
   KELVANE_BUILD: the shared library itself is being built. */
#if defined(KELVANE_STATIC)
#define KELVANE_API
#elif defined(_WIN32) && defined(KELVANE_BUILD)
#define KELVANE_API __declspec(dllexport)
#elif defined(_WIN32)
#define KELVANE_API __declspec(dllimport)
#else
#define KELVANE_API __attribute__((visibility("default")))
#endif

/* Result codes: 0 is success; the numbers are those of decode's message table.

   code  message          when
   1     " open err"      the archive cannot be opened, the path is missing, or a page is
                          asked for while no archive is open (before a successful
                          init_tif_fail or after fini_tif, or of a null tif_archive); a
                          descriptor that is not open or not of a regular file
   2     " too short"     the file is shorter than the smallest archive, than its comment
                          length needs, or than its end record says (the central directory
                          would run past the end record: bytes are missing before it)
   3     " read err"      a read gives fewer bytes than asked
   4     " seek err"      the file's size cannot be learnt
   5     " no memory"     the many-archive calls only: an archive's record (about 62 KB) or a
                          read buffer (up to 64 KB) cannot be allocated; the three calls of
                          one archive at a time work in static buffers and never give it
   6     " tif head err"  the header region: the fixed-Huffman block does not inflate to
                          exactly the region, is followed by anything but the three zero
                          bits of a stored block's header and zero padding, does not end
                          where the first strip's block begins, or is longer than any
                          region of that many pages can need; or the inflated region
                          differs from the one the page index implies (TIFF header, IFD
                          chain, any of a page's eight entries: size for the orientation,
                          Orientation, StripOffsets, StripByteCounts, PageName's count
                          and offset)
   7     " tif body err"  a stored block's header (the 00 byte before pages 1.., LEN,
                          NLEN) does not match its page's strip and name, or the entry
                          data does not end with the final block 03 00
   8     " no page"       the page index is not below the page count
   9     " comment err"   the page index: a comment length that is not 8 n + 4 for
                          n <= 256, the end record's comment length differs from the one
                          at the end of the file, the count byte is not the low 8 bits of
                          n, a page's strip and name would not fit one stored block, the
                          strips are not in order each strip_bytes + name_len + 5 bytes
                          after the one before, the first does not leave room for the
                          records and a fixed block before it, or the last does not end
                          right before the final block
   10    " end dir err"   the end record: signature, disk numbers, entry counts, a central
                          directory size that is not 46 + a name of 1 to 255 bytes, a
                          central directory that ends before the end record or leaves no
                          room for the entry before it
   11    " cent dir err"  the central directory header: signature, a fixed field unlike
                          encode's (versions 20 and 10, flags, method 8, name length,
                          extra and comment lengths, disk, attributes, local header at 0),
                          a compressed size that is not the entry data's, an uncompressed
                          size that is not the TIFF image's the page index implies
   12    " local dir err" the local header: signature, a fixed field unlike encode's, or a
                          field or the entry name that differs from the central directory's
   13    " rotate err"    the orientation byte of the page index is not 1 to 8
   14, 15                 never: the library writes nothing
   16    " crc err"       tif_verify_fail, tif_check_fail: the CRC-32 of the entry's data
                          (header region, every strip and name) or its sizes differ from
                          the local header's and the central directory's

   init_tif_fail checks in the order the file is read, and the first failing check gives
   the code: file size and comment length (2, 9), end record (10, 9, 2), page index
   (9, 13; and 6 when the room it leaves for the fixed block is more than any header
   region of that many pages needs), final block and central directory (7, 11), local
   header (12), header region (6), page 0's stored-block header, which comes with the
   fixed block, and those of pages 1 onwards (7).

   An archive of zero pages is accepted when consistent in itself: a comment of 4 bytes
   (orientation 1..8, count 0, length 4), a header region of 8 bytes ("II", 42, a first
   IFD offset of 0) in the fixed block, which ends as always with the three zero bits that
   encode's writer appends, and the final block right behind it (compressed size F + 2). */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Many archives at once ----

   Each open archive is a tif_archive of its own; the library keeps no global state and
   takes no lock. Distinct archives may be used from any threads; one archive may be read
   from several threads at once (tif_page_count, tif_read_page_fail, tif_verify_fail), as
   every read is a positioned one that moves no shared file position. Only tif_close must
   not overlap any other call on its archive. Opening checks the archive exactly as
   init_tif_fail does (same reads, same codes, same order). */

typedef struct tif_archive tif_archive; /* one open archive; opaque */

/* Reads n bytes at `offset` of the archive into buf; returns how many were read (fewer only
   at the end of the data or on an error). Called from several threads at once when the
   archive is read from several threads. */
typedef uint32_t(KELVANE_CALL* tif_read_at_fn)(void* context, uint64_t offset, void* buf, uint32_t n);

/* Flag of tif_open_reader_fail. Opening then reads only the end of the archive (the end
   record with the page index, the central directory and the final block in front of them)
   and its start (the local header, the fixed block with the header region and page 0's
   block header): two contiguous ranges. Each later page's stored-block header is checked
   (code 7, as the open would) when the page is first read, in one read with its strip and
   name; tif_verify_fail checks them all. */
enum { TIF_DEFER_PAGE_CHECKS = 1 };

/* Open calls: on 0, *arc holds the open archive until tif_close; on a code *arc is 0 and
   nothing stays open or allocated. A null arc gives 1.

   tif_open_fail: the archive at path (relative to the current directory at this call); the
   library opens the file and closes it in tif_close.
   tif_open_fd_fail: an open file the caller holds: a POSIX file descriptor, or on Windows a
   file HANDLE cast to intptr_t, of a regular file opened for reading. The library never
   closes it and never moves its position; it must stay open until tif_close.
   tif_open_reader_fail: an archive of `size` bytes reached through read(context, ...), from
   memory, a cache or over a network; context must stay valid until tif_close. flags: 0 or
   TIF_DEFER_PAGE_CHECKS. */
KELVANE_API int KELVANE_CALL tif_open_fail(const char* path, tif_archive** arc);
KELVANE_API int KELVANE_CALL tif_open_fd_fail(intptr_t fd, tif_archive** arc);
KELVANE_API int KELVANE_CALL tif_open_reader_fail(tif_read_at_fn read, void* context, uint64_t size,
                                                  uint32_t flags, tif_archive** arc);

/* The number of pages (0 to 256); 0 for a null arc. */
KELVANE_API uint32_t KELVANE_CALL tif_page_count(const tif_archive* arc);

/* The same contract and codes as tif_get_page_fail, on arc (code 1 for a null arc); the
   strip and the name are one positioned read each. With TIF_DEFER_PAGE_CHECKS, a page not
   yet checked is read with its block header in one read, and may give 7 or 5. */
KELVANE_API int KELVANE_CALL tif_read_page_fail(tif_archive* arc, uint32_t index, uint16_t* w, uint16_t* h,
                                                uint16_t* rot, uint32_t* offset, uint32_t* byte_cnt,
                                                uint32_t* name_len, void* data, char* name);

/* Page index's pixels upright, one byte each: `pixels` receives the picture's height rows
   of width bytes (w and h as tif_read_page_fail gives them), top row first and each row left
   to right, whatever the orientation the strip is stored in; `black` where the page is
   black, `white` where it is white (1 and 0 for a mask, 0 and 255 for a grey image). One
   read of the strip, as tif_read_page_fail makes it, into a 64 KB buffer of the call's own.
   The codes of tif_read_page_fail, and 5 when that buffer cannot be allocated; on a code
   nothing is written. */
KELVANE_API int KELVANE_CALL tif_read_pixels_fail(tif_archive* arc, uint32_t index, uint8_t black, uint8_t white,
                                                  uint8_t* pixels);

/* Several pages in one call, each as tif_read_pixels_fail reads it: page indices[k] into
   pixels[k] for k from 0 to count - 1, in that order, through one buffer for all. On a code,
   the pages before the failing one are written and *done (when not 0) says how many; on 0
   *done is count. A caller that lets its other threads run during each call (Python's
   ctypes) pays for that hand-over once a batch instead of once a page. */
KELVANE_API int KELVANE_CALL tif_read_pixels_many_fail(tif_archive* arc, uint32_t count, const uint32_t* indices,
                                                       uint8_t black, uint8_t white, uint8_t* const* pixels,
                                                       uint32_t* done);

/* Checks arc whole, as tif_check_fail below does: reads every strip and page name in large
   blocks and compares the CRC-32 of the entry's data and its sizes with both headers. With
   TIF_DEFER_PAGE_CHECKS, first the block headers not yet checked (5 bytes each). Codes: 0;
   16 on a mismatch; 7 for a block header that does not match its page; 3 on a short read;
   5 when its 256 KB buffer cannot be allocated; 1 for a null arc. */
KELVANE_API int KELVANE_CALL tif_verify_fail(tif_archive* arc);

/* Closes the archive and frees it. Harmless with 0. */
KELVANE_API void KELVANE_CALL tif_close(tif_archive* arc);

/* ---- One archive at a time ----

   The three calls decode uses, on one archive held in static storage; one thread at a
   time. */

/* Opens the archive at path (relative paths count from the current directory at this
   call) and checks it whole, reading only the end record and page index, the final block
   and the central directory, the local header with the fixed block, and each page's
   stored-block header: never a strip or a page name. On 0 it stores the number of pages
   (0 to 256) in *page_count and keeps the file open until fini_tif, so the caller may
   change directory in between. On a code nothing stays open and *page_count is not
   written. An archive still open from an earlier call is closed first. */
KELVANE_API int KELVANE_CALL init_tif_fail(const char* path, uint32_t* page_count);

/* Page index (0-based): writes the page's width and height as the page index holds them
   (the picture's, whatever the orientation), its orientation 1..8, the file offset and the
   byte count of its strip, and the byte length of its name (0..255, no terminator). Any of
   these places may be 0 to skip it. With data, reads the strip's byte_cnt bytes into it
   (one seek, one read); with name, reads the name's name_len bytes into it, unterminated
   (one more read, right behind the strip; without data, one seek to the name and one
   read). Codes: 1, 8 before anything is written; 3, 4 from the reads, after the six
   values are written. */
KELVANE_API int KELVANE_CALL tif_get_page_fail(uint32_t index, uint16_t* w, uint16_t* h,
                                               uint16_t* rot, uint32_t* offset,
                                               uint32_t* byte_cnt, uint32_t* name_len,
                                               void* data, char* name);

/* Checks the archive opened by init_tif_fail whole, as an unzip tool tests it: reads every
   strip and page name (in large blocks, a few hundred KiB each) and compares the CRC-32 of
   the entry's uncompressed data, the header region and then each page's strip and name,
   and its sizes with the local header's and the central directory's. init_tif_fail reads
   no strip, so a damaged strip or name is found here only: a program that reads every page
   calls this first. Codes: 1 without an open archive; 3, 4 from the reads; 16 on a
   mismatch. The archive stays open whatever the result. */
KELVANE_API int KELVANE_CALL tif_check_fail(void);

/* Closes the archive. Harmless without an open archive, after a failed open and twice. */
KELVANE_API void KELVANE_CALL fini_tif(void);

#ifdef __cplusplus
}
#endif
