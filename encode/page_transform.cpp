// The page transform: a bitmap's rows into the page's TIFF strip, in the archive's orientation.
#include <string.h>

#include "encode/encoder.h"

void build_bit_reverse_table(void)
{
    for (uint32_t v = 0; v < 256; v++) enc.bit_reverse_table[v] = 0;
    uint32_t t = 0x01;
    for (uint32_t m = 0x80; m; m >>= 1, t <<= 1)
        for (uint32_t v = 0; v < 256; v++)
            if (v & m) enc.bit_reverse_table[v] |= (uint8_t)t;
}

// Eight bytes as one little-endian number, and back; rows and strip rows start at any byte.
static inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

static inline void store_le64(uint8_t* p, uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

// The first n bytes only, n below 8, for the edges of a page; missing bytes read as 0.
static uint64_t load_le64_part(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

static void store_le64_part(uint8_t* p, uint64_t v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// All pixel rows in one read, kept in file order in work_buf. A file that ends inside its
// rows gives fewer bytes than asked for: result 2.
static int read_rows_fail(const page_rec* pg)
{
    return sys.read(pg->file, enc.work_buf, pg->bmp_bytes) != pg->bmp_bytes ? 2 : 0;
}

// Row y of the picture, counted from the top, where it lies in work_buf.
static const uint8_t* picture_row(const page_rec* pg, uint32_t y)
{
    uint32_t slot = pg->top_down ? y : pg->height - 1 - y;
    return enc.work_buf + slot * pg->bmp_stride;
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

// 64 x 64 pixel blocks side by side, one in each lane; the compiler keeps the lanes in one
// vector register where the machine has them (two lanes fill one SSE2 register).
static const uint32_t LANES = 2, LANE_BYTES = 8 * LANES;
typedef uint64_t lanes __attribute__((vector_size(LANE_BYTES)));

// Rows lo and hi exchange the j x j blocks at lo's right and hi's left; m selects the low
// j bits of every 2j-bit group.
static inline void swap_blocks(lanes* lo, lanes* hi, uint32_t j, uint64_t m)
{
    lanes t = (*lo ^ (*hi >> j)) & m;
    *lo ^= t;
    *hi ^= t << j;
}

// Three steps of the 64 x 64 bit transpose on eight rows g[0..7] that lie 4s, 2s and s rows
// apart in the block: s = 8 for the steps of 32, 16 and 8 bits, s = 1 for 4, 2 and 1 bits.
static inline void swap_eight(lanes* g, uint32_t s, uint64_t m_far, uint64_t m_mid, uint64_t m_near)
{
    swap_blocks(&g[0], &g[4], 4 * s, m_far);
    swap_blocks(&g[1], &g[5], 4 * s, m_far);
    swap_blocks(&g[2], &g[6], 4 * s, m_far);
    swap_blocks(&g[3], &g[7], 4 * s, m_far);
    swap_blocks(&g[0], &g[2], 2 * s, m_mid);
    swap_blocks(&g[1], &g[3], 2 * s, m_mid);
    swap_blocks(&g[4], &g[6], 2 * s, m_mid);
    swap_blocks(&g[5], &g[7], 2 * s, m_mid);
    swap_blocks(&g[0], &g[1], s, m_near);
    swap_blocks(&g[2], &g[3], s, m_near);
    swap_blocks(&g[4], &g[5], s, m_near);
    swap_blocks(&g[6], &g[7], s, m_near);
}

// One row's LANE_BYTES bytes from p into the lanes of v, little-endian; n (at most
// LANE_BYTES) of them lie in the row, the rest read as 0.
static inline void load_lanes(lanes* v, const uint8_t* p, uint32_t n)
{
    for (uint32_t k = 0; k < LANES; k++) {
        uint32_t have = n > 8 * k ? n - 8 * k : 0;
        (*v)[k] = have >= 8 ? load_le64(p + 8 * k) : load_le64_part(p + 8 * k, have);
    }
}

// Codes 5 to 8 in blocks of 64 strip pixels (picture rows) by 64 strip rows (picture
// columns) a lane, by the recursive block exchange of the bit transpose (in each lane,
// bit 63 - q of word i becomes bit 63 - i of word q), its steps in two passes of eight
// words held together: 32, 16 and 8 bits among words 8 apart, then 4, 2 and 1 bit among
// neighbours.
// Words are loaded and stored little-endian, so that pixel x of a row lies at bit x ^ 7 of
// its word; as the exchange goes by most significant bits first, row i goes in as word
// i ^ 56 and pixel x comes out as word x ^ 56, each with its bits in strip order. Rows past
// the picture's last one enter as 0, which makes the tail bits 0; columns past its last
// one are never stored. Every strip byte is written once.
static void transpose(const page_rec* pg, uint8_t* strip, uint32_t code)
{
    uint32_t w = pg->width, h = pg->height, r = pg->strip_row_bytes;
    uint32_t row_bytes = (w + 7) / 8;
    int flip_y = code == 7 || code == 8;  // strip pixel n is picture row h - 1 - n
    int flip_x = code == 6 || code == 7;  // strip row k is picture column w - 1 - k
    // from strip pixel n to n + 1 in work_buf, and from picture column x to x + 1 in the strip
    intptr_t stride = (intptr_t)pg->bmp_stride;
    intptr_t row_step = (pg->top_down != 0) != (flip_y != 0) ? stride : -stride;
    intptr_t col_step = flip_x ? -(intptr_t)r : (intptr_t)r;
    lanes a[64];
    lanes g[8];
    for (uint32_t c0 = 0; c0 < row_bytes; c0 += LANE_BYTES) {
        // whole lanes from every row when they lie within its stride: bits past the last
        // pixel come out only in strip rows that are not stored
        uint32_t in_bytes = c0 + LANE_BYTES <= pg->bmp_stride ? LANE_BYTES : row_bytes - c0;
        for (uint32_t n0 = 0; n0 < h; n0 += 64) {
            uint32_t band = h - n0 < 64 ? h - n0 : 64;
            const uint8_t* first = picture_row(pg, flip_y ? h - 1 - n0 : n0);
            uint32_t j0 = n0 / 8;
            uint32_t out_bytes = r - j0 < 8 ? r - j0 : 8;
            // words c, c + 8, ..., c + 56: rows c + 56, c + 48, ..., c
            for (uint32_t c = 0; c < 8; c++) {
                const uint8_t* p = first + c0 + (intptr_t)(c + 56) * row_step;
                if (band == 64 && in_bytes == LANE_BYTES)
                    for (uint32_t t = 0; t < 8; t++, p -= 8 * row_step) load_lanes(&g[t], p, LANE_BYTES);
                else
                    for (uint32_t t = 0; t < 8; t++, p -= 8 * row_step) {
                        if (c + 8 * (7 - t) < band)
                            load_lanes(&g[t], p, in_bytes);
                        else
                            g[t] = (lanes){0};
                    }
                swap_eight(g, 8, 0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull);
                for (uint32_t t = 0; t < 8; t++) a[c + 8 * t] = g[t];
            }
            // words 8b to 8b + 7: pixels 8 (b ^ 7) to 8 (b ^ 7) + 7 of each lane
            uint32_t x0 = 8 * c0;
            for (uint32_t b = 0; b < 8; b++) {
                for (uint32_t t = 0; t < 8; t++) g[t] = a[8 * b + t];
                swap_eight(g, 1, 0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull, 0x5555555555555555ull);
                for (uint32_t lane = 0; lane < LANES; lane++) {
                    uint32_t x = x0 + 64 * lane + 8 * (b ^ 7);
                    if (x >= w) continue;
                    uint32_t cols = w - x < 8 ? w - x : 8;
                    uint8_t* d = strip + (uintptr_t)(flip_x ? w - 1 - x : x) * r + j0;
                    if (out_bytes == 8 && cols == 8)
                        for (uint32_t t = 0; t < 8; t++, d += col_step) store_le64(d, g[t][lane]);
                    else
                        for (uint32_t t = 0; t < cols; t++, d += col_step) store_le64_part(d, g[t][lane], out_bytes);
                }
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
    prepare_rows(pg, enc.orient == 2 || enc.orient == 3);

    uint8_t* strip = enc.tif_image + enc.head_size;
    uint32_t h = pg->height, r = pg->strip_row_bytes;
    switch (enc.orient) {
    case 1:
    case 4:
        for (uint32_t k = 0; k < h; k++)
            mem_copy(strip + k * r, picture_row(pg, enc.orient == 1 ? k : h - 1 - k), r);
        break;
    case 2:
    case 3:
        for (uint32_t k = 0; k < h; k++)
            mirror_row(strip + k * r, picture_row(pg, enc.orient == 2 ? k : h - 1 - k), pg->width, r);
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
    mem_copy(strip + pg->strip_bytes, pg->name, pg->name_len);
    return 0;
}
