// Archives, the page index, the stand-in library's folder, the expected grid and the
// pictures on screen for the viewer tests.
#include "tests/viewer/viewer_fixtures.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

page_index read_page_index(const bytes& a)
{
    page_index index;
    // 26 bytes are the 22 of a zip end record plus the 4 that close the smallest index.
    if (a.size() < 26) return index;
    uint32_t comment_len = get16(a, (uint32_t)a.size() - 2);
    // The index is 8 bytes per page and 4 closing bytes, whose last two hold the total length. Two
    // pages give 20 bytes, and 20 % 8 is 4; any other remainder means there is no index here.
    if (comment_len < 4 || comment_len % 8 != 4 || comment_len > a.size()) return index;
    uint32_t at = (uint32_t)a.size() - comment_len;
    uint32_t n = (comment_len - 4) / 8;
    for (uint32_t i = 0; i < n; i++, at += 8) {
        index_entry e;
        e.w = get16(a, at);
        e.h = get16(a, at + 2);
        // The offset has only three bytes, lowest first; the fourth byte of that group is the name
        // length.
        e.offset = a[at + 4] | a[at + 5] << 8 | a[at + 6] << 16;
        e.name_len = a[at + 7];
        index.pages.push_back(e);
    }
    // After the loop at stands just past the last record, on the first closing byte, which is the
    // orientation.
    index.orient = a[at];
    return index;
}

bytes make_archive(const std::string& dir, const std::string& zip,
                   const std::vector<page_src>& pages, uint32_t orient)
{
    std::filesystem::path back = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back before returning;
    // other relative paths depend on it.
    std::filesystem::current_path(dir);
    bytes b = encode_archive(zip, pages, orient);
    std::filesystem::current_path(back);
    return b;
}

std::string expected_status(const index_entry& e, uint32_t orient)
{
    // Rows are padded to whole bytes, and orientations above 4 swap the sides. A 10 by 3 page
    // takes 2 * 3 = 6 bytes in orientation 1 and 1 * 10 = 10 in orientation 5.
    uint32_t byte_cnt = orient <= 4 ? (e.w + 7) / 8 * e.h : (e.h + 7) / 8 * e.w;
    char text[200];
    // The range includes its last byte: 6 bytes at 0x100 read [0x100,0x105].
    snprintf(text, sizeof text, "w=%u, h=%u, rot=%u, byte_cnt=0x%x, in file [0x%X,0x%X] byte",
             e.w, e.h, orient, byte_cnt, e.offset, e.offset + byte_cnt - 1);
    return text;
}

std::string stand_in_dir(const std::string& name, const std::vector<std::string>& lines)
{
    std::string dir = fresh_dir(name);
    const char* stand_in = getenv("PA_STAND_IN");
    // FALSE lets the copy replace a file already there.
    CopyFileA(decode_path().c_str(), (dir + "decode.exe").c_str(), FALSE);
    CopyFileA(stand_in ? windows_path(stand_in).c_str() : "", (dir + "kelvane.dll").c_str(), FALSE);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_text(dir + "desc.txt", text);
    return dir;
}

std::vector<RECT> expected_grid(const std::vector<SIZE>& sizes, int list_w, int client_w)
{
    int max_h = 0;
    // The row step uses the tallest of all pages, not of the row just filled, so the rows are
    // evenly spaced.
    for (const SIZE& s : sizes) max_h = s.cy > max_h ? (int)s.cy : max_h;
    std::vector<RECT> grid;
    int x = list_w, y = 10;
    for (const SIZE& s : sizes) {
        int w = (int)s.cx + 20, h = (int)s.cy + 50;
        // With a list 100 wide, a client 400 wide and three pages of 100 by 50, the buttons are
        // 120 wide and start at x = 100 and 220. The third would end at 460, so it goes to x =
        // 100, y = 10 + 50 + 60 = 120. Reaching the client width exactly also wraps, and so does a
        // first button that is too wide.
        if (x + w >= client_w) {
            x = list_w;
            y += max_h + 60;
        }
        grid.push_back(RECT{x, y, x + w, y + h});
        x += w;
    }
    return grid;
}

static bool matches_at(const std::vector<uint32_t>& px, int stride, int dx, int dy,
                       const picture& pic)
{
    for (uint32_t y = 0; y < pic.h; y++)
        for (uint32_t x = 0; x < pic.w; x++) {
            // A set pixel in a picture is black. The caller keeps dx and dy small enough for the
            // whole picture to lie inside px.
            uint32_t want = pic.px[y * pic.w + x] ? 0x000000 : 0xFFFFFF;
            if (px[(dy + y) * stride + dx + x] != want) return false;
        }
    return true;
}

