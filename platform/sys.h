// What encode, decode and kelvane ask of the operating system: files, console,
// heap, command line, local time, directories and function look-up; and, for decode
// alone, message boxes, focus and the Save dialog.
#pragma once
#include <stdint.h>

typedef intptr_t sys_file;    // an open file; 0 means not open
typedef intptr_t sys_window;  // a window; 0 means none
typedef intptr_t sys_handle;  // any other system object (bitmap, font, icon, module); 0 none

enum { SYS_SEEK_BEGIN = 0, SYS_SEEK_CURRENT = 1, SYS_SEEK_END = 2 };
enum { SYS_FILE_TAKEN = -1 };  // what create answers for a name already there; nothing is open

struct sys_time {
    uint16_t year;    // e.g. 2026
    uint16_t month;   // 1..12
    uint16_t day;     // 1..31
    uint16_t hour;    // 0..23
    uint16_t minute;  // 0..59
    uint16_t second;  // 0..59
};

// Every call that reaches the system goes through this table, so that a test can
// replace one entry and make a read fall short, a write fail or a create refuse.
// Paths may separate directories with '\' or '/' on every platform.
struct sys_calls {
    sys_file (*open_read)(const char* path);                       // 0 when it cannot be opened
    uint32_t (*read)(sys_file f, void* buf, uint32_t n);           // bytes read, 0xFFFFFFFF on error
    int64_t (*seek)(sys_file f, int64_t offset, int origin);       // new position, -1 on error
    // A new file for writing, never one that is there already: 0 when it cannot be made,
    // SYS_FILE_TAKEN when the name is taken (by a file, a folder or a device).
    sys_file (*create)(const char* path);
    uint32_t (*write)(sys_file f, const void* buf, uint32_t n);    // bytes written, 0xFFFFFFFF on error
    void (*close)(sys_file f);
    // A new, empty file in the directory of `beside`, its path into tmp_path; 0 on failure.
    sys_file (*create_temp)(const char* beside, char* tmp_path, uint32_t tmp_size);
    int (*replace_file_fail)(const char* from, const char* to);    // rename over `to`; 0 on success
    int (*delete_file_fail)(const char* path);                     // 0 on success
    void* (*heap_alloc)(uint32_t n);                               // 0 when out of memory
    void (*heap_free)(void* block);
    sys_file (*std_error)(void);
    sys_file (*std_output)(void);
    // Console text; a redirected stream (file, pipe) gets the same bytes plainly.
    void (*console_write)(sys_file stream, const void* text, uint32_t n);
    char* (*command_line)(void);                                   // whole command line, writable
    void (*local_time)(sys_time* t);
    int (*is_directory)(const char* path);                         // 1 when path names a directory
    int (*create_directory_fail)(const char* path);                // 0 on success
    int (*set_current_directory_fail)(const char* path);           // 0 on success
    void* (*lookup_function)(const char* module, const char* name);// 0 when absent
    // The parent's console through the AttachConsole entry (looked up by the caller, 0 when
    // absent): its standard output when attaching succeeded, else 0. On POSIX standard
    // output is the console and is returned whatever the entry.
    sys_file (*attach_console)(void* entry);
    // Standard output when it is a file or a pipe (someone holds it: a log, a test), else 0.
    sys_file (*redirected_output)(void);
};

extern sys_calls sys;
extern const sys_calls sys_default;  // the real calls, to restore after a test

// The user-interface calls decode makes outside its viewer, in a table of their own (own
// files, own library) so that encode and the page library never link the windowing system.
struct sys_ui_calls {
    // MessageBoxTimeoutA through its entry (looked up by the caller): owner, text,
    // caption, style, language, time-out in ms.
    void (*message_box_timeout)(void* entry, sys_window owner, const char* text,
                                const char* caption, uint32_t style, uint32_t lang, uint32_t ms);
    void (*message_box)(sys_window owner, const char* text, const char* caption, uint32_t style);
    void (*set_focus)(sys_window w);                               // w may be 0
    // The Save dialog proposing `file` (max_file bytes, the chosen path comes back in it);
    // 0 when the user chose a name, 1 when cancelled or failed.
    int (*save_dialog_fail)(sys_window owner, char* file, uint32_t max_file);
    // 1 when there is a screen to open a window on (Windows always; elsewhere a display
    // named by DISPLAY or WAYLAND_DISPLAY).
    int (*display_present)(void);
};

extern sys_ui_calls sys_ui;
extern const sys_ui_calls sys_ui_default;

// Called once from main before anything else; POSIX rebuilds the command line from argv.
void sys_start(int argc, char** argv);
[[noreturn]] void sys_exit_process(uint32_t code);

uint32_t sys_text_len(const char* text);
void sys_text_copy(char* dst, const char* src);

// 1 when c ends the directory part in front of a path's base name, which an archive's
// entry is named after: the backslash everywhere, the slash too on POSIX, where it is the
// system's separator. On Windows a slash stays part of the name, as it always has there.
int sys_is_base_separator(char c);
