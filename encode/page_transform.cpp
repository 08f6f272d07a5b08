// The page transform: a bitmap's rows into the page's TIFF strip, in the archive's orientation.
#include "encode/encoder.h"

void build_bit_reverse_table(void)
{
    for (uint32_t v = 0; v < 256; v++) enc.bit_reverse_table[v] = 0;
    uint32_t t = 0x01;
    for (uint32_t m = 0x80; m; m >>= 1, t <<= 1)
        for (uint32_t v = 0; v < 256; v++)
            if (v & m) enc.bit_reverse_table[v] |= (uint8_t)t;
}

// Reads the page's rows into work_buf, top row first, in strip polarity.
static int read_rows_fail(const page_rec* pg)
{
    uint32_t stride = pg->bmp_stride;
    for (uint32_t r = 0; r < pg->height; r++) {
        uint32_t slot = pg->top_down ? r : pg->height - 1 - r;
        uint8_t* row = enc.work_buf + slot * stride;
        if (sys.read(pg->file, row, stride) != stride) return 2;
        if (!pg->no_invert)
            for (uint32_t j = 0; j < stride; j++) row[j] = (uint8_t)~row[j];
    }
    return 0;
}

// One source row mirrored left to right; the tail bits of the result are 0.
static void mirror_row(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t r)
{
    const uint8_t* rev = enc.bit_reverse_table;
    uint32_t shift = w % 8;
    if (shift == 0) {
        for (uint32_t j = 0; j < r; j++) dst[j] = rev[src[r - 1 - j]];
        return;
    }
    uint32_t down = 8 - shift;
    for (uint32_t j = 0; j + 1 < r; j++) {
        uint32_t pair = 256u * src[r - 2 - j] + src[r - 1 - j];
        dst[j] = rev[(pair >> down) & 0xFF];
    }
    dst[r - 1] = rev[(uint32_t)(src[0] >> down)];
}

static void transpose(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes, stride = pg->bmp_stride;
    for (uint32_t j = 0; j < pg->strip_bytes; j++) strip[j] = 0;
    uint32_t row_bytes = (w + 7) / 8;
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t* row = enc.work_buf + y * stride;
        uint32_t n = (code == 5 || code == 6) ? y : h - 1 - y;
        uint8_t mask = (uint8_t)(0x80u >> (n % 8));
        // Most bytes of a page hold no black pixel: skip them whole.
        for (uint32_t xb = 0; xb < row_bytes; xb++) {
            uint32_t b = row[xb];
            if (!b) continue;
            for (uint32_t x = xb * 8; x < xb * 8 + 8 && x < w; x++) {
                if (!(b & (0x80u >> (x % 8)))) continue;
                // strip row k receives picture pixel (x, y) as its pixel n
                uint32_t k = (code == 5 || code == 8) ? x : w - 1 - x;
                strip[k * r + n / 8] |= mask;
            }
        }
    }
}

int transform_page_fail(uint32_t page)
{
    const page_rec* pg = &enc.page_table[page];
    if (sys.seek(pg->file, pg->bits_offset, SYS_SEEK_BEGIN) != (int64_t)pg->bits_offset) {
        say(" seek err ", 10);
        return 1;
    }
    if (read_rows_fail(pg)) return 2;

    uint8_t* strip = enc.tif_image + pg->strip_offset;
    uint32_t h = pg->height, r = pg->strip_row_bytes, stride = pg->bmp_stride;
    switch (enc.orient) {
    case 1:
    case 4:
        for (uint32_t k = 0; k < h; k++) {
            uint32_t slot = enc.orient == 1 ? k : h - 1 - k;
            mem_copy(strip + k * r, enc.work_buf + slot * stride, r);
        }
        break;
    case 2:
    case 3:
        for (uint32_t k = 0; k < h; k++) {
            uint32_t slot = enc.orient == 2 ? k : h - 1 - k;
            mirror_row(strip + k * r, enc.work_buf + slot * stride, pg->width, r);
        }
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        transpose(pg, strip, enc.orient);
        break;
    default:
        return 4;
    }
    mem_copy(enc.tif_image + pg->name_offset, pg->name, pg->name_len);
    return 0;
}
