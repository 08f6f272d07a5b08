// The page grid of the native window, apart from any window system: zoom steps, rows of
// pages that wrap at the view's width, and the screen pixels of a page's visible part.
#include "decode/decoder.h"

#include <string.h>

namespace dec {

enum : uint32_t { SCREEN_BLACK = 0xFF000000u, SCREEN_WHITE = 0xFFFFFFFFu };

uint32_t zoomed_len(uint32_t len, uint32_t zoom)
{
    return zoom == ZOOM_HALF ? (len + 1) / 2 : len * zoom;
}

// Thousands of tall pages at 4:1 would pass 32 bits: the grid is cut off at a gigapixel.
enum : int64_t { GRID_LIMIT = 1 << 30 };

static int32_t grid_clamp(int64_t v)
{
    return (int32_t)(v < GRID_LIMIT ? v : GRID_LIMIT);
}

void lay_out_grid(const page_info* info, uint32_t count, uint32_t zoom, int32_t view_w, int32_t gap,
                  int32_t caption_h, int32_t min_cell_w, grid_cell* cells, int32_t* grid_w,
                  int32_t* grid_h)
{
    int64_t x = gap, y = gap, row_h = 0, right = 0;
    for (uint32_t i = 0; i < count; i++) {
        grid_cell* c = &cells[i];
        c->pic_w = (int32_t)zoomed_len(info[i].w, zoom);
        c->pic_h = (int32_t)zoomed_len(info[i].h, zoom);
        c->cell_w = c->pic_w > min_cell_w ? c->pic_w : min_cell_w;
        // A cell that would pass the view's edge opens the next row, unless it is the first
        // of its row: no row stays empty.
        if (x > gap && x + c->cell_w + gap > view_w) {
            y += row_h + gap;
            x = gap;
            row_h = 0;
        }
        c->x = grid_clamp(x);
        c->y = grid_clamp(y);
        if (caption_h + c->pic_h > row_h) row_h = caption_h + c->pic_h;
        if (x + c->cell_w + gap > right) right = x + c->cell_w + gap;
        x += c->cell_w + gap;
    }
    *grid_w = count ? grid_clamp(right) : 0;
    *grid_h = count ? grid_clamp(y + row_h + gap) : 0;
}

uint32_t page_at(const grid_cell* cells, uint32_t count, int32_t caption_h, int32_t x, int32_t y)
{
    for (uint32_t i = 0; i < count; i++) {
        const grid_cell* c = &cells[i];
        if (x >= c->x && x < c->x + c->cell_w && y >= c->y && y < c->y + caption_h + c->pic_h)
            return i;
    }
    return count;
}

// Eight screen pixels for each picture byte, most significant bit first.
struct byte_pixels {
    uint32_t v[256][8];
    constexpr byte_pixels() : v()
    {
        for (uint32_t b = 0; b < 256; b++)
            for (uint32_t i = 0; i < 8; i++) v[b][i] = b & (0x80u >> i) ? SCREEN_WHITE : SCREEN_BLACK;
    }
};
static constexpr byte_pixels byte_to_pixels{};

// 1 for a white pixel; what lies beyond the picture counts as white.
static inline uint32_t white_at(const uint8_t* row, uint32_t x, uint32_t w)
{
    return x < w ? (uint32_t)(row[x >> 3] >> (7 - (x & 7))) & 1u : 1u;
}

// One picture row at 1:1, whole bytes through the table, the ragged ends pixel by pixel.
static void paint_row_one(const uint8_t* row, uint32_t w, uint32_t x0, uint32_t cols, uint32_t* o)
{
    uint32_t c = 0, x = x0;
    for (; c < cols && (x & 7); c++, x++) o[c] = white_at(row, x, w) ? SCREEN_WHITE : SCREEN_BLACK;
    for (; c + 8 <= cols && x + 8 <= w; c += 8, x += 8) memcpy(o + c, byte_to_pixels.v[row[x >> 3]], 32);
    for (; c < cols; c++, x++) o[c] = white_at(row, x, w) ? SCREEN_WHITE : SCREEN_BLACK;
}

void paint_zoomed(const uint8_t* bits, uint32_t stride, uint32_t w, uint32_t h, uint32_t zoom,
                  uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows, uint32_t* out,
                  uint32_t out_stride)
{
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t* o = out + (uint64_t)r * out_stride;
        uint32_t sy = y0 + r;
        if (zoom == ZOOM_HALF) {
            // Black when any of the (up to) four page pixels is: white only when all are.
            uint32_t ya = 2 * sy, yb = 2 * sy + 1;
            const uint8_t* a = ya < h ? bits + (uint64_t)ya * stride : 0;
            const uint8_t* b = yb < h ? bits + (uint64_t)yb * stride : 0;
            for (uint32_t c = 0; c < cols; c++) {
                uint32_t x = 2 * (x0 + c);
                uint32_t white = 1;
                if (a) white &= white_at(a, x, w) & white_at(a, x + 1, w);
                if (b) white &= white_at(b, x, w) & white_at(b, x + 1, w);
                o[c] = white ? SCREEN_WHITE : SCREEN_BLACK;
            }
            continue;
        }
        // A page row is zoom screen rows: the ones after the first are copies.
        if (r > 0 && sy / zoom == (sy - 1) / zoom) {
            memcpy(o, o - out_stride, (size_t)cols * 4);
            continue;
        }
        uint32_t py = sy / zoom;
        if (py >= h) {
            for (uint32_t c = 0; c < cols; c++) o[c] = SCREEN_WHITE;
            continue;
        }
        const uint8_t* row = bits + (uint64_t)py * stride;
        if (zoom == ZOOM_ONE) {
            paint_row_one(row, w, x0, cols, o);
            continue;
        }
        for (uint32_t c = 0; c < cols; c++)
            o[c] = white_at(row, (x0 + c) / zoom, w) ? SCREEN_WHITE : SCREEN_BLACK;
    }
}

}  // namespace dec
