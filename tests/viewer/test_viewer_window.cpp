// The viewer window seen from another process: title, page list, status line and their
// geometry, the grid of page buttons, the pictures on the screen, and the selection.
#include <gtest/gtest.h>

#include "tests/viewer/viewer_fixtures.h"

namespace {

struct ViewerWindow : viewer_test {};

std::vector<SIZE> sizes_of(const std::vector<page_src>& pages)
{
    std::vector<SIZE> s;
    for (const page_src& p : pages) s.push_back(SIZE{(LONG)p.pic.w, (LONG)p.pic.h});
    return s;
}

// The client size the viewer last read, as its status line shows it: at x 0,
// client_h - 24, client_w wide.
SIZE client_as_laid_out(const viewer& v)
{
    RECT s = rect_in_parent(v.status_wnd);
    return SIZE{s.right - s.left, s.top + 24};
}

void expect_grid(const viewer& v, const std::vector<SIZE>& sizes, int list_w, int client_w)
{
    std::vector<RECT> want = expected_grid(sizes, list_w, client_w);
    ASSERT_EQ(v.buttons.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(rect_text(rect_in_parent(v.buttons[i])), rect_text(want[i])) << "page " << i;
}

// Makes the client area of the main window exactly w wide (a scroll bar that comes or goes
// changes it after the move: aim again by what is left).
bool set_client_width(const viewer& v, int w, int h)
{
    for (int attempt = 0; attempt < 4; attempt++) {
        RECT outer, inner = client_rect(v.main_wnd);
        GetWindowRect(v.main_wnd, &outer);
        if (inner.right == w && inner.bottom == h) return true;
        SetWindowPos(v.main_wnd, 0, 0, 0, outer.right - outer.left + w - inner.right,
                     outer.bottom - outer.top + h - inner.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Sleep(200);
    }
    RECT inner = client_rect(v.main_wnd);
    return inner.right == w && inner.bottom == h;
}

// A list box keeps to a whole number of items: it comes out up to one item lower than
// asked for.
void expect_list_height(const viewer& v, int asked)
{
    RECT r = rect_in_parent(v.list_wnd);
    int item = (int)SendMessageA(v.list_wnd, LB_GETITEMHEIGHT, 0, 0);
    EXPECT_LE(r.bottom - r.top, asked);
    EXPECT_GT(r.bottom - r.top, asked - item);
}

}  // namespace

// Title, list items in page order (unsorted), list width, the status line of page 0 and
// the geometry of the list and status line at the build.
TEST_F(ViewerWindow, TitleListAndStatusLine)
{
    std::string dir = fresh_dir("title");
    std::vector<page_src> pages = {{random_picture(37, 21, 1), "zeta.bmp"},
                                   {random_picture(20, 9, 2), "alpha_long_name.bmp"},
                                   {random_picture(11, 5, 3), "m\\x.bmp"}};
    bytes zip = make_archive(dir, "book.zip", pages, 3);
    ASSERT_FALSE(zip.empty());
    page_index index = read_page_index(zip);
    ASSERT_EQ(index.pages.size(), 3u);

    // Started beside the folder, so the title holds the folder as given.
    ASSERT_TRUE(start_viewer(&v, ".", "title\\book.zip", 3));
    char title[256] = "";
    GetWindowTextA(v.main_wnd, title, sizeof title);
    EXPECT_STREQ(title, "title\\book.zip");
    EXPECT_EQ(list_items(v.list_wnd),
              (std::vector<std::string>{"zeta.bmp", "alpha_long_name.bmp", "m\\x.bmp"}));
    EXPECT_EQ(list_selection(v.list_wnd), 0);
    EXPECT_EQ(window_text(v.status_wnd), expected_status(index.pages[0], 3));
    EXPECT_EQ(focus_of(&v), v.list_wnd);

    // Styles: the list neither sorts nor notifies, the status line is read-only, the
    // buttons have a caption bar and show a bitmap, the window can be sized and closed.
    const LONG list_bits = LBS_SORT | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE;
    EXPECT_EQ(GetWindowLongA(v.list_wnd, GWL_STYLE) & list_bits, 0);
    EXPECT_TRUE(GetWindowLongA(v.list_wnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_TRUE(GetWindowLongA(v.status_wnd, GWL_STYLE) & ES_READONLY);
    for (HWND b : v.buttons) {
        LONG style = GetWindowLongA(b, GWL_STYLE);
        EXPECT_EQ(style & (WS_CAPTION | BS_BITMAP | BS_TYPEMASK), WS_CAPTION | BS_BITMAP);
        EXPECT_EQ(window_text(b), "");
    }
    const LONG frame_bits = WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    EXPECT_EQ(GetWindowLongA(v.main_wnd, GWL_STYLE) & (frame_bits | WS_CHILD), frame_bits);

    SIZE c = client_as_laid_out(v);
    EXPECT_GT(c.cx, 500);
    RECT list = rect_in_parent(v.list_wnd);
    EXPECT_EQ(list.left, 0);
    EXPECT_EQ(list.top, 0);
    EXPECT_EQ(list.right, 19 * 8 + 30);
    expect_list_height(v, c.cy - 14);  // built: client_h - 14 high
    EXPECT_EQ(rect_text(rect_in_parent(v.status_wnd)), rect_text(RECT{0, c.cy - 24, c.cx, c.cy}));
}

// The status line of a page at offset 0x40, then of the next page after a move down the
// list, from pages the stand-in library describes.
TEST_F(ViewerWindow, StatusLineOfAPageAtOffset0x40)
{
    std::string dir = stand_in_dir("status", {"8 2 1 0x40 2 0 one.bmp", "9 3 6 0x100 9 0 two.bmp"});
    v.program = dir + "decode.exe";
    ASSERT_TRUE(start_viewer(&v, dir, "desc.txt", 2));
    EXPECT_EQ(window_text(v.status_wnd), "w=8, h=2, rot=1, byte_cnt=0x2, in file [0x40,0x41] byte");
    post_key(v.list_wnd, VK_DOWN);
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(window_text(v.status_wnd),
              "w=9, h=3, rot=6, byte_cnt=0x9, in file [0x100,0x108] byte");
}

// The build lays out every button for the client width it read; rows are
// max_h + 60 apart whatever the heights in them.
TEST_F(ViewerWindow, GridWrapsAtTheClientWidth)
{
    std::string dir = fresh_dir("grid");
    std::vector<page_src> pages = {
        {random_picture(200, 40, 1), "a.bmp"}, {random_picture(150, 90, 2), "b.bmp"},
        {random_picture(330, 20, 3), "c.bmp"}, {random_picture(41, 61, 4), "d.bmp"},
        {random_picture(500, 15, 5), "e.bmp"}, {random_picture(90, 33, 6), "f.bmp"},
        {random_picture(13, 7, 7), "g.bmp"}};
    ASSERT_FALSE(make_archive(dir, "g.zip", pages, 1).empty());
    ASSERT_TRUE(start_viewer(&v, dir, "g.zip", 7));
    SIZE c = client_as_laid_out(v);
    expect_grid(v, sizes_of(pages), 5 * 8 + 30, c.cx);
    // Three rows at least, each 90 + 60 below the one before.
    EXPECT_EQ(rect_in_parent(v.buttons[0]).top, 10);
    EXPECT_EQ(rect_in_parent(v.buttons[4]).top % 150, 10);
    EXPECT_GE(rect_in_parent(v.buttons[6]).top, 310);
}

// Client width 800, list width 110, buttons 320 wide: 110 to 430 and 430 to 750, the third
// on the next row at x = 110. A size change alone moves nothing; the next mouse button
// message lays the grid out for the new width.
TEST_F(ViewerWindow, RowsFollowAResizeAtTheNextMouseMessage)
{
    std::string dir = fresh_dir("resize");
    std::vector<page_src> pages = {{random_picture(300, 40, 1), "page_a.bmp"},
                                   {random_picture(300, 60, 2), "page_b.bmp"},
                                   {random_picture(300, 50, 3), "page_c.bmp"}};
    ASSERT_FALSE(make_archive(dir, "r.zip", pages, 1).empty());
    ASSERT_TRUE(start_viewer(&v, dir, "r.zip", 3));
    SIZE built = client_as_laid_out(v);
    ASSERT_LT(built.cx, 750);  // the first row holds one button only
    expect_grid(v, sizes_of(pages), 110, built.cx);

    ASSERT_TRUE(set_client_width(v, 800, 500));
    ASSERT_TRUE(settle(&v));
    expect_grid(v, sizes_of(pages), 110, built.cx);  // nothing moved yet
    EXPECT_EQ(client_as_laid_out(v).cx, built.cx);

    PostMessageA(v.main_wnd, WM_LBUTTONUP, 0, MAKELPARAM(700, 400));
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[0])), rect_text(RECT{110, 10, 430, 100}));
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[1])), rect_text(RECT{430, 10, 750, 120}));
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[2])), rect_text(RECT{110, 130, 430, 230}));
    // The list and the status line follow: the list is client_h - 20 high at a re-layout.
    EXPECT_EQ(rect_in_parent(v.list_wnd).right, 110);
    expect_list_height(v, 480);
    EXPECT_EQ(rect_text(rect_in_parent(v.status_wnd)), rect_text(RECT{0, 476, 800, 500}));

    // A button whose right edge would land exactly on the client width opens a new row.
    ASSERT_TRUE(set_client_width(v, 750, 500));
    PostMessageA(v.main_wnd, WM_RBUTTONDOWN, 0, MAKELPARAM(700, 400));
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[1])), rect_text(RECT{110, 130, 430, 240}));
    ASSERT_TRUE(set_client_width(v, 751, 500));
    PostMessageA(v.main_wnd, WM_NCLBUTTONUP, HTCLIENT, MAKELPARAM(700, 400));
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[1])), rect_text(RECT{430, 10, 750, 120}));
}

