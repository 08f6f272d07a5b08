// A page's pixels upright, one byte each: the stored strip read once and unpacked in the
// picture's row order whatever its orientation, so a caller gets a plain image in one call.
#include "kelvane/page_pixels.h"

#include "common/bit_transpose.h"
#include "common/vector_form.h"
#include "kelvane/kelvane.h"
#include "platform/sys.h"

namespace {

enum { OPEN_ERR = 1, NO_MEMORY = 5, STORED_MAX = 65535 };

// px[b]: the 8 pixels of strip byte b, leftmost (top bit) first, 1 where black;
// mirrored[b] the same pixels right to left.
struct spread_table {
    uint8_t px[256][8];
    uint8_t mirrored[256][8];
};

constexpr spread_table make_spread()
{
    spread_table t{};
    for (uint32_t b = 0; b < 256; b++)
        for (uint32_t k = 0; k < 8; k++) {
            t.px[b][k] = (uint8_t)((b >> (7 - k)) & 1);
            t.mirrored[b][k] = (uint8_t)((b >> k) & 1);
        }
    return t;
}

constexpr spread_table spread = make_spread();

inline void put8(uint8_t* at, const uint8_t (&px)[8], const pixel_ink& k)
{
    uint64_t v;
    __builtin_memcpy(&v, px, 8);
    v = v * k.diff ^ k.white_word;
    __builtin_memcpy(at, &v, 8);
}

inline uint8_t pixel(const uint8_t* row, uint32_t x, const pixel_ink& k)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1 ? k.black : k.white;
}

}  // namespace

pixel_ink pixel_ink_of(uint8_t black, uint8_t white)
{
    return {(uint8_t)(black ^ white), 0x0101010101010101ull * white, black, white};
}

// Strip rows are picture rows, top to bottom for 1 and 2, bottom to top for 3 and 4;
// mirrored (2, 3) they run right to left, strip pixel s landing at w - 1 - s.
void pixel_row_portable(const pixel_page& p, const pixel_ink& k, uint32_t y, uint32_t from)
{
    uint32_t w = p.w, whole = w / 8;
    bool flip = p.orient == 3 || p.orient == 4, mirror = p.orient == 2 || p.orient == 3;
    const uint8_t* src = p.strip + (uint64_t)(flip ? p.h - 1 - y : y) * p.row_bytes;
    uint8_t* dst = p.out + (uint64_t)y * w;
    if (!mirror) {
        for (uint32_t j = from; j < whole; j++) put8(dst + 8 * j, spread.px[src[j]], k);
        for (uint32_t x = 8 * whole; x < w; x++) dst[x] = pixel(src, x, k);
    } else {
        for (uint32_t j = from; j < whole; j++) put8(dst + w - 8 - 8 * j, spread.mirrored[src[j]], k);
        for (uint32_t s = 8 * whole; s < w; s++) dst[w - 1 - s] = pixel(src, s, k);
    }
}

// Strip row s is picture column s (5, 8) or w - 1 - s (6, 7), and strip pixel t is picture
// row t (5, 6) or h - 1 - t (7, 8). Eight strip rows by one byte are transposed as one word
// into eight picture rows of eight pixels each.
void pixel_columns_portable(const pixel_page& p, const pixel_ink& k, uint32_t s_from, uint32_t s_to,
                            uint32_t j_from, uint32_t j_to)
{
    uint32_t w = p.w, h = p.h, row_bytes = p.row_bytes;
    bool flip = p.orient == 7 || p.orient == 8, mirror = p.orient == 6 || p.orient == 7;
    uint32_t blocks_end = s_from + (s_to - s_from) / 8 * 8;
    for (uint32_t j = j_from; j < j_to; j++) {
        uint32_t rows_here = h - 8 * j < 8 ? h - 8 * j : 8;  // picture rows 8 j on, from this byte
        uint8_t* dst[8];
        for (uint32_t m = 0; m < rows_here; m++) {
            uint32_t t = 8 * j + m;
            dst[m] = p.out + (uint64_t)(flip ? h - 1 - t : t) * w;
        }
        for (uint32_t s = s_from; s < blocks_end; s += 8) {
            const uint8_t* src = p.strip + (uint64_t)s * row_bytes + j;
            uint64_t x = 0;
            for (uint32_t r = 0; r < 8; r++) x = (x << 8) | src[(uint64_t)r * row_bytes];
            x = transpose8(x);
            for (uint32_t m = 0; m < rows_here; m++) {
                uint8_t b = (uint8_t)(x >> (56 - 8 * m));
                if (mirror)
                    put8(dst[m] + w - 8 - s, spread.mirrored[b], k);
                else
                    put8(dst[m] + s, spread.px[b], k);
            }
        }
        for (uint32_t s = blocks_end; s < s_to; s++) {  // fewer than 8 strip rows left
            const uint8_t* src = p.strip + (uint64_t)s * row_bytes;
            uint32_t x = mirror ? w - 1 - s : s;
            for (uint32_t m = 0; m < rows_here; m++) dst[m][x] = pixel(src, 8 * j + m, k);
        }
    }
}

void unpack_pixels(const pixel_page& p, uint8_t black, uint8_t white, int form)
{
    pixel_ink k = pixel_ink_of(black, white);
#if defined(__x86_64__) || defined(__i386__)
    if (vector_form_pick(form) >= FORM_SSE2) return unpack_pixels_sse2(p, k);
#else
    (void)form;
#endif
    if (p.orient <= 4)
        for (uint32_t y = 0; y < p.h; y++) pixel_row_portable(p, k, y, 0);
    else
        pixel_columns_portable(p, k, 0, p.w, 0, p.row_bytes);
}

extern "C" {

KELVANE_API int KELVANE_CALL tif_read_pixels_fail(tif_archive* arc, uint32_t index, uint8_t black, uint8_t white,
                                                  uint8_t* pixels)
{
    return tif_read_pixels_many_fail(arc, 1, &index, black, white, &pixels, 0);
}

// One buffer for every page: a strip and its name fit one stored block, so no strip is
// larger than that. A page of no pixels is still read, so that a block header not checked
// yet is.
KELVANE_API int KELVANE_CALL tif_read_pixels_many_fail(tif_archive* arc, uint32_t count, const uint32_t* indices,
                                                       uint8_t black, uint8_t white, uint8_t* const* pixels,
                                                       uint32_t* done)
{
    if (done) *done = 0;
    if (!arc) return OPEN_ERR;
    if (!count) return 0;
    uint8_t* strip = (uint8_t*)sys.heap_alloc(STORED_MAX);
    if (!strip) return NO_MEMORY;
    int code = 0;
    for (uint32_t k = 0; k < count && !code; k++) {
        uint16_t w = 0, h = 0, rot = 0;
        uint32_t strip_bytes = 0;
        code = tif_read_page_fail(arc, indices[k], &w, &h, &rot, 0, &strip_bytes, 0, strip, 0);
        if (code) break;
        uint32_t across = rot <= 4 ? w : h;
        if (strip_bytes) unpack_pixels({strip, w, h, rot, (across + 7) / 8, pixels[k]}, black, white, -1);
        if (done) *done = k + 1;
    }
    sys.heap_free(strip);
    return code;
}

}  // extern "C"
