// What the decode test programs share: decode run in-process with its console, its
// message boxes, focus and Save dialog captured; the bitmap file decode must write for a
// picture; and the current directory kept across a test (extraction changes it).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "decode/decoder.h"
#include "tests/support/test_support.h"

// How decode finds its console: attached to the parent's, standard output redirected to a
// file or pipe with no console to attach to, or neither.
enum console_kind { CONSOLE_ATTACHED, CONSOLE_REDIRECTED, CONSOLE_NONE };

struct box_shown {
    std::string text;
    std::string caption;
    bool timed;           // through MessageBoxTimeoutA
    uint32_t style, lang, ms;
    sys_window owner;
};

struct ui_log {
    std::string console;               // every byte written to the console
    std::vector<box_shown> boxes;
    std::vector<sys_window> focus;     // every set_focus, in order
    std::vector<std::string> proposed; // the name each Save dialog was opened with
    std::vector<sys_window> dialog_owner;
    bool dialog_confirms = false;      // the user confirms the dialog ...
    std::string dialog_answer;         // ... with this path (empty: keeps the proposed name)
    bool attach_entry = true;          // AttachConsole is found
    bool timeout_entry = true;         // MessageBoxTimeoutA is found
    bool display = false;              // there is a display to open a window on
    std::vector<sys_file> console_handles;  // the handle of each console write
};

extern ui_log ui;

// Installs the captures (fresh log) for this kind of console; restore_sys and
// restore_ui end them.
void capture_ui(console_kind kind);
void restore_ui(void);
// decode_run with these arguments behind a program name; returns the console bytes. The
// current directory is the test's again afterwards.
std::string run_decode(const std::vector<std::string>& args, console_kind kind = CONSOLE_ATTACHED);

// The file decode writes for a picture (1 = black): "BM", the fixed header, bottom row
// first, a set bit white, padding 0.
bytes expected_bmp(const picture& pic);
// The picture drawn by a bitmap file's rows under the fixed palette (a 0 bit black).
picture picture_of_bmp(const bytes& file);

// The names in a directory (files and folders, recursively, '/'-separated, sorted).
std::vector<std::string> list_tree(const std::string& dir);

// Keeps the current directory of the test program across a test.
struct keep_cwd {
    std::string saved;
    keep_cwd();
    ~keep_cwd();
};
