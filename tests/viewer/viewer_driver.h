// Works decode.exe's viewer window from outside, as a user would: starts the program,
// finds its windows, reads them, posts input to them, reads and closes its boxes and its
// Save dialog, reads pixels back from the screen, and runs xdotool for real input.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

// One run of decode.exe and the windows found in it.
struct viewer {
    std::string program;            // the program to start; empty: decode.exe of this build
    PROCESS_INFORMATION proc = {};  // hProcess 0 when not started
    HWND main_wnd = 0;              // top-level "MDICLIENT" titled with the archive path
    HWND list_wnd = 0;              // its "LISTBOX" child
    HWND status_wnd = 0;            // its "EDIT" child
    std::vector<HWND> buttons;      // page buttons by page index (identifier 0x10000 + i)
};

// A message box or dialog of the viewer's process.
struct box {
    HWND wnd = 0;
    HWND owner = 0;
    std::string caption;
    std::string text;  // the static text (id 0xFFFF) of a message box
};

// decode.exe of this build (from PA_DECODE) as a Windows path.
std::string decode_path(void);
// A path made absolute, in Windows form (Z:\...).
std::string windows_path(const std::string& path);

// Starts decode.exe with these arguments (one command-line text) in the directory dir.
bool start_decode(viewer* v, const std::string& dir, const std::string& args);
// Starts decode.exe with the archive and waits until its window is built: the main window
// titled with the archive, its list, status line and every page's button.
bool start_viewer(viewer* v, const std::string& dir, const std::string& archive,
                  uint32_t page_count);
// Finds the main window titled title of the viewer's process, waiting up to ms.
HWND find_main_window(viewer* v, const std::string& title, DWORD ms);
// Fills list_wnd, status_wnd and buttons from the main window's children.
void find_children(viewer* v);
// Waits up to ms for the process to end; true when it did, with its exit code.
bool wait_exit(viewer* v, DWORD ms, DWORD* exit_code = 0);
// Ends the process when it still runs and closes the handles; safe to call twice.
void stop_viewer(viewer* v);

std::string window_text(HWND wnd);
std::string class_name(HWND wnd);
std::vector<std::string> list_items(HWND list);
int list_selection(HWND list);
// A child's rectangle in the client coordinates of its parent.
RECT rect_in_parent(HWND child);
RECT client_rect(HWND wnd);
// The window that has the keyboard focus in the viewer's thread.
HWND focus_of(viewer* v);

// Waits until every message posted to the viewer so far has been handled.
bool settle(viewer* v);
// Polls until cond() holds, up to ms.
template <class F> bool wait_for(F cond, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (cond()) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(20);
    }
}

// A left click posted to a window (down and up at a client point).
void post_click(HWND wnd, int x, int y);
void post_key(HWND wnd, UINT vk);
void post_command(viewer* v, WPARAM id);

// The first visible box or dialog of the viewer's process, waiting up to ms.
bool find_box(viewer* v, box* b, DWORD ms);
// Presses a box's button (IDOK, IDCANCEL) and waits for the box to go.
bool press_box_button(const box& b, int id);

// The Save dialog's file name box: the edit inside the ComboBoxEx32 of id 0x47c.
HWND save_dialog_name_box(HWND dialog);
// A point of the window, in screen coordinates, where it answers WM_NCHITTEST with hit
// (searched near its top edge, from the right, where the caption buttons are).
bool find_hit_point(HWND wnd, LRESULT hit, POINT* p);

// The screen's pixels (0xRRGGBB) in a rectangle of screen coordinates, row by row.
std::vector<uint32_t> read_screen(const RECT& r);
// Redraws the whole window with its children and waits until the viewer has painted it.
void repaint(viewer* v);

// Runs a command line under /bin/sh (real input through xdotool); true when it exited 0.
bool run_shell(const std::string& script, std::string* output = 0);
