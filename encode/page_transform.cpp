// The page transform: a bitmap's rows into the page's TIFF strip, in the archive's orientation.
#include <string.h>

#include "encode/encoder.h"
#include "encode/page_words.h"

void build_bit_reverse_table(void)
{
    for (uint32_t v = 0; v < 256; v++) enc.bit_reverse_table[v] = 0;
    uint32_t t = 0x01;
    for (uint32_t m = 0x80; m; m >>= 1, t <<= 1)
        for (uint32_t v = 0; v < 256; v++)
            if (v & m) enc.bit_reverse_table[v] |= (uint8_t)t;
}

// All pixel rows in one read, kept in file order in work_buf. A file that ends inside its
// rows gives fewer bytes than asked for: result 2.
static int read_rows_fail(const page_rec* pg)
{
    return sys.read(pg->file, enc.work_buf, pg->bmp_bytes) != pg->bmp_bytes ? 2 : 0;
}

// The bits of each of the eight bytes in reverse order, as bit_reverse_table has them.
static inline uint64_t reverse_bits_in_bytes(uint64_t v)
{
    v = (v >> 1 & 0x5555555555555555ull) | (v & 0x5555555555555555ull) << 1;
    v = (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
    return (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
}

// The page's rows in work_buf brought to strip polarity, and for codes 2 and 3 (reverse
// nonzero) every byte with its bits in reverse order as well: one pass of whole words.
static void prepare_rows(const page_rec* pg, int reverse)
{
    uint8_t* p = enc.work_buf;
    uint32_t n = pg->bmp_bytes, i = 0;
    uint64_t flip = pg->no_invert ? 0 : ~0ull;
    if (!flip && !reverse) return;
    if (reverse)
        for (; i + 8 <= n; i += 8) store_le64(p + i, reverse_bits_in_bytes(load_le64(p + i) ^ flip));
    else
        for (; i + 8 <= n; i += 8) store_le64(p + i, load_le64(p + i) ^ flip);
    for (; i < n; i++) {
        uint8_t b = (uint8_t)(p[i] ^ flip);
        p[i] = reverse ? enc.bit_reverse_table[b] : b;
    }
}

// Codes 2 and 3, after every byte of work_buf has had its bits reversed: source row src
// of w pixels mirrored left to right into r bytes, the tail bits 0. With U(j) the reversed
// source byte r - 1 - j (0 past the row), strip byte j is U(j) when w is a multiple of 8,
// else the low 8 bits of U(j) << (8 - w % 8) | U(j + 1) >> (w % 8). U(j) to U(j + 7) are one
// little-endian load read as a big-endian number, so eight strip bytes take one shift; the
// last eight bytes of a row of eight or more overlap the ones before them.
static void mirror_row(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t r)
{
    uint32_t shift = w % 8;
    uint32_t down = (8 - shift) % 8;  // 0 when no byte shares two source bytes
    if (r < 8) {
        for (uint32_t j = 0; j + 1 < r; j++)
            dst[j] = (uint8_t)(src[r - 1 - j] << down | (shift ? src[r - 2 - j] >> shift : 0));
        if (r) dst[r - 1] = (uint8_t)(src[0] << down);
        return;
    }
    for (uint32_t j = 0; j + 9 <= r; j += 8) {
        uint64_t u = load_le64(src + r - 8 - j) << down;
        if (shift) u |= src[r - 9 - j] >> shift;
        store_le64(dst + j, __builtin_bswap64(u));
    }
    store_le64(dst + r - 8, __builtin_bswap64(load_le64(src) << down));
}

// The form forced by a test, or FORM_COUNT for the widest.
static int forced_form = FORM_COUNT;

int encoder_form(void)
{
    return vector_form_pick(forced_form);
}

void force_encoder_form(int form)
{
    forced_form = form;
}

void transform_rows(const page_rec* pg, uint8_t* strip, uint32_t code, int form)
{
    if (form != FORM_PORTABLE && rows_by_form(pg, strip, code, form)) return;
    prepare_rows(pg, code == 2 || code == 3);
    uint32_t h = pg->height, r = pg->strip_row_bytes;
    if (code == 1 || code == 4)
        for (uint32_t k = 0; k < h; k++) mem_copy(strip + k * r, picture_row(pg, code == 1 ? k : h - 1 - k), r);
    else
        for (uint32_t k = 0; k < h; k++)
            mirror_row(strip + k * r, picture_row(pg, code == 2 ? k : h - 1 - k), pg->width, r);
}

int transform_page_fail(uint32_t page)
{
    const page_rec* pg = &enc.page_table[page];
    if (sys.seek(pg->file, pg->bits_offset, SYS_SEEK_BEGIN) != (int64_t)pg->bits_offset) {
        say(" seek err ", 10);
        return 1;
    }
    if (read_rows_fail(pg)) return 2;

    uint8_t* strip = enc.page_at;
    switch (enc.orient) {
    case 1:
    case 2:
    case 3:
    case 4:
        transform_rows(pg, strip, enc.orient, encoder_form());
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        transpose_page(pg, strip, enc.orient, encoder_form());
        break;
    default:
        return 4;
    }
    mem_copy(strip + pg->strip_bytes, pg->name, pg->name_len);
    return 0;
}

// The portable form of codes 5 to 8: two lanes fill one SSE2 register.
#define TRANSPOSE_TARGET
#define TRANSPOSE_LANES 2
#define TRANSPOSE_NAME transpose_narrow
#include "encode/page_transpose.inc"