// A page wider than the room right of the list starts a new row even as the first button:
// the first row stays empty.
TEST_F(ViewerWindow, WidePageLeavesTheFirstRowEmpty)
{
    std::string dir = fresh_dir("wide");
    std::vector<page_src> pages = {{random_picture(700, 30, 1), "w.bmp"},
                                   {random_picture(30, 70, 2), "n.bmp"}};
    ASSERT_FALSE(make_archive(dir, "w.zip", pages, 8).empty());
    ASSERT_TRUE(start_viewer(&v, dir, "w.zip", 2));
    SIZE c = client_as_laid_out(v);
    ASSERT_LT(c.cx, 70 + 720);
    EXPECT_EQ(rect_text(rect_in_parent(v.buttons[0])), rect_text(RECT{70, 140, 790, 220}));
    expect_grid(v, sizes_of(pages), 70, c.cx);
}

// What each button shows on the screen is its page, black where the bitmap was black, for
// odd sizes in every orientation.
TEST_F(ViewerWindow, PicturesOnScreenInEveryOrientation)
{
    for (uint32_t orient = 1; orient <= 8; orient++) {
        SCOPED_TRACE("orientation " + std::to_string(orient));
        std::string dir = fresh_dir("pic" + std::to_string(orient));
        std::vector<page_src> pages = {{random_picture(13, 7, orient), "p1.bmp"},
                                       {random_picture(29, 17, orient + 10), "p2.bmp"},
                                       {random_picture(7, 31, orient + 20), "p3.bmp"},
                                       {random_picture(101, 45, orient + 30), "p4.bmp"}};
        ASSERT_FALSE(make_archive(dir, "p.zip", pages, orient).empty());
        ASSERT_TRUE(start_viewer(&v, dir, "p.zip", 4));
        repaint(&v);
        for (size_t i = 0; i < pages.size(); i++)
            EXPECT_TRUE(picture_in_button(v.buttons[i], pages[i].pic)) << "page " << i;
        stop_viewer(&v);
    }
}

