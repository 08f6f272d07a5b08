// Loading one page through the library and turning its strip back into a bottom-up
// 1-bit picture, by the inverse of the encoder's orientation table.
#include "decode/decoder.h"

#include <string.h>

#include "common/bit_transpose.h"
#include "common/le_bytes.h"

namespace dec {

render_state render;

// The form forced by a test, or FORM_COUNT for the widest.
static int forced_form = FORM_COUNT;

int decoder_form(void)
{
    return vector_form_pick(forced_form);
}

void force_decoder_form(int form)
{
    forced_form = form;
}

// Each byte bit-reversed and inverted: one strip byte read right to left, a set (black)
// strip bit becoming a 0 (black under the fixed palette) picture bit.
struct reverse_table {
    uint8_t v[256];
    constexpr reverse_table() : v()
    {
        for (uint32_t b = 0; b < 256; b++) {
            uint32_t r = 0;
            for (uint32_t i = 0; i < 8; i++)
                if (b & (1u << i)) r |= 0x80u >> i;
            v[b] = (uint8_t)~r;
        }
    }
};
static constexpr reverse_table inv_reverse{};

uint32_t dib_stride(uint32_t w)
{
    return ((w + 7) / 8 + 3) & 0xFFFCu;
}

uint32_t format_decimal(uint32_t v, char* out)
{
    char digits[10];
    uint32_t n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (uint32_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    out[n] = 0;
    return n;
}

uint32_t format_hex(uint32_t v, int upper, char* out)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[8];
    uint32_t n = 0;
    do {
        digits[n++] = set[v & 15];
        v >>= 4;
    } while (v);
    for (uint32_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    out[n] = 0;
    return n;
}

static char* put_text(char* out, const char* text)
{
    while (*text) *out++ = *text++;
    return out;
}

void format_status(const page_info* p, char* out)
{
    out = put_text(out, "w=");
    out += format_decimal(p->w, out);
    out = put_text(out, ", h=");
    out += format_decimal(p->h, out);
    out = put_text(out, ", rot=");
    out += format_decimal(p->rot, out);
    out = put_text(out, ", byte_cnt=0x");
    out += format_hex(p->byte_cnt, 0, out);
    out = put_text(out, ", in file [0x");
    out += format_hex(p->offset, 1, out);
    out = put_text(out, ",0x");
    out += format_hex(p->offset + p->byte_cnt - 1, 1, out);
    out = put_text(out, "] byte");
    *out = 0;
}

// Strip bytes p[0..7] read right to left, each bit-reversed and inverted (as inv_reverse
// gives them), as one big-endian value: its first byte is p[7]'s.
static uint64_t reversed8(const uint8_t* p)
{
    uint64_t x = (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24 |
                 (uint64_t)p[4] << 32 | (uint64_t)p[5] << 40 | (uint64_t)p[6] << 48 | (uint64_t)p[7] << 56;
    x = (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    return ~x;
}

// A strip row of r bytes (r >= 1) read backwards into picture bytes 0..r-1. Reversed, the
// tail bits come first: they are shifted out of the front, each picture byte taking the
// rest of its bits from the next strip byte to the left. Eight bytes at a time while a
// ninth strip byte lies beyond them, then byte by byte through the table.
static void reversed_row(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t shift)
{
    uint32_t j = 0;
    for (; j + 9 <= r; j += 8) {
        uint64_t next = inv_reverse.v[src[r - 9 - j]];
        uint64_t v = reversed8(src + r - 8 - j) << shift | next >> (8 - shift);
        for (uint32_t i = 0; i < 8; i++) dst[j + i] = (uint8_t)(v >> (56 - 8 * i));
    }
    const uint8_t* p = src + r - 1 - j;
    uint32_t a = inv_reverse.v[*p];
    for (; j + 1 < r; j++) {
        uint32_t b = inv_reverse.v[*--p];
        dst[j] = (uint8_t)((a << shift) | (b >> (8 - shift)));
        a = b;
    }
    dst[r - 1] = (uint8_t)(a << shift);
}

// A strip row of r bytes inverted into picture bytes 0..r-1, eight bytes a step (a loop of
// single bytes is not made wider by the compiler at -O2, and ran at a seventh of a copy's
// speed), the last step overlapping the one before it.
static void inverted_row(const uint8_t* src, uint8_t* dst, uint32_t r)
{
    if (r < 8) {
        for (uint32_t j = 0; j < r; j++) dst[j] = (uint8_t)~src[j];
        return;
    }
    for (uint32_t j = 0;; j += 8) {
        if (j + 8 > r) j = r - 8;
        uint64_t v;
        memcpy(&v, src + j, 8);
        v = ~v;
        memcpy(dst + j, &v, 8);
        if (j + 8 == r) break;
    }
}

// The 0 to 3 padding bytes behind a row's pixels (a loop here would become a call a row).
static void zero_padding(uint8_t* at, uint32_t n)
{
    if (n > 0) at[0] = 0;
    if (n > 1) at[1] = 0;
    if (n > 2) at[2] = 0;
}

// Codes 1 to 4: a strip row is a picture row, read forwards (1, 4) or backwards (2, 3).
static void rows_to_dib(const uint8_t* __restrict s, uint8_t* __restrict d, uint32_t rot, uint32_t w,
                        uint32_t h, uint32_t stride)
{
    uint32_t r = (w + 7) / 8;
    uint32_t shift = 8 * r - w;  // tail bits of a strip row
    uint8_t last_mask = (uint8_t)(0xFFu << (w % 8 ? 8 - w % 8 : 0));
    int forwards = rot == 1 || rot == 4;
    int form = forwards ? FORM_PORTABLE : decoder_form();
    if (!r) return;
    for (uint32_t m = 0; m < h; m++) {
        // Memory row m is picture row h - 1 - m; codes 3 and 4 store the rows bottom-up.
        uint32_t k = rot == 3 || rot == 4 ? m : h - 1 - m;
        const uint8_t* src = s + (uint64_t)k * r;
        uint8_t* dst = d + (uint64_t)m * stride;
        if (forwards) {
            inverted_row(src, dst, r);
            dst[r - 1] &= last_mask;
        } else if (!reversed_row_by_form(src, dst, r, shift, form)) {
            reversed_row(src, dst, r, shift);
        }
        zero_padding(dst + r, stride - r);
    }
}

// Codes 5 to 8: a strip row is a picture column. Each 8 x 8 block is eight strip rows
// (eight picture columns) by one strip byte (eight picture rows); strip rows past w are not
// read, and the tail bits of a strip row would land in rows past h, which are not written.
// Sources step by one strip row (backwards for 6 and 7), picture rows by one stride
// (downwards in memory for 5 and 6, whose strip pixel 0 is the top row).
void column_blocks(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h,
                   uint32_t stride, uint32_t bx0, uint32_t bx1, uint32_t c0, uint32_t c1)
{
    uint32_t r = (h + 7) / 8;
    int backwards = rot == 6 || rot == 7;
    int top_down = rot == 5 || rot == 6;
    intptr_t k_step = backwards ? -(intptr_t)r : (intptr_t)r;
    intptr_t m_step = top_down ? -(intptr_t)stride : (intptr_t)stride;
    for (uint32_t c = c0; c < c1; c++) {
        uint32_t q = 8 * c;  // strip pixel of the block's first picture row
        uint32_t rows = h - q < 8 ? h - q : 8;
        uint8_t* row = d + (uint64_t)(top_down ? h - 1 - q : q) * stride;
        for (uint32_t bx = bx0; bx < bx1; bx++) {
            uint32_t x = 8 * bx;
            uint32_t columns = w - x < 8 ? w - x : 8;
            const uint8_t* src = s + (uint64_t)(backwards ? w - 1 - x : x) * r + c;
            uint8_t* dst = row + bx;
            uint64_t block = 0;
            if (columns == 8) {
                block = (uint64_t)src[0] << 56 | (uint64_t)src[k_step] << 48 |
                        (uint64_t)src[2 * k_step] << 40 | (uint64_t)src[3 * k_step] << 32 |
                        (uint64_t)src[4 * k_step] << 24 | (uint64_t)src[5 * k_step] << 16 |
                        (uint64_t)src[6 * k_step] << 8 | (uint64_t)src[7 * k_step];
            } else {
                for (uint32_t i = 0; i < columns; i++)
                    block |= (uint64_t)src[(intptr_t)i * k_step] << (56 - 8 * i);
            }
            block = ~transpose8(block);
            if (columns == 8 && rows == 8) {
                dst[0] = (uint8_t)(block >> 56);
                dst[m_step] = (uint8_t)(block >> 48);
                dst[2 * m_step] = (uint8_t)(block >> 40);
                dst[3 * m_step] = (uint8_t)(block >> 32);
                dst[4 * m_step] = (uint8_t)(block >> 24);
                dst[5 * m_step] = (uint8_t)(block >> 16);
                dst[6 * m_step] = (uint8_t)(block >> 8);
                dst[7 * m_step] = (uint8_t)block;
            } else {
                uint8_t mask = (uint8_t)(0xFFu << (8 - columns));
                for (uint32_t j = 0; j < rows; j++)
                    dst[(intptr_t)j * m_step] = (uint8_t)(block >> (56 - 8 * j)) & mask;
            }
        }
    }
}

int strip_to_dib_fail(const uint8_t* strip, uint8_t* dib, uint32_t rot, uint32_t w, uint32_t h)
{
    uint32_t stride = dib_stride(w);
    uint32_t size = stride * h;
    if (rot < 1 || rot > 8) {
        mem_fill(dib, 0, size);
        return 1;
    }
    // Every byte of the picture is written once: the rows' bytes, then their padding as 0.
    if (rot < 5) {
        rows_to_dib(strip, dib, rot, w, h, stride);
    } else {
        columns_to_dib(strip, dib, rot, w, h, stride);
        uint32_t row_bytes = (w + 7) / 8;
        for (uint32_t m = 0; m < h; m++)
            zero_padding(dib + (uint64_t)m * stride + row_bytes, stride - row_bytes);
    }
    put_le32(render.bmp_header + BMP_AT_FILE_SIZE, size + BMP_FILE_HEAD_BYTES);
    put_le32(render.bmp_header + BMP_AT_WIDTH, w);
    put_le32(render.bmp_header + BMP_AT_HEIGHT, h);
    return 0;
}

// Bytes of the strip rows of a page: h rows of (w + 7) / 8 bytes, or w rows of (h + 7) / 8.
static uint64_t strip_rows_bytes(const page_info* e)
{
    if (e->rot < 5) return (uint64_t)e->h * ((e->w + 7u) / 8);
    return (uint64_t)e->w * ((e->h + 7u) / 8);
}

static int same_info(const page_info* a, const page_info* b)
{
    return a->w == b->w && a->h == b->h && a->rot == b->rot && a->offset == b->offset &&
           a->byte_cnt == b->byte_cnt;
}

void free_picture(void)
{
    if (!render.dib_bits) return;
    heap_free(render.dib_bits - DIB_ROOM);
    render.dib_bits = 0;
}

// The buffers are sized from the page's entry before the library is asked for the page;
// an answer that would not fit them (other sizes than at open, a name longer than
// page_name, fewer strip bytes than the rows need) refuses the page with " tif body err",
// and the entry keeps the values it had.
int load_page_fail(uint32_t index)
{
    page_info* e = &pages.page_table[index];
    format_decimal(index, put_text(render.frame_caption, "frame "));
    render.page_name[0] = 0;
    render.strip_buf = 0;
    free_picture();

    // A page whose information could not be read at open is asked for it again first.
    if (index >= pages.filled_count) {
        int code = tif_get_page_fail(index, &e->w, &e->h, &e->rot, &e->offset, &e->byte_cnt,
                                     &pages.name_len, 0, 0);
        if (code) return code;
        if (pages.name_len >= PAGE_NAME_BYTES) return ERR_NO_MEMORY;
    }
    page_info before = *e;
    render.dib_stride = dib_stride(e->w);
    render.dib_size = render.dib_stride * e->h;

    int code = 0;
    uint8_t* block = (uint8_t*)heap_alloc(DIB_ROOM + render.dib_size);
    if (!block) return ERR_NO_MEMORY;
    render.dib_bits = block + DIB_ROOM;
    render.strip_buf = (uint8_t*)heap_alloc(e->byte_cnt);
    if (!render.strip_buf) return ERR_NO_MEMORY;

    code = tif_get_page_fail(index, &e->w, &e->h, &e->rot, &e->offset, &e->byte_cnt, &pages.name_len,
                             render.strip_buf, render.page_name);
    render.page_name[PAGE_NAME_BYTES - 1] = 0;
    if (!code) {
        if (pages.name_len >= PAGE_NAME_BYTES) {
            render.page_name[0] = 0;
            code = ERR_TIF_BODY;
        } else {
            render.page_name[pages.name_len] = 0;
            if (!same_info(e, &before)) code = ERR_TIF_BODY;
        }
        if (code)
            *e = before;
        else if (e->rot >= 1 && e->rot <= 8 && strip_rows_bytes(e) > e->byte_cnt)
            code = ERR_TIF_BODY;
        else if (strip_to_dib_fail(render.strip_buf, render.dib_bits, e->rot, e->w, e->h))
            code = ERR_ROTATE;
    }
    heap_free(render.strip_buf);
    render.strip_buf = 0;
    return code;
}

}  // namespace dec