static bool picture_on_screen(HWND button, const picture& pic)
{
    RECT r = client_rect(button);
    MapWindowPoints(button, 0, (POINT*)&r, 2);
    std::vector<uint32_t> px = read_screen(r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (px.empty()) return false;
    // Each offset at which the picture fits entirely is tried; one larger than the client area has
    // none and gives false. The pixels come from the screen, so a window lying over the button
    // spoils the match.
    for (int dy = 0; dy + (int)pic.h <= h; dy++)
        for (int dx = 0; dx + (int)pic.w <= w; dx++)
            if (matches_at(px, w, dx, dy, pic)) return true;
    return false;
}

bool picture_in_button(HWND button, const picture& pic, DWORD ms)
{
    return wait_for([&] { return picture_on_screen(button, pic); }, ms);
}

bool picture_of_bmp(const bytes& f, picture* pic)
{
    // Pixels must start at 62: 14 bytes of file header, 40 of info header and a palette of two
    // 4-byte colours.
    if (f.size() < 62 || f[0] != 'B' || f[1] != 'M' || get32(f, 10) != 62) return false;
    int32_t w = (int32_t)get32(f, 18), h = (int32_t)get32(f, 22);
    // A negative height would mean rows stored top first, which the reading below does not handle.
    if (w < 0 || h < 0 || get16(f, 28) != 1) return false;
    // Rows are padded to 4 bytes: a width of 33 needs 5 bytes and takes 8.
    uint32_t stride = ((uint32_t)(w + 7) / 8 + 3) & ~3u;
    if (f.size() != 62 + (size_t)stride * h) return false;
    // Byte 58 begins the second palette entry, the colour of a 1 bit. Either palette order is
    // accepted, and the result is always 1 for black.
    bool one_is_white = f[58] == 0xFF;
    pic->w = w;
    pic->h = h;
    pic->px.assign((size_t)w * h, 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The file stores the bottom row first, and the leftmost pixel is the highest bit of
            // its byte.
            int bit = f[62 + (h - 1 - y) * stride + x / 8] >> (7 - x % 8) & 1;
            pic->px[y * w + x] = (uint8_t)(one_is_white ? !bit : bit);
        }
    return true;
}

picture text_page(const std::string& heading, const std::string& body, int w, int h)
{
    struct {
        BITMAPINFOHEADER head;
        RGBQUAD colours[2];
    } info = {};
    info.head.biSize = sizeof info.head;
    info.head.biWidth = w;
    info.head.biHeight = -h;  // top row first
    info.head.biPlanes = 1;
    info.head.biBitCount = 1;
    // Entry 0 stays zero, which is black, so a 1 bit in this bitmap is white.
    info.colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    void* bits = 0;
    HDC dc = CreateCompatibleDC(0);
    HBITMAP bmp = CreateDIBSection(dc, (BITMAPINFO*)&info, DIB_RGB_COLORS, &bits, 0, 0);
    // All zeros is a white page, and that is what the caller gets when the bitmap can't be made.
    picture pic{(uint32_t)w, (uint32_t)h, std::vector<uint8_t>((size_t)w * h, 0)};
    if (!bmp || !bits) {
        DeleteDC(dc);
        return pic;
    }
    HGDIOBJ old_bmp = SelectObject(dc, bmp);
    RECT all = {0, 0, w, h};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // A negative height asks for the character height in pixels, not the cell height. Smoothing is
    // off because the page has only two colours.
    HFONT head_font = CreateFontA(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                  NONANTIALIASED_QUALITY, 0, "Tahoma");
    HFONT body_font = CreateFontA(-9, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                  NONANTIALIASED_QUALITY, 0, "Tahoma");
    HGDIOBJ old_font = SelectObject(dc, head_font);
    RECT r = {10, 10, w - 10, h - 10};
    DrawTextA(dc, heading.c_str(), -1, &r, DT_WORDBREAK);
    SelectObject(dc, body_font);
    r.top = 34;
    DrawTextA(dc, body.c_str(), -1, &r, DT_WORDBREAK);
    // The drawing must have reached the bitmap before its bits are read below.
    GdiFlush();
    // Rows are padded to 32 bits: a width of 33 gives 64 / 32 * 4 = 8 bytes.
    uint32_t stride = ((uint32_t)w + 31) / 32 * 4;
    const uint8_t* p = (const uint8_t*)bits;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            pic.px[(size_t)y * w + x] = !(p[y * stride + x / 8] >> (7 - x % 8) & 1);
    // The old objects go back in first, since a font or bitmap still selected must not be deleted.
    SelectObject(dc, old_font);
    SelectObject(dc, old_bmp);
    DeleteObject(head_font);
    DeleteObject(body_font);
    DeleteObject(bmp);
    DeleteDC(dc);
    return pic;
}

uint32_t caption_colour(HWND button, uint32_t want, DWORD ms)
{
    // read_screen clears the top byte, so this value can't be a real colour; it stands for
    // "nothing read".
    uint32_t got = 0xFFFFFFFFu;
    wait_for([&] {
        RECT r;
        GetWindowRect(button, &r);
        // The probe is a single pixel, 6 right and 4 down from the button's outer corner. The
        // window rectangle is used because the caption lies outside the client area.
        RECT probe = {r.left + 6, r.top + 4, r.left + 7, r.top + 5};
        std::vector<uint32_t> px = read_screen(probe);
        got = px.empty() ? 0xFFFFFFFFu : px[0];
        return got == want;
    }, ms);
    return got;
}

std::string rect_text(const RECT& r)
{
    char text[80];
    snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return text;
}