// A press on a page button, arrow keys in the list and a key while the main window has the
// focus: the current page, the list selection, the status line and the captions follow.
TEST_F(ViewerWindow, SelectionFollowsButtonsListAndKeys)
{
    std::string dir = fresh_dir("select");
    std::vector<page_src> pages;
    for (uint32_t i = 0; i < 4; i++)
        pages.push_back({random_picture(40 + 10 * i, 30, i), "s" + std::to_string(i) + ".bmp"});
    bytes zip = make_archive(dir, "s.zip", pages, 5);
    ASSERT_FALSE(zip.empty());
    page_index index = read_page_index(zip);
    ASSERT_TRUE(start_viewer(&v, dir, "s.zip", 4));

    auto expect_current = [&](int k) {
        EXPECT_EQ(list_selection(v.list_wnd), k);
        EXPECT_EQ(window_text(v.status_wnd), expected_status(index.pages[k], 5));
        repaint(&v);
        for (int i = 0; i < 4; i++) {
            uint32_t want = i == k ? CAPTION_ACTIVE : CAPTION_INACTIVE;
            EXPECT_EQ(caption_colour(v.buttons[i], want), want)
                << "caption of page " << i << " with page " << k << " current";
        }
    };
    expect_current(0);

    post_click(v.buttons[2], 10, 10);
    ASSERT_TRUE(settle(&v));
    expect_current(2);

    post_key(v.list_wnd, VK_UP);
    ASSERT_TRUE(settle(&v));
    expect_current(1);
    post_key(v.list_wnd, VK_END);
    ASSERT_TRUE(settle(&v));
    expect_current(3);

    // A press on the current page's button changes nothing.
    post_click(v.buttons[3], 10, 10);
    ASSERT_TRUE(settle(&v));
    expect_current(3);

    // The focus on the main window itself: a key there hands it to the list.
    AttachThreadInput(GetCurrentThreadId(), v.proc.dwThreadId, TRUE);
    SetFocus(v.main_wnd);
    AttachThreadInput(GetCurrentThreadId(), v.proc.dwThreadId, FALSE);
    ASSERT_EQ(focus_of(&v), v.main_wnd);
    post_key(v.main_wnd, VK_HOME);
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(focus_of(&v), v.list_wnd);
    expect_current(3);  // the key went to the main window, not to the list
}
