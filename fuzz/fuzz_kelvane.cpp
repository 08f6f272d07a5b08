// Fuzz target: arbitrary bytes as a page archive, served from memory through the call seam,
// through init_tif_fail, the information form of every page, the full form into heap
// buffers of exactly the sizes the information form gave (so AddressSanitizer sees any
// write past them) and the whole-entry check; then the same bytes through a reader of
// tif_open_reader_fail with deferred page checks, each page's pixels upright into exactly
// their w x h bytes beside its strip. Beyond the sanitizers it stops on a broken
// promise: a read asked past the file's end, a file left open, a page of an accepted archive
// that cannot be read whole, values that differ between the two forms, a code outside 1..16,
// a check of an accepted archive that answers other than 0 or 16, a deferred open whose
// answers differ from the full open's other than by code 7 for a later page, pixels whose
// code is not the strip's.
#include <stdlib.h>
#include <string.h>

#include "kelvane/kelvane.h"
#include "platform/sys.h"

struct mem_file {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
    int open;
};

static mem_file mf;

static sys_file mem_open_read(const char*)
{
    if (mf.open) abort();  // opened twice without a close
    mf.open = 1;
    mf.pos = 0;
    return 1;
}

static uint32_t mem_read(sys_file, void* buf, uint32_t n)
{
    if (!mf.open || mf.pos + n > mf.size) abort();
    if (n) memcpy(buf, mf.data + mf.pos, n);
    mf.pos += n;
    return n;
}

static int64_t mem_seek(sys_file, int64_t offset, int origin)
{
    if (!mf.open) abort();
    int64_t base = origin == SYS_SEEK_BEGIN ? 0 : origin == SYS_SEEK_CURRENT ? (int64_t)mf.pos : (int64_t)mf.size;
    int64_t at = base + offset;
    if (at < 0) return -1;
    mf.pos = (uint64_t)at;
    return at;
}

static uint32_t mem_read_at(sys_file, uint64_t pos, void* buf, uint32_t n)
{
    if (!mf.open || pos > mf.size || n > mf.size - pos) abort();
    if (n) memcpy(buf, mf.data + pos, n);
    return n;
}

static int64_t mem_file_size(sys_file)
{
    if (!mf.open) abort();
    return (int64_t)mf.size;
}

// The reader of tif_open_reader_fail over the same bytes; never asked past their end.
static uint32_t KELVANE_CALL fuzz_read_at(void*, uint64_t pos, void* buf, uint32_t n)
{
    if (pos > mf.size || n > mf.size - pos) abort();
    if (n) memcpy(buf, mf.data + pos, n);
    return n;
}

static void mem_close(sys_file)
{
    if (!mf.open) abort();
    mf.open = 0;
}

struct page_values {
    uint16_t w, h, rot;
    uint32_t offset, byte_cnt, name_len;
};

static int same_values(const page_values* a, const page_values* b)
{
    return a->w == b->w && a->h == b->h && a->rot == b->rot && a->offset == b->offset &&
           a->byte_cnt == b->byte_cnt && a->name_len == b->name_len;
}

static void check_code(int code)
{
    if (code < 0 || code > 16) abort();
}

