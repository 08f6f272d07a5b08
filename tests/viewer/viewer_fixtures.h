// What the viewer tests share: archives made in a test's own folder, the page index read
// back from an archive's bytes, the stand-in library's folder, the grid the window must
// show, and a page's picture looked for on the screen inside its button.
#pragma once
#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kelvane/kelvane_fixtures.h"
#include "tests/viewer/viewer_driver.h"

// The viewer of one test at a time, ended whatever the test did.
struct viewer_test : testing::Test {
    viewer v;
    void TearDown() override { stop_viewer(&v); }
};

// One record of the page index (the archive comment).
struct index_entry {
    uint32_t w, h, offset, name_len;
};

struct page_index {
    std::vector<index_entry> pages;
    uint32_t orient = 0;
};

// Reads the page index from the end of an archive's bytes; no pages when it is not there.
page_index read_page_index(const bytes& archive);

// Writes the pages' bitmaps and runs encode inside dir, so that the page names are relative
// to it as given; the archive's bytes, empty when encode failed.
bytes make_archive(const std::string& dir, const std::string& zip,
                   const std::vector<page_src>& pages, uint32_t orient);

// The status line a page must get, from the page index and the archive's orientation.
std::string expected_status(const index_entry& e, uint32_t orient);

// A folder with decode.exe and the stand-in library beside it, and its description file
// desc.txt holding these lines (see stand_in_kelvane.cpp); the folder's name, "/"-terminated.
std::string stand_in_dir(const std::string& name, const std::vector<std::string>& lines);

// Where the grid puts the buttons of pages of these sizes (w, h) for a client width, in
// client coordinates: from x = list width, y = 10, buttons w + 20 by h + 50 one after the
// other, a new row, max_h + 60 lower, whenever a button would reach the client width.
std::vector<RECT> expected_grid(const std::vector<SIZE>& sizes, int list_w, int client_w);

// Looks for the picture, black on white, anywhere inside the button's client area on the
// screen; true when every pixel matches at some place. The screen may show a paint a little
// late: it looks again for up to ms.
bool picture_in_button(HWND button, const picture& pic, DWORD ms = 3000);

// The picture of a bitmap file that decode wrote; false when the file is not one.
bool picture_of_bmp(const bytes& file, picture* pic);

// A page of text, black on white, as a scanner would give it: a heading and a paragraph
// set with the prefix's own fonts, w by h pixels.
picture text_page(const std::string& heading, const std::string& body, int w, int h);

// Colours of a page button's caption bar: the current page's is drawn active.
enum : uint32_t { CAPTION_ACTIVE = 0x3296FA, CAPTION_INACTIVE = 0x808080 };
// The colour of the caption bar, once it is want (waiting up to ms), else the last one read.
uint32_t caption_colour(HWND button, uint32_t want, DWORD ms = 3000);

std::string rect_text(const RECT& r);
