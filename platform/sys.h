// What encode, decode and kelvane ask of the operating system: files, console,
// heap, command line, local time, directories and function look-up.
#pragma once
#include <stdint.h>

typedef intptr_t sys_file;  // an open file; 0 means not open

enum { SYS_SEEK_BEGIN = 0, SYS_SEEK_CURRENT = 1, SYS_SEEK_END = 2 };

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
    sys_file (*create)(const char* path);                          // new or truncated file for writing; 0 on failure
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
};

extern sys_calls sys;
extern const sys_calls sys_default;  // the real calls, to restore after a test

// Called once from main before anything else; POSIX rebuilds the command line from argv.
void sys_start(int argc, char** argv);
[[noreturn]] void sys_exit_process(uint32_t code);

uint32_t sys_text_len(const char* text);
void sys_text_copy(char* dst, const char* src);

// 1 when c ends the directory part in front of a path's base name, which an archive's
// entry is named after: the backslash everywhere, the slash too on POSIX, where it is the
// system's separator. On Windows a slash stays part of the name, as it always has there.
int sys_is_base_separator(char c);
