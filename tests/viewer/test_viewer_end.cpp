// How the viewer ends: every close gesture, those that pass the message loop and those
// that reach the window directly; a page that cannot be loaded while the window is built;
// and an archive without pages, which the viewer shows and ends like any other.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/viewer/viewer_fixtures.h"

namespace {

struct ViewerEnd : viewer_test {};

struct close_case {
    const char* what;
    bool (*act)(viewer* v);
};

bool press_close_button(viewer* v)
{
    POINT p;
    if (!find_hit_point(v->main_wnd, HTCLOSE, &p)) return false;
    return PostMessageA(v->main_wnd, WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(p.x, p.y));
}

bool click_close_button_for_real(viewer* v)
{
    POINT p;
    if (!find_hit_point(v->main_wnd, HTCLOSE, &p)) return false;
    return run_shell("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
                     " click 1");
}

// A menu command's box or dialog is up (its own loop runs) when the window is closed.
bool close_under_modal(viewer* v, WPARAM command)
{
    post_command(v, command);
    box b;
    if (!find_box(v, &b, 10000)) return false;
    SendMessageTimeoutA(v->main_wnd, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, 0);
    return true;
}

const close_case close_cases[] = {
    {"WM_NCLBUTTONDOWN with HTCLOSE, posted", press_close_button},
    {"WM_SYSCOMMAND with SC_CLOSE, posted",
     [](viewer* v) { return (bool)PostMessageA(v->main_wnd, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    // Not exactly SC_CLOSE: dispatched, and the system closes the window all the same.
    {"WM_SYSCOMMAND with SC_CLOSE + 3, posted",
     [](viewer* v) { return (bool)PostMessageA(v->main_wnd, WM_SYSCOMMAND, SC_CLOSE + 3, 0); }},
    // Past the queue: the window is destroyed inside the viewer's GetMessageA.
    {"WM_CLOSE, sent",
     [](viewer* v) {
         SendMessageTimeoutA(v->main_wnd, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, 0);
         return true;
     }},
    {"WM_CLOSE, posted", [](viewer* v) { return (bool)PostMessageA(v->main_wnd, WM_CLOSE, 0, 0); }},
    // The box's own loop runs when the window goes; the viewer's loop must end after it.
    {"WM_CLOSE, sent while the box of \"unzip &all\" is up",
     [](viewer* v) { return close_under_modal(v, 142); }},
    {"WM_CLOSE, sent while the Save dialog is up",
     [](viewer* v) { return close_under_modal(v, 141); }},


    {"Alt+F4 typed (xdotool)", [](viewer*) { return run_shell("xdotool key alt+F4"); }},
    {"a click on the close button (xdotool)", click_close_button_for_real},
};

}  // namespace

TEST_F(ViewerEnd, EveryCloseGestureEndsTheProcess)
{
    std::string dir = fresh_dir("close");
    std::vector<page_src> pages = {{random_picture(31, 9, 1), "a.bmp"},
                                   {random_picture(9, 31, 2), "b.bmp"}};
    ASSERT_FALSE(make_archive(dir, "e.zip", pages, 4).empty());
    for (const close_case& c : close_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start_viewer(&v, dir, "e.zip", 2));
        ASSERT_TRUE(c.act(&v));
        DWORD code = 1;
        EXPECT_TRUE(wait_exit(&v, 5000, &code));
        EXPECT_EQ(code, 0u);
        stop_viewer(&v);
    }
}

// A page that cannot be loaded while the window is built: its message in a box owned by
// the main window, captioned with the page name (or the frame caption when the library
// left the name empty); the pages behind it are not tried, and decode ends once the box
// is closed, without running the loop.
TEST_F(ViewerEnd, PageThatCannotBeLoadedEndsTheBuild)
{
    struct failing_case {
        const char* line;     // page 1 as the stand-in describes it
        const char* text;     // the box's message
        const char* caption;  // and its caption
    };
    const failing_case cases[] = {
        {"13 7 9 0x60 14 0 bad.bmp", " rotate err", "bad.bmp"},
        {"13 7 1 0x60 14 3 lost.bmp", " read err", "frame 1"},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string dir = stand_in_dir("fail", {"13 7 1 0x40 14 0 good.bmp", c.line,
                                                "5 5 1 0x80 5 0 never.bmp"});
        v.program = dir + "decode.exe";
        ASSERT_TRUE(start_decode(&v, dir, "desc.txt"));
        ASSERT_TRUE(find_main_window(&v, "desc.txt", 20000));
        box b;
        ASSERT_TRUE(find_box(&v, &b, 10000));
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.caption, c.caption);
        EXPECT_EQ(b.owner, v.main_wnd);
        find_children(&v);
        EXPECT_EQ(list_items(v.list_wnd), std::vector<std::string>{"good.bmp"});
        EXPECT_EQ(v.buttons.size(), 1u);
        ASSERT_TRUE(press_box_button(b, IDOK));
        DWORD code = 1;
        EXPECT_TRUE(wait_exit(&v, 5000, &code));
        EXPECT_EQ(code, 0u);
        stop_viewer(&v);
    }
}

// An archive without pages: an empty list with nothing selected and an empty status line;
// "unzip &all" writes nothing and says " ok"; "unzip &1..." opens no dialog and says
// " err"; clicks and keys change nothing; a close ends it.
TEST_F(ViewerEnd, ArchiveWithoutPages)
{
    std::string dir = fresh_dir("empty");
    write_file(dir + "none.zip", build_archive({}, 1, "none.tif").file);
    ASSERT_TRUE(start_viewer(&v, dir, "none.zip", 0));
    EXPECT_TRUE(list_items(v.list_wnd).empty());
    EXPECT_EQ(list_selection(v.list_wnd), LB_ERR);
    EXPECT_EQ(window_text(v.status_wnd), "");

    post_command(&v, 142);
    box b;
    ASSERT_TRUE(find_box(&v, &b, 10000));
    EXPECT_EQ(b.text, "unzip &all");
    EXPECT_EQ(b.caption, " ok");
    ASSERT_TRUE(press_box_button(b, IDOK));

    post_command(&v, 141);
    ASSERT_TRUE(find_box(&v, &b, 10000));
    EXPECT_EQ(class_name(b.wnd), "#32770");
    EXPECT_EQ(b.caption, " err");
    EXPECT_TRUE(save_dialog_name_box(b.wnd) == 0);  // a message box, not the Save dialog
    ASSERT_TRUE(press_box_button(b, IDOK));

    post_key(v.list_wnd, VK_DOWN);
    post_click(v.list_wnd, 20, 20);
    post_key(v.main_wnd, VK_DOWN);
    PostMessageA(v.main_wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200));
    ASSERT_TRUE(settle(&v));
    EXPECT_EQ(list_selection(v.list_wnd), LB_ERR);
    EXPECT_EQ(window_text(v.status_wnd), "");

    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"none.zip"});

    PostMessageA(v.main_wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = 1;
    EXPECT_TRUE(wait_exit(&v, 5000, &code));
    EXPECT_EQ(code, 0u);
}
