// The native window's page grid apart from any window: zoom sizes, rows that wrap, the page
// at a point.
#include <gtest/gtest.h>

#include <vector>

#include "decode/decoder.h"

using namespace dec;

TEST(PageGrid, ZoomedSizes)
{
    const struct {
        uint32_t len, zoom, want;
    } cases[] = {{13, ZOOM_HALF, 7}, {1, ZOOM_HALF, 1}, {0, ZOOM_HALF, 0}, {13, ZOOM_ONE, 13},
                 {13, 3, 39},        {65535, ZOOM_FOUR, 262140}};
    for (const auto& c : cases) EXPECT_EQ(zoomed_len(c.len, c.zoom), c.want) << c.len << " at " << c.zoom;
}

// Gap 10, caption 20, cells at least 30 wide, a view 400 wide: 100 and 150 fit in a row
// (10 + 110 + 160 = 280), 200 does not (490) and opens the next one, under the taller of the
// two; a page wider than the view stands alone in its row, no row stays empty; a tiny page
// gets the smallest cell.
TEST(PageGrid, RowsWrapBeforeTheViewsEdge)
{
    page_info info[5] = {{100, 50, 1, 0, 0}, {150, 80, 1, 0, 0}, {200, 30, 1, 0, 0}, {600, 10, 1, 0, 0}, {1, 1, 1, 0, 0}};
    grid_cell c[5];
    int32_t w = 0, h = 0;
    lay_out_grid(info, 5, ZOOM_ONE, 400, 10, 20, 30, c, &w, &h);
    const int32_t want[5][3] = {{10, 10, 100}, {120, 10, 150}, {10, 120, 200}, {10, 180, 600}, {10, 220, 30}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(c[i].x, want[i][0]) << "page " << i;
        EXPECT_EQ(c[i].y, want[i][1]) << "page " << i;
        EXPECT_EQ(c[i].cell_w, want[i][2]) << "page " << i;
    }
    EXPECT_EQ(w, 620);
    EXPECT_EQ(h, 220 + 21 + 10);
    // The page at a point: a caption and a picture hit their page, a gap none.
    EXPECT_EQ(page_at(c, 5, 20, 15, 12), 0u);
    EXPECT_EQ(page_at(c, 5, 20, 125, 10 + 20 + 79), 1u);
    EXPECT_EQ(page_at(c, 5, 20, 115, 12), 5u);
    EXPECT_EQ(page_at(c, 5, 20, 125, 10 + 20 + 80), 5u);
    // At 1:2 the same pages fit in fewer rows.
    lay_out_grid(info, 5, ZOOM_HALF, 400, 10, 20, 30, c, &w, &h);
    EXPECT_EQ(c[2].y, 10);
    EXPECT_EQ(c[3].x, 10);
    lay_out_grid(info, 0, ZOOM_ONE, 400, 10, 20, 30, c, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// The bits behind a row's last pixel are never painted, whatever they hold: at 1:2 a screen
// pixel that covers the picture's last column and the padding is black only by that column.
TEST(PageGrid, PaddingNeverShows)
{
    // 3 x 3, a set bit white: row 0 all white, row 1 white white black, row 2 black white
    // white; every padding bit 0 (black).
    const uint8_t bits[3] = {0xE0, 0xC0, 0x60};
    uint32_t out[2 * 2];
    paint_zoomed(bits, 1, 3, 3, ZOOM_HALF, 0, 0, 2, 2, out, 2);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);  // rows 0-1, columns 0-1: all white
    EXPECT_EQ(out[1], 0xFF000000u);  // rows 0-1, column 2: black in row 1
    EXPECT_EQ(out[2], 0xFF000000u);  // row 2, columns 0-1: black at column 0
    EXPECT_EQ(out[3], 0xFFFFFFFFu);  // row 2, column 2 and the padding: white
    uint32_t one[3];
    paint_zoomed(bits + 2, 1, 3, 1, ZOOM_ONE, 0, 0, 3, 1, one, 3);
    EXPECT_EQ(one[0], 0xFF000000u);
    EXPECT_EQ(one[1], 0xFFFFFFFFu);
    EXPECT_EQ(one[2], 0xFFFFFFFFu);
}

// Ten thousand pages 65535 high at 4:1, one a row: the grid stops at its limit instead of
// running past 32 bits.
TEST(PageGrid, AGridTooTallIsCutOff)
{
    std::vector<page_info> info(10000, page_info{60000, 65535, 1, 0, 0});
    std::vector<grid_cell> c(info.size());
    int32_t w = 0, h = 0;
    lay_out_grid(info.data(), (uint32_t)info.size(), ZOOM_FOUR, 1000, 10, 20, 30, c.data(), &w, &h);
    EXPECT_EQ(w, 10 + 240000 + 10);
    EXPECT_EQ(c[1].y, 10 + 20 + 262140 + 10);
    EXPECT_EQ(c.back().y, 1 << 30);
    EXPECT_EQ(h, 1 << 30);
}
