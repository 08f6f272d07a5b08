// The viewer as the README shows it: pages of text in the window, the list drawn with a
// font that has the list's character set, and the screen saved as viewer.png, kept at the
// path PA_SHOT names (docs/viewer.png is a copy of it).
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tests/viewer/viewer_fixtures.h"

namespace {

const char* const replacements = "Software\\Wine\\Fonts\\Replacements";

// The list asks for "simsun" with GB2312, which a new prefix lacks; a system font that has
// the character set stands in for it while the picture is taken.
void replace_list_font(bool on)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, replacements, 0, 0, 0, KEY_SET_VALUE, 0, &key, 0))
        return;
    static const char font[] = "WenQuanYi Micro Hei Mono";
    if (on) RegSetValueExA(key, "SimSun", 0, REG_SZ, (const BYTE*)font, sizeof font);
    else RegDeleteValueA(key, "SimSun");
    RegCloseKey(key);
}

struct text {
    const char* name;
    const char* heading;
    const char* body;
};

const text texts[] = {
    {"book\\p01.bmp", "1 Pages",
     "Every page is a black and white picture, one bit a pixel, as a scanner or a paint "
     "program saves it. The packer takes a list of such bitmaps and keeps them together in "
     "one archive, in the order given, each under its own file name."},
    {"book\\p02.bmp", "2 The archive",
     "The archive is an ordinary ZIP file whose only entry is a multi-page TIFF image. Any "
     "unzip tool extracts it, and any TIFF reader shows its pages, one strip each, stored "
     "in one orientation for all of them."},
    {"book\\p03.bmp", "3 The page index",
     "The ZIP comment holds a small index: for every page its width, its height, the length "
     "of its name and where its strip begins in the file. A reader seeks straight to the "
     "bits of any page and inflates nothing."},
    {"book\\p04.bmp", "4 Viewing",
     "The viewer shows every page on a button of its own, in rows to the right of the list "
     "of names. The status line gives the current page's size, orientation and the bytes "
     "of its strip in the archive file."},
    {"book\\p05.bmp", "5 Writing back",
     "The menu writes the current page under a name chosen in the Save dialog, or all "
     "pages under their stored names next to the archive, making the folders that the "
     "names hold."},
    {"book\\p06.bmp", "6 Orientation",
     "A strip may be stored turned or mirrored, as the TIFF orientation tag says; reading "
     "undoes it, so every page comes back upright, black where the bitmap was black."},
};

struct ViewerScreenshot : viewer_test {};

}  // namespace

TEST_F(ViewerScreenshot, TextPagesInTheWindow)
{
    std::string dir = fresh_dir("shot");
    std::vector<page_src> pages;
    for (const text& t : texts) pages.push_back({text_page(t.heading, t.body, 170, 175), t.name});
    ASSERT_FALSE(make_archive(dir, "book.zip", pages, 5).empty());

    replace_list_font(true);
    bool started = start_viewer(&v, dir, "book.zip", 6);
    replace_list_font(false);
    ASSERT_TRUE(started);
    post_click(v.buttons[1], 40, 60);
    ASSERT_TRUE(settle(&v));
    repaint(&v);
    // The first row is on the screen whole.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(picture_in_button(v.buttons[i], pages[i].pic));

    RECT r;
    GetWindowRect(v.main_wnd, &r);
    DeleteFileA("viewer.png");
    EXPECT_TRUE(run_shell("import -window root -crop " + std::to_string(r.right - r.left) + "x" +
                          std::to_string(r.bottom - r.top) + "+" + std::to_string(r.left) + "+" +
                          std::to_string(r.top) + " +repage viewer.png"));
    EXPECT_TRUE(file_exists("viewer.png"));
    // The work folder goes at the end of the run: the picture is kept where ctest says.
    const char* keep = getenv("PA_SHOT");
    if (keep && *keep) {
        EXPECT_TRUE(run_shell("cp viewer.png '" + std::string(keep) + "'"));
    }
    PostMessageA(v.main_wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(wait_exit(&v, 5000));
}
