// The Windows programs as they always were: names ending in .exe, decode's closing line on
// a console, exit code 0 for every run, and no argument taken for the program itself.
#include "platform/program.h"

const char sys_program_suffix[] = ".exe";
const char sys_closing_line[] = "\r\n\r\npress ENTER to exit...\r\n";

uint32_t sys_exit_status(uint32_t)
{
    return 0;
}

uint32_t sys_own_word(const char*)
{
    return OWN_NONE;
}

// No word is the program's own (sys_own_word): nothing to answer.
void sys_answer_own_word(uint32_t, const char*, uint32_t, const char*)
{
}