// The deferred open of the same bytes: the full open's code, or 0 where the full open found
// a later page's block header wrong (7); then each page as the full open gave it, or 7.
static void check_deferred(int full_code, uint32_t count, const struct page_values* info)
{
    tif_archive* arc = 0;
    int code = tif_open_reader_fail(fuzz_read_at, 0, mf.size, TIF_DEFER_PAGE_CHECKS, &arc);
    check_code(code);
    if (code != full_code && !(code == 0 && full_code == 7)) abort();
    if (code) {
        if (arc) abort();
        return;
    }
    uint32_t n = tif_page_count(arc), sevens = 0;
    if (full_code == 0 && n != count) abort();
    for (uint32_t i = 0; i < n; i++) {
        page_values v;
        if (tif_read_page_fail(arc, i, &v.w, &v.h, &v.rot, &v.offset, &v.byte_cnt, &v.name_len, 0, 0)) abort();
        if (full_code == 0 && !same_values(&v, &info[i])) abort();
        uint8_t* strip = (uint8_t*)malloc(v.byte_cnt ? v.byte_cnt : 1);
        char* name = (char*)malloc(v.name_len ? v.name_len : 1);
        // The pixels first, so that for a page not checked yet they are its first read; into
        // exactly w x h bytes, where AddressSanitizer sees any write past them.
        uint8_t* pixels = (uint8_t*)malloc((size_t)v.w * v.h ? (size_t)v.w * v.h : 1);
        int pixels_code = tif_read_pixels_fail(arc, i, 1, 0, pixels);
        free(pixels);
        int page_code = tif_read_page_fail(arc, i, 0, 0, 0, 0, 0, 0, strip, name);
        if (pixels_code != page_code) abort();
        if (page_code == 7 && full_code == 7) sevens++;
        else if (page_code) abort();
        else if (memcmp(strip, mf.data + v.offset, v.byte_cnt) || memcmp(name, mf.data + v.offset + v.byte_cnt, v.name_len))
            abort();
        free(strip);
        free(name);
    }
    if (full_code == 7 && sevens == 0) abort();
    int crc = tif_verify_fail(arc);
    if (full_code == 7 ? crc != 7 : crc != 0 && crc != 16) abort();
    tif_close(arc);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sys.open_read = mem_open_read;
    sys.read = mem_read;
    sys.seek = mem_seek;
    sys.read_at = mem_read_at;
    sys.file_size = mem_file_size;
    sys.close = mem_close;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mf.data = data;
    mf.size = size;
    uint32_t count = 0;
    int code = init_tif_fail("fuzz.zip", &count);
    check_code(code);
    static page_values info[256];
    if (code) {
        if (mf.open) abort();
        page_values v;
        if (tif_get_page_fail(0, &v.w, &v.h, &v.rot, &v.offset, &v.byte_cnt, &v.name_len, 0, 0) != 1) abort();
        fini_tif();
        check_deferred(code, 0, info);
        return 0;
    }
    if (count > 256) abort();
    for (uint32_t i = 0; i < count; i++) {
        page_values* v = &info[i];
        if (tif_get_page_fail(i, &v->w, &v->h, &v->rot, &v->offset, &v->byte_cnt, &v->name_len, 0, 0)) abort();
        if (v->name_len > 255 || v->rot < 1 || v->rot > 8) abort();
        if ((uint64_t)v->offset + v->byte_cnt + v->name_len > size) abort();
    }
    for (uint32_t i = 0; i < count; i++) {
        const page_values* v = &info[i];
        uint8_t* strip = (uint8_t*)malloc(v->byte_cnt ? v->byte_cnt : 1);
        char* name = (char*)malloc(v->name_len ? v->name_len : 1);
        page_values again;
        if (tif_get_page_fail(i, &again.w, &again.h, &again.rot, &again.offset, &again.byte_cnt,
                              &again.name_len, strip, name))
            abort();
        if (!same_values(&again, v)) abort();
        if (memcmp(strip, data + v->offset, v->byte_cnt) != 0) abort();
        if (memcmp(name, data + v->offset + v->byte_cnt, v->name_len) != 0) abort();
        free(strip);
        free(name);
    }
    page_values v;
    if (tif_get_page_fail(count, &v.w, &v.h, &v.rot, &v.offset, &v.byte_cnt, &v.name_len, 0, 0) != 8) abort();
    // the whole-entry check of an opened archive: a match or a mismatch, never a read error
    int crc = tif_check_fail();
    if (crc != 0 && crc != 16) abort();
    fini_tif();
    if (mf.open) abort();
    check_deferred(0, count, info);
    return 0;
}
