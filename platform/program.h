// How a program of this system presents itself and ends on this platform: its name in the
// usage text, decode's closing line, the exit status of a run, and the words a program
// answers by itself. One file per platform: program_win32.cpp, program_posix.cpp.
#pragma once
#include <stdint.h>

// How a run ended, as the exit status tells it where the platform's programs do.
enum {
    RUN_DONE = 0,    // did what was asked
    RUN_FAILED = 1,  // reported a failure
    RUN_USAGE = 2,   // printed the usage: called without what it needs
};

// What a lone argument asks of the program itself rather than naming a file.
enum {
    OWN_NONE = 0,
    OWN_HELP = 1,     // the usage on standard output
    OWN_VERSION = 2,  // the program's name and version on standard output
};

extern const char sys_program_suffix[];  // behind a program's name in its usage text
extern const char sys_closing_line[];    // decode's last console text once it wrote; "" none

// The process's exit code for how its run ended.
uint32_t sys_exit_status(uint32_t outcome);
// OWN_* for the only argument of a command line.
uint32_t sys_own_word(const char* arg);
// The answer to an OWN_* word on standard output: for OWN_HELP the usage (usage_len bytes)
// and a line end, for OWN_VERSION the zero-terminated version line.
void sys_answer_own_word(uint32_t word, const char* usage, uint32_t usage_len, const char* version);
